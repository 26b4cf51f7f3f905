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

  // Every slot below runs on the caller's thread, to its end, and sends its
  // requests from inside itself; none throws.

  // Slot 0. Called by UnLoadEffect (flags 1). Sends nothing. Also frees the
  // frame buffers, so a host that skips Release leaks nothing.
  VelmEffect* VAD_THISCALL Destroy(uint32_t flags) override;
  // Slot 1. Any time. Writes "VAD" and nine zero bytes, exactly 12 bytes.
  // Sends nothing.
  void VAD_STDCALL GetName(char* name) override;
  // Slot 2. The host calls it before the first Process and after each
  // Release. Sends 29 (NotifyInit), 11 and 17, in this order, and uses the
  // answers unchecked. Allocates the only memory the audio path ever uses;
  // on failure both buffers stay null and Process then passes blocks
  // through untouched.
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
  // Slot 5. Any time. Writes the pin's name ("Input"; "Output", "VAD") with
  // its zero byte and nothing after it, at most 7 bytes; an unknown pin or
  // direction writes nothing. Sends nothing. Always true.
  bool VAD_STDCALL GetPinName(int32_t pinIndex, int32_t direction, char* name) override;
  // Slots 8 and 9. Any time; the words are ignored. Call the object's own
  // slots 6 and 7 through its table, so they send 129 and 130 (never the
  // forwarding requests 2 and 3), or do what the host put in those slots,
  // and return that result.
  int32_t VAD_STDCALL Hook8(uint32_t, uint32_t) override;
  int32_t VAD_STDCALL Hook9(uint32_t, uint32_t) override;
  // Slot 10. Any time. The ratio: a value equal to the stored one
  // (numerically: 0.0 equals -0.0, NaN equals nothing) changes nothing and
  // sends nothing; otherwise a negative ratio is stored as 0.0, anything
  // else as it is, and 29 (NotifyParameterChanged) follows the store. The
  // pin type runs AdoptPinFormat. Other ids: nothing.
  void VAD_STDCALL SetParameter(int32_t paramId, const void* value, uint32_t unused) override;
  // Slot 11. Any time. Writes the value's declared size (4, 8 or 60 bytes);
  // an unknown id writes nothing. The pin type is the host's own: sends 8
  // and passes all 60 bytes on, whatever the answer. Always 0.
  int32_t VAD_STDCALL GetParameter(int32_t paramId, void* destination) override;
  // Slot 12. Any time. For direction 0 or 1: sends 11 (pointer: the integer
  // 1) and proposes 64-bit float pins of the host's block length in format,
  // isInput, sampleCount and blockLength; returns the direction. Any other
  // direction: -1, nothing sent, nothing written.
  int32_t VAD_STDCALL GetPinFormat(uint32_t unused, int32_t direction, PinBuffer* pin) override;
  // Slot 22. Any time. Runs AdoptPinFormat; always 0 (the host learns of an
  // accepted format by the requests).
  int32_t VAD_STDCALL ApplyPinFormat(uint32_t unusedA, uint32_t unusedB, PinBuffer* offer) override;
  // Slot 25. Any time, any number of times. Sends three 27 (RequestDeclare-
  // Parameter), each with a record that starts all zero and lives only
  // during its request; the host's answers change nothing.
  void VAD_STDCALL DeclareParameters() override;

  // Process for any block, with the same arguments and stack.
  int32_t VAD_STDCALL ProcessBlock(PinBuffer** inputs, PinBuffer** outputs,
                                   uint32_t unused) asm("vad_process_block");
  // The format acceptance of ApplyPinFormat and SetParameter(ParamPinType):
  // an offer that matches a pattern goes back to the host for the input and
  // both outputs (6, 7, 7), then 29 (NotifyFormatChanged). A refused offer
  // sends nothing and touches nothing.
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
