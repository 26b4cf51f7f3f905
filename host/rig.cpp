/*
 * Measures what a call through an effect's process slot costs, relative to reference work timed
 * close to it. ProcessRig starts one effect, fills its input buffers with a repeatable signal and
 * tears it down again; TimeAgainstNullCall alternates its calls with calls on a do-nothing object.
 * PrintLayoutTable builds one rig per buffer layout, warms them up, times them in turn and prints
 * ratios. Results of the timed work go to volatile variables, so the compiler cannot drop the
 * calls.
 */
#include "host/rig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace vadbench {
namespace {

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
  // Hashes the sample index instead of keeping generator state, so sample n is the same in any
  // order of calls. The low 16 bits become hiss from -30 up to just under 30.
  uint32_t noise = static_cast<uint32_t>(n) * 2654435761u;
  noise ^= noise >> 15;
  const double hiss = (static_cast<double>(noise & 0xFFFF) / 65536.0 - 0.5) * 60.0;
  // Every third stretch of 8192 samples, starting with 16384 to 24575, is hiss alone.
  if ((n / 8192) % 3 == 2) return hiss;
  const double phase = 0.03 * static_cast<double>(n);
  const double envelope = 0.5 + 0.5 * std::sin(phase * 0.013);
  // The two sines together peak near 1.3, so the signal stays below about 11,800 and fits 16 bits
  // without clipping.
  return 9000.0 * envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase)) + hiss;
}

volatile int32_t sink;  // keeps the timed calls

// Takes its own copy because nth_element reorders. An even count gives the upper middle value: of
// four, the third smallest. The vector must not be empty.
double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

PairedTiming TimeAgainstNullCall(ProcessRig& rig, int rounds) {
  using Clock = std::chrono::steady_clock;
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
    // Dividing within the round cancels slowdowns that hit both batches alike.
    ratios.push_back(callNs.back() / nullNs.back());
  }
  // The median of the ratios need not equal the quotient of the two medians. At least one round is
  // needed, since an empty list has no median, minimum or maximum.
  return {Median(nullNs), Median(callNs), Median(ratios),
          *std::min_element(callNs.begin(), callNs.end()),
          *std::max_element(callNs.begin(), callNs.end())};
}

