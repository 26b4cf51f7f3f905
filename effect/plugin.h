// The VAD effect: one object per instance the host creates with LoadEffect.
//
// The base part (offsets 0 to 43) is shared with the host; the detector's
// state (detector/detector.h) follows it from offset 48. Doubles are
// 8-aligned in both builds so the layout is the same under the Windows and
// the Linux i386 ABIs.
#pragma once

#include <cstdint>

#include "detector/detector.h"
#include "effect/boundary.h"

namespace vad {

class PlugIn final : public VelmEffect, public Detector {
 public:
  PlugIn(HostCallback callback, int32_t valueA, int32_t valueB)
      : VelmEffect(callback, valueA, valueB) {}

  // Also frees the frame buffers, so a host that skips Release leaks nothing.
  VelmEffect* VAD_THISCALL Destroy(uint32_t flags) override;
  void VAD_STDCALL GetName(char* name) override;
  // Slot 2. The host calls it before the first Process and after each
  // Release. Sends 29 (NotifyInit), 11 and 17, in this order. Allocates the
  // only memory the audio path ever uses; on failure both buffers stay null
  // and Process then passes blocks through untouched.
  void VAD_STDCALL Init() override;
  // Slot 3. The host calls it once per block, after Init. Never allocates,
  // never calls the host, never changes the host's floating-point settings;
  // always returns 1. Reads the input record's data, format and
  // sampleCount and the outputs' data; writes no record field. In assembly
  // (detector/process_one.S), under this plain symbol name: it moves the
  // single samples of a host that calls per sample and jumps to
  // ProcessBlock, with the stack as the host left it, for everything else.
  int32_t VAD_STDCALL Process(PinBuffer** inputs, PinBuffer** outputs, uint32_t unused) override
      asm("vad_process");
  // Slot 4. Sends nothing. Frees only what is held, so a second call or one
  // before Init is harmless.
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
  int32_t VAD_STDCALL ProcessBlock(PinBuffer** inputs, PinBuffer** outputs,
                                   uint32_t unused) asm("vad_process_block");
  // The format acceptance shared by ApplyPinFormat and SetParameter.
  void AdoptPinFormat(PinBuffer* offer);

 private:
  ~PlugIn() = default;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PlugIn, noiseLevel) == NoiseLevelOffset);
static_assert(offsetof(PlugIn, noiseFloor) == 56);
static_assert(offsetof(PlugIn, vadFlag) == 64);
static_assert(offsetof(PlugIn, smoothing) == 72);
static_assert(offsetof(PlugIn, threshold) == 80);
static_assert(offsetof(PlugIn, frameBuffer) == 88);
static_assert(offsetof(PlugIn, delayBuffer) == 92);
static_assert(offsetof(PlugIn, readPos) == 96);
static_assert(offsetof(PlugIn, frameFill) == 100);
#pragma GCC diagnostic pop

// "VAD" and nine zero bytes: exactly 12 bytes, for GetInfoEffect and GetName.
void CopyEffectName(char* name);

}  // namespace vad
