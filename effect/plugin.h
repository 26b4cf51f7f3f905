// The VAD effect: one object per instance the host creates with LoadEffect.
//
// The base part (offsets 0 to 43) is shared with the host; the detector state
// follows it in declaration order. Doubles are 8-aligned in both builds so the
// layout is the same under the Windows and the Linux i386 ABIs.
#pragma once

#include <cstdint>

#include "effect/boundary.h"

namespace vad {

constexpr int FrameLength = 512;

class PlugIn final : public VelmEffect {
 public:
  PlugIn(HostCallback callback, int32_t valueA, int32_t valueB)
      : VelmEffect(callback, valueA, valueB) {}

  // Also frees the frame buffers, so a host that skips Release leaks nothing.
  VelmEffect* VAD_THISCALL Destroy(uint32_t flags) override;
  void VAD_STDCALL GetName(char* name) override;
  void VAD_STDCALL Init() override;
  // In assembly (detector/process_one.S); ProcessBlock does what it leaves.
  int32_t VAD_STDCALL Process(PinBuffer** inputs, PinBuffer** outputs, uint32_t unused) override;
  void VAD_STDCALL Release() override;
  bool VAD_STDCALL GetPinName(int32_t pinIndex, int32_t direction, char* name) override;
  int32_t VAD_STDCALL Hook8(uint32_t, uint32_t) override;
  int32_t VAD_STDCALL Hook9(uint32_t, uint32_t) override;
  void VAD_STDCALL SetParameter(int32_t paramId, const void* value, uint32_t unused) override;
  int32_t VAD_STDCALL GetParameter(int32_t paramId, void* destination) override;
  int32_t VAD_STDCALL GetPinFormat(uint32_t unused, int32_t direction, PinBuffer* pin) override;
  int32_t VAD_STDCALL ApplyPinFormat(uint32_t unusedA, uint32_t unusedB, PinBuffer* offer) override;
  void VAD_STDCALL DeclareParameters() override;

  // Process for any block, with the same arguments and stack.
  int32_t VAD_STDCALL ProcessBlock(PinBuffer** inputs, PinBuffer** outputs, uint32_t unused);
  // One frame of 512 samples is in frameBuffer: classify it and hand it to
  // delayBuffer. Called by Process after it has set frameFill back to 0.
  void CompleteFrame();
  // Sets oneSampleLimit from the members it depends on.
  void RefreshLanes();
  // The format acceptance shared by ApplyPinFormat and SetParameter.
  void AdoptPinFormat(PinBuffer* offer);

  alignas(8) double noiseLevel = 0.0;
  alignas(8) double noiseFloor = 0.0;
  int32_t vadFlag = 0;
  alignas(8) double smoothing = 0.75;
  alignas(8) double threshold = 4.0;
  double* frameBuffer = nullptr;
  double* delayBuffer = nullptr;
  int32_t readPos = 0;
  int32_t frameFill = 0;

  // The shortcuts of Process (detector/frame_sources.h): the sources of the
  // frame being gathered, the sums over frameBuffer[0, frameFill) they keep
  // (the sequential energy, or the exact Σ x² of 16-bit values), the types
  // that hold every delayed value exactly, and the 16-bit samples of the
  // frame being gathered (int16Frames[int16Gathering]) and of the delayed
  // frame (the other one). While doublesStale is set, frames have come from
  // 16-bit pins only and live in int16Frames alone; frameBuffer and
  // delayBuffer are filled from them (MaterializeDoubles in process.cpp)
  // before anything else reads them. Init sets these members; only Process
  // and CompleteFrame use them.
  uint8_t frameSources = 0;
  uint8_t delayedExactIn = 0;
  uint8_t int16Gathering = 0;
  uint8_t doublesStale = 0;
  alignas(8) double chainEnergy = 0.0;
  alignas(8) uint64_t squareSum = 0;
  int16_t int16Frames[2][FrameLength] = {};
  // For each single-sample form of process_one.S (OneSampleLane in
  // detector/frame_sources.h), the last frameFill at which it may run, or
  // -1 where the members above do not allow it: one comparison per call.
  // RefreshLanes keeps them wherever the buffers, doublesStale or
  // delayedExactIn change.
  int32_t oneSampleLimit[4] = {-1, -1, -1, -1};

 private:
  ~PlugIn() = default;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PlugIn, noiseLevel) == 48);
static_assert(offsetof(PlugIn, noiseFloor) == 56);
static_assert(offsetof(PlugIn, vadFlag) == 64);
static_assert(offsetof(PlugIn, smoothing) == 72);
static_assert(offsetof(PlugIn, threshold) == 80);
static_assert(offsetof(PlugIn, frameBuffer) == 88);
static_assert(offsetof(PlugIn, delayBuffer) == 92);
static_assert(offsetof(PlugIn, readPos) == 96);
static_assert(offsetof(PlugIn, frameFill) == 100);
static_assert(offsetof(PlugIn, chainEnergy) == 112);
static_assert(offsetof(PlugIn, squareSum) == 120);
static_assert(offsetof(PlugIn, int16Frames) == 128);
#pragma GCC diagnostic pop

// "VAD" and nine zero bytes: exactly 12 bytes, for GetInfoEffect and GetName.
void CopyEffectName(char* name);

}  // namespace vad