double SequentialChain(const double* frame, int32_t count) {
  double energy = 0.0;
  // Each addition waits for the previous sum, so the loop is bound by add latency, not by vector
  // width.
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

namespace {

// 1024 becomes 4096, 4096 stays, 4097 becomes 8192.
size_t RoundUpToPage(size_t bytes) { return (bytes + 4095) & ~size_t{4095}; }

// Sample n of the signal in the pin's type, written at `at`.
void StoreSignal(vad::SampleFormat format, bool integerScale, int64_t n, uint8_t* at) {
  const double s = SignalSample(n);
  // Puts the 16-bit value in the upper half and the low bits of n in the lower, so the low bits
  // carry data too: a rounded value of -3 at n = 5 gives -196608 + 5 = -196603.
  const int32_t integer = static_cast<int32_t>(std::lround(s)) * 65536 + (n & 0xFFFF);
  switch (format) {
    case vad::FormatInt16: {
      const int16_t v = static_cast<int16_t>(std::lround(s));
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case vad::FormatInt32: std::memcpy(at, &integer, sizeof integer); break;
    case vad::FormatFloat: {
      const float v = static_cast<float>(integerScale ? integer : s / 32768.0);
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case vad::FormatDouble: {
      const double v = integerScale ? integer : s / 32768.0;
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case vad::FormatNone: break;
  }
}

}  // namespace

// On a failed load the constructor stops with an empty ring, so callers must check Ready() before
// Run, which indexes that ring.
ProcessRig::ProcessRig(const vadhost::Module& module, uint32_t formatWord, int32_t blockLength,
                       const Layout& layout)
    : module_(module), format_(vad::ClassifyFormat(formatWord)) {
  host_.blockLength = blockLength;
  // The answers are set before the effect is created and initialised, because it may ask for them
  // from then on.
  host_.sampleType = format_ == vad::FormatInt16 ? vad::SampleTypeInt16 : 0;
  effect_ = host_.Create(module);
  if (!effect_) return;
  vadhost::CallSlot(effect_, vad::SlotInit, {});
  host_.requests.clear();

  const size_t bytes = static_cast<size_t>(blockLength) * vad::BytesPerSample(format_);
  // Rounds up to whole doubles: three int16 samples are 6 bytes and take one double.
  const size_t words = (bytes + 7) / 8;
  // Sized once, before any pin is filled: each Pins holds pointers to its own members, so copying
  // or moving an element later would leave them aimed at the old one.
  ring_.resize(static_cast<size_t>(std::max(layout.ring, 1)));
  for (size_t set = 0; set < ring_.size(); ++set) {
    uint8_t* data[3];
    if (layout.skew < 0) {
      for (uint8_t*& pin : data) {
        // Growing storage_ moves the inner vectors but not their heap blocks, so pin pointers
        // taken earlier stay valid.
        storage_.emplace_back(words, 0.0);
        pin = reinterpret_cast<uint8_t*>(storage_.back().data());
      }
    } else {
      // One allocation: the input at a page boundary, each output a page
      // (or more) further on plus the skew.
      const size_t stride = RoundUpToPage(bytes);
      // Of the two spare pages, one absorbs the alignment of the start and the other the skew,
      // which may therefore be up to a page.
      storage_.emplace_back((3 * stride + 2 * 4096) / 8, 0.0);
      const auto start = reinterpret_cast<uintptr_t>(storage_.back().data());
      uint8_t* const page = reinterpret_cast<uint8_t*>((start + 4095) & ~uintptr_t{4095});
      data[0] = page;
      // The stride is a multiple of 4096, so the offset from the input modulo 4 KiB is the skew
      // itself. 512 int16 samples with skew 64 put the outputs 4160 and 8256 bytes after the
      // input.
      data[1] = page + stride + layout.skew;
      data[2] = page + 2 * stride + layout.skew;
    }
    for (int32_t i = 0; i < blockLength; ++i) {
      // The signal runs on from set to set: with blocks of 512, set 1 starts at sample 512. It
      // starts over when the ring wraps.
      StoreSignal(format_, layout.integerScale, static_cast<int64_t>(set) * blockLength + i,
                  data[0] + static_cast<size_t>(i) * vad::BytesPerSample(format_));
    }
    Pins& pins = ring_[set];
    pins.input = {data[0], formatWord, 1, {}, blockLength, blockLength, {}};
    pins.output = {data[1], formatWord, 0, {}, blockLength, blockLength, {}};
    pins.vad = {data[2], formatWord, 0, {}, blockLength, blockLength, {}};
  }
}

ProcessRig::~ProcessRig() {
  if (!effect_) return;
  // Requests made during release still reach host_; the routing entry then goes before the effect
  // does, so it never names an unloaded effect.
  vadhost::CallSlot(effect_, vad::SlotRelease, {});
  host_.Forget(effect_);
  module_.unloadEffect(effect_);
}

namespace {

// Nanoseconds per call of `work`, run in growing batches for `seconds`.
template <typename Work>
double TimePerCall(double seconds, Work work) {
  using Clock = std::chrono::steady_clock;
  int64_t calls = 0, batch = 4;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    for (int64_t i = 0; i < batch; ++i) work();
    calls += batch;
    // Doubling makes clock reads rare as the run grows: the totals go 4, 12, 28. The last batch is
    // about half of all calls, so a run can take well over `seconds`, which must be positive, or
    // the result is 0/0.
    batch *= 2;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return elapsed * 1e9 / static_cast<double>(calls);
}

struct LayoutCase {
  std::string name;
  Layout layout;
};

std::vector<LayoutCase> LayoutsFor(vad::SampleFormat format) {
  // The friendly layout must stay first, because PrintLayoutTable reads its ratios at index 0.
  std::vector<LayoutCase> layouts{{"friendly", {}}};
  const bool scales = format == vad::FormatFloat || format == vad::FormatDouble;
  for (bool integerScale : {false, true}) {
    // Integer formats have one scale and stop after the first pass, giving 5 layouts; float and
    // double get 9.
    if (integerScale && !scales) break;
    for (int32_t skew : Skews) {
      std::string name = "ring " + std::to_string(RingLength) + ", skew " + std::to_string(skew);
      if (scales) name += integerScale ? ", 2^31" : ", 1.0";
      layouts.push_back({name, {RingLength, skew, integerScale}});
    }
  }
  return layouts;
}

}  // namespace

bool PrintLayoutTable(const vadhost::Module& module, const std::vector<FormatCase>& formats,
                      const std::vector<int32_t>& blocks, int repeats, double seconds,
                      const std::function<void(const std::string&)>& print) {
  constexpr int32_t Frame = 512;
  const std::vector<double> frame = SignalFrame(Frame);
  volatile double chainSink = 0;
  char heading[512];
  std::snprintf(heading, sizeof heading,
                "\nHost-like layouts: ring of %d buffer sets, outputs at skews 0, 64, 1088 and "
                "2048 bytes from the input mod 4 KiB, float and double at 1.0 and 2^31.\n"
                "Ratios: x the sequential chain per sample (x the do-nothing call for block "
                "1); medians of %d repeats, each paired with its reference.\n"
                "%-7s %6s %9s %7s %9s  %s\n",
                RingLength, repeats, "format", "block", "friendly", "spread", "worst",
                "worst layout");
  print(heading);
  for (const FormatCase& format : formats) {
    const std::vector<LayoutCase> layouts = LayoutsFor(vad::ClassifyFormat(format.word));
    for (int32_t block : blocks) {
      // All rigs of a row live at once so that repeats can alternate between them; they are held
      // by pointer because a ProcessRig cannot be copied or moved. Block lengths must be positive,
      // as the warm-up count divides by them.
      std::vector<std::unique_ptr<ProcessRig>> rigs;
      for (const LayoutCase& layout : layouts) {
        rigs.push_back(std::make_unique<ProcessRig>(module, format.word, block, layout.layout));
        if (!rigs.back()->Ready()) return false;
        // Past the first frames, which may take the general path.
        for (int32_t i = 0; i < 3 * Frame / block + RingLength; ++i) rigs.back()->Run();
      }
      std::vector<std::vector<double>> ratios(layouts.size());
      // Layouts form the inner loop, so a slow spell of the machine is shared among them instead
      // of falling on one.
      for (int repeat = 0; repeat < repeats; ++repeat) {
        for (size_t i = 0; i < rigs.size(); ++i) {
          ProcessRig& rig = *rigs[i];
          if (block == 1) {
            // 0.01 seconds gives 1000 rounds; very short settings still get 50.
            const int rounds = std::max(50, static_cast<int>(seconds * 1e5));
            ratios[i].push_back(TimeAgainstNullCall(rig, rounds).ratio);
          } else {
            const double chain =
                TimePerCall(seconds / 4,
                            [&] { chainSink = SequentialChain(frame.data(), Frame); }) /
                Frame;
            // Divided by the block length to give time per sample, the same unit as the chain's.
            const double call = TimePerCall(seconds, [&] { sink = rig.Run(); }) / block;
            ratios[i].push_back(call / chain);
          }
        }
      }
      const std::vector<double>& friendly = ratios[0];
      const double friendlyMedian = Median(friendly);
      // Half the range relative to the median: repeats from 1.8 to 2.2 around 2.0 give 0.1,
      // printed as 10%.
      const double spread = (*std::max_element(friendly.begin(), friendly.end()) -
                             *std::min_element(friendly.begin(), friendly.end())) /
                            2 / friendlyMedian;
      std::vector<double> medians;
      for (const std::vector<double>& layout : ratios) medians.push_back(Median(layout));
      // The friendly layout competes too, and a tie goes to the earlier layout.
      const size_t worst = std::max_element(medians.begin(), medians.end()) - medians.begin();
      char line[160];
      std::snprintf(line, sizeof line, "%-7s %6d %9.2f %6.0f%% %9.2f  %s\n", format.name, block,
                    friendlyMedian, 100 * spread, medians[worst], layouts[worst].name.c_str());
      print(line);
    }
  }
  return true;
}

size_t LayoutCount(const FormatCase& format) {
  return LayoutsFor(vad::ClassifyFormat(format.word)).size();
}

}  // namespace vadbench
