// What the benchmarks measure, shared by the Google Benchmark program and
// `vadhost bench`: Process called through the table as the host calls it, and
// the references it is judged against, compiled with the module's own flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "effect/boundary.h"
#include "effect/sample_format.h"
#include "host/module.h"
#include "host/raw_call.h"
#include "host/recording_host.h"

namespace vadbench {

using ProcessFn = int32_t(VAD_STDCALL*)(vad::VelmEffect* effect, vad::PinBuffer** inputs,
                                        vad::PinBuffer** outputs, uint32_t unused);

// Slot 3 through the object's table: a plain stdcall call, no checking thunk.
inline int32_t CallProcess(vad::VelmEffect* effect, vad::PinBuffer** inputs,
                           vad::PinBuffer** outputs) {
  const auto process = reinterpret_cast<ProcessFn>(vadhost::SlotFunction(effect, vad::SlotProcess));
  return process(effect, inputs, outputs, 0);
}

// The floor for an exact energy: `count` dependent E = E + x*x in sample
// order, as the frame energy is defined. Not inlined, so the call site cannot
// fold it; the compiler keeps the order because the flags forbid reassociation.
double SequentialChain(const double* frame, int32_t count);
// The floor for moving samples.
void CopyBytes(void* destination, const void* source, size_t bytes);
// An object whose table's slot 3 does nothing and returns 1: the cost of the
// call itself, for the per-call overhead of Process.
vad::VelmEffect* NullEffect();

// One effect, started, with its three pins and buffers for one sample format
// and block length, holding a speech-like signal in that format's scale.
class ProcessRig {
 public:
  ProcessRig(const vadhost::Module& module, uint32_t formatWord, int32_t blockLength);
  ~ProcessRig();
  ProcessRig(const ProcessRig&) = delete;
  ProcessRig& operator=(const ProcessRig&) = delete;

  bool Ready() const { return effect_ != nullptr; }
  int32_t Run() { return CallProcess(effect_, inputs_, outputs_); }
  int32_t BytesPerSample() const { return vad::BytesPerSample(vad::ClassifyFormat(input_.format)); }

 private:
  const vadhost::Module& module_;
  vadhost::RecordingHost host_;
  vad::VelmEffect* effect_ = nullptr;
  std::vector<double> in_, out_, decision_;  // doubles: storage aligned for every type
  vad::PinBuffer input_{}, output_{}, vad_{};
  vad::PinBuffer* inputs_[1] = {&input_};
  vad::PinBuffer* outputs_[2] = {&output_, &vad_};
};

// The do-nothing object, called exactly as ProcessRig::Run calls its effect.
class NullRig {
 public:
  int32_t Run() { return CallProcess(effect_, inputs_, outputs_); }

 private:
  vad::VelmEffect* effect_ = NullEffect();
  vad::PinBuffer* inputs_[1] = {nullptr};
  vad::PinBuffer* outputs_[2] = {nullptr, nullptr};
};

// `rig` against the do-nothing call in alternating batches, so that both
// see the same machine: on a shared machine, two timings taken seconds
// apart can differ by more than the ratio being measured. Medians over
// `rounds` pairs of batches.
struct PairedTiming {
  double nullNs;  // per do-nothing call
  double callNs;  // per call of `rig`
  double ratio;   // median of the rounds' ratios
};
PairedTiming TimeAgainstNullCall(ProcessRig& rig, int rounds);

// A frame of the same signal as doubles, for the chain.
std::vector<double> SignalFrame(int32_t count);

// The format words the benchmarks cover, with their names.
struct FormatCase {
  const char* name;
  uint32_t word;
};
constexpr FormatCase FormatCases[] = {{"int16", 9}, {"int32", 5}, {"float", 0x21}, {"double", 2}};

}  // namespace vadbench
