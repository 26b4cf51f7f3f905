/*
 * Supplies the signals, rigs and reference calls that the benchmarks time. ProcessRig creates and
 * starts an effect, fills an input block in the chosen format, and releases the effect when it is
 * destroyed. NullEffect offers a static object whose slot 3 does nothing, so both kinds of call
 * take the same route through a table. TimeAgainstNullCall alternates batches of the two. One
 * signal function feeds both the rig's input and the chain's frame.
 */
#include "bench/rig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vadbench {
namespace {

// Called through a cast pointer, so its signature and calling convention must stay those of
// ProcessFn.
int32_t VAD_STDCALL NullProcess(vad::VelmEffect*, vad::PinBuffer**, vad::PinBuffer**, uint32_t) {
  return 1;
}

// Only slot 3 is ever called; the rest stay null.
const void* nullTable[vad::SlotCount] = {nullptr, nullptr, nullptr,
                                         reinterpret_cast<const void*>(&NullProcess)};
struct NullObject {
  const void* const* table;
} nullObject{nullTable};

// A speech-like test signal at 16-bit scale: harmonic bursts under a moving
// envelope, then quiet noise; deterministic.
double SignalSample(int64_t n) {
  uint32_t noise = static_cast<uint32_t>(n) * 2654435761u;
  noise ^= noise >> 15;
  // The low 16 bits map to -30 up to just under 30; sample 0 gives -30.
  const double hiss = (static_cast<double>(noise & 0xFFFF) / 65536.0 - 0.5) * 60.0;
  // Every third run of 8192 samples is noise only, first from sample 16384.
  if ((n / 8192) % 3 == 2) return hiss;
  const double phase = 0.03 * static_cast<double>(n);
  const double envelope = 0.5 + 0.5 * std::sin(phase * 0.013);
  return 9000.0 * envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase)) + hiss;
}

volatile int32_t sink;  // keeps the timed calls

// Takes a copy because nth_element reorders it. Needs at least one value; an even count gives the
// upper middle, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

PairedTiming TimeAgainstNullCall(ProcessRig& rig, int rounds) {
  using Clock = std::chrono::steady_clock;
  // Spreads the cost of reading the clock over many calls.
  constexpr int Batch = 1024;
  NullRig null;
  std::vector<double> nullNs, callNs, ratios;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < Batch; ++i) sink = null.Run();
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < Batch; ++i) sink = rig.Run();
    const Clock::time_point end = Clock::now();
    nullNs.push_back(std::chrono::duration<double, std::nano>(middle - start).count() / Batch);
    callNs.push_back(std::chrono::duration<double, std::nano>(end - middle).count() / Batch);
    // Each ratio pairs neighbouring batches, so the median ratio need not equal the ratio of the
    // two medians.
    ratios.push_back(callNs.back() / nullNs.back());
  }
  return {Median(nullNs), Median(callNs), Median(ratios)};
}

double SequentialChain(const double* frame, int32_t count) {
  double energy = 0.0;
  for (int32_t i = 0; i < count; ++i) energy = energy + frame[i] * frame[i];
  return energy;
}

void CopyBytes(void* destination, const void* source, size_t bytes) {
  std::memcpy(destination, source, bytes);
}

vad::VelmEffect* NullEffect() { return reinterpret_cast<vad::VelmEffect*>(&nullObject); }

std::vector<double> SignalFrame(int32_t count) {
  std::vector<double> frame(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) frame[i] = SignalSample(i) / 32768.0;
  return frame;
}

ProcessRig::ProcessRig(const vadhost::Module& module, uint32_t formatWord, int32_t blockLength)
    : module_(module) {
  const vad::SampleFormat format = vad::ClassifyFormat(formatWord);
  host_.blockLength = blockLength;
  host_.sampleType = format == vad::FormatInt16 ? vad::SampleTypeInt16 : 0;
  effect_ = host_.Create(module);
  if (!effect_) return;
  // Without Init there are no frame buffers, and Process would return at once, leaving only an
  // early exit to time.
  vadhost::CallSlot(effect_, vad::SlotInit, {});
  host_.requests.clear();

  const size_t words = static_cast<size_t>(blockLength);
  in_.assign(words, 0.0);
  out_.assign(words, 0.0);
  decision_.assign(words, 0.0);
  for (int32_t i = 0; i < blockLength; ++i) {
    const double s = SignalSample(i);
    uint8_t* at = reinterpret_cast<uint8_t*>(in_.data()) + i * vad::BytesPerSample(format);
    switch (format) {
      case vad::FormatInt16: {
        // The signal stays within 9000 x 1.5 + 30 = 13530, so no clamping is needed.
        const int16_t v = static_cast<int16_t>(std::lround(s));
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case vad::FormatInt32: {
        // The sample fills the upper half and its index the lower: 100 at index 5 gives 6553605.
        const int32_t v = static_cast<int32_t>(std::lround(s)) * 65536 + (i & 0xFFFF);
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case vad::FormatFloat: {
        const float v = static_cast<float>(s / 32768.0);
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case vad::FormatDouble: {
        const double v = s / 32768.0;
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case vad::FormatNone: break;
    }
  }
  // The pins keep raw pointers into the vectors, which must not be resized after this.
  input_ = {in_.data(), formatWord, 1, {}, blockLength, blockLength, {}};
  output_ = {out_.data(), formatWord, 0, {}, blockLength, blockLength, {}};
  vad_ = {decision_.data(), formatWord, 0, {}, blockLength, blockLength, {}};
}

ProcessRig::~ProcessRig() {
  if (!effect_) return;
  // Release runs through the effect's own table, so it has to come before the unload.
  vadhost::CallSlot(effect_, vad::SlotRelease, {});
  host_.Forget(effect_);
  module_.unloadEffect(effect_);
}

}  // namespace vadbench
