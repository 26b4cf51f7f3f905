// What the benchmarks measure, shared by the Google Benchmark program and
// `vadhost bench`: Process called through the table as the host calls it, and
// the references it is judged against, compiled with the module's own flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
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
  const auto process = reinterpret_cast<ProcessFn>(
      const_cast<void*>(vadhost::SlotFunction(effect, vad::SlotProcess)));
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

// How a host lays out the blocks it hands to Process. The friendly case
// (the default) is one set of three buffers, each from its own allocation,
// reused for every call, with float and double samples at full scale 1.0.
struct Layout {
  // Sets of block buffers the host cycles through, one set per call.
  int32_t ring = 1;
  // Within each set, "Output" and "VAD" start this many bytes past the
  // input modulo 4 KiB (0: the same offset, where loads and stores of the
  // three may alias in the processor's store forwarding); -1: each pin in a
  // separate allocation of its own.
  int32_t skew = -1;
  // Float and double samples at the 32-bit integer scale that vadhost uses
  // by default, instead of full scale 1.0.
  bool integerScale = false;
};

// One effect, started, with its pins and buffers for one sample format,
// block length and layout, holding a speech-like signal in that format's scale.
class ProcessRig {
 public:
  ProcessRig(const vadhost::Module& module, uint32_t formatWord, int32_t blockLength,
             const Layout& layout = {});
  ~ProcessRig();
  ProcessRig(const ProcessRig&) = delete;
  ProcessRig& operator=(const ProcessRig&) = delete;

  bool Ready() const { return effect_ != nullptr; }
  int32_t Run() {
    Pins& pins = ring_[next_];
    next_ = next_ + 1 == ring_.size() ? 0 : next_ + 1;
    return CallProcess(effect_, pins.inputs, pins.outputs);
  }
  int32_t BytesPerSample() const { return vad::BytesPerSample(format_); }

 private:
  struct Pins {
    vad::PinBuffer input{}, output{}, vad{};
    vad::PinBuffer* inputs[1] = {&input};
    vad::PinBuffer* outputs[2] = {&output, &vad};
  };
  const vadhost::Module& module_;
  vadhost::RecordingHost host_;
  vad::VelmEffect* effect_ = nullptr;
  vad::SampleFormat format_;
  std::vector<std::vector<double>> storage_;  // doubles: aligned for every type
  std::vector<Pins> ring_;
  size_t next_ = 0;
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
  // Per call of `rig`, in the fastest and in the slowest round.
  double callBestNs, callWorstNs;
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

// The layouts a host's allocator may produce, beside the friendly one: a
// ring of four buffer sets with the outputs at each of these skews, and for
// float and double both scales.
constexpr int32_t RingLength = 4;
constexpr int32_t Skews[] = {0, 64, 1088, 2048};

// Process under every layout, `repeats` times in turn, each timing paired
// with its reference taken just before it: the sequential chain per sample
// for blocks of two or more, the do-nothing call for blocks of one. Prints
// one line per format and block: the median ratio of the friendly layout,
// the spread of its repeats, and the worst layout's median with its name.
// `print` gets the heading, then each line as soon as it is measured.
// False when an effect cannot be created.
bool PrintLayoutTable(const vadhost::Module& module, const std::vector<FormatCase>& formats,
                      const std::vector<int32_t>& blocks, int repeats, double seconds,
                      const std::function<void(const std::string&)>& print);
// The layouts PrintLayoutTable times for `format`.
size_t LayoutCount(const FormatCase& format);

}  // namespace vadbench
