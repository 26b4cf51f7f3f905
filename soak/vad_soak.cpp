// vad_soak: a long run of host calls on several live effects of the native
// module, every stream checked against the independent StreamModel. Not part
// of the test suite; run it from the `bench` build (optimised, no sanitizers):
//
//   build/bench/bin/vad_soak [--calls N] [--samples N] [--effects N] [--seed S]
//
// It keeps going until both the call and the sample targets are reached
// (defaults 10^7 and 10^8), with random block lengths from 1 to 8192, format
// changes through ApplyPinFormat (multi-pattern and refused words included),
// ratio changes, GetParameter reads of the decision after every block, and
// now and then a Release and a new Init with other host answers. Every slot
// call is checked for stack balance, callee-saved registers and FP state;
// every block for "Output" and "VAD" bit for bit, the input left unchanged and
// no writes in front of the buffers (each ends at an inaccessible page).
// Prints progress, then calls, samples, failures, heap in use (glibc's
// mallinfo2) with the effects started, after a warm-up of 1% of the calls and
// at the end, and the time. Exits non-zero on a failure.
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect/boundary.h"
#include "host/guarded_buffer.h"
#include "host/module.h"
#include "host/random.h"
#include "host/raw_call.h"
#include "host/recording_host.h"
#include "host/stream_model.h"

namespace {

using vad::PinBuffer;
using vad::SampleFormat;
using vad::VelmEffect;
using vadhost::GuardedBuffer;
using vadhost::StreamModel;
using vadhost::Word;

constexpr int32_t MaxBlock = 8192;
constexpr uint8_t Poison = 0xEE;

using vadhost::Random;

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Effect {
  VelmEffect* object = nullptr;
  StreamModel model;
  uint32_t formatWord = 9;  // what the host last adopted for the input pin
  double amplitude = 100;   // of the generated signal, changed now and then
};

class Soak {
 public:
  Soak(const vadhost::Module& module, int effects, uint32_t seed) : module_(module), random_(seed) {
    effects_.resize(effects);
    for (Effect& e : effects_) {
      e.object = host_.Create(module);
      if (!e.object) Report("LoadEffect returned null");
      Init(e);
    }
    host_.requests.reserve(16);
  }

  ~Soak() {
    for (Effect& e : effects_) {
      if (!e.object) continue;
      Call(e, vad::SlotRelease, {});
      host_.Forget(e.object);
      module_.unloadEffect(e.object);
    }
  }

  // One random host action on one random effect.
  void Step() {
    Effect& e = effects_[random_.Below(static_cast<int32_t>(effects_.size()))];
    const int32_t roll = random_.Below(1000);
    if (roll < 900) return Process(e);
    if (roll < 940) return SetThreshold(e);
    if (roll < 960) return ApplyFormat(e);
    if (roll < 965) return Restart(e);
    if (roll < 980) {
      PinBuffer pin;
      Call(e, vad::SlotGetPinFormat, {0, Word(random_.Below(2)), Word(&pin)});
      return;
    }
    char name[8];
    Call(e, vad::SlotGetPinName, {Word(random_.Below(2)), Word(random_.Below(2)), Word(name)});
  }

  long long calls = 0, samples = 0, failures = 0;
  long long blocks = 0, activeBlocks = 0;  // so a reader sees both decisions were exercised

 private:
  void Report(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (++failures > 20) return;
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "FAILED (call %lld): ", calls);
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
  }

  uint32_t Call(Effect& e, int slot, std::initializer_list<uint32_t> words) {
    host_.requests.clear();
    const vadhost::SlotOutcome outcome = vadhost::CallSlot(e.object, slot, words);
    ++calls;
    if (!outcome.Clean()) Report("slot %d: %s", slot, outcome.Problems().c_str());
    return outcome.result;
  }

  void Init(Effect& e) {
    static constexpr int32_t Lengths[] = {512, 160, 441, 1024, 64, 0};
    host_.blockLength = Lengths[random_.Below(6)];
    host_.sampleType = random_.Below(3) == 0 ? 0 : 1;
    Call(e, vad::SlotInit, {});
    e.model.Init(host_.blockLength, host_.sampleType);
    if (host_.requests.size() != 3) Report("Init sent %zu requests", host_.requests.size());
  }

  void Restart(Effect& e) {
    Call(e, vad::SlotRelease, {});
    Init(e);
  }

  void SetThreshold(Effect& e) {
    static constexpr double Ratios[] = {4.0, 2.0, 1.5, 6.0, 0.0, -1.0, 3.0, 4.0};
    double ratio = Ratios[random_.Below(8)];
    Call(e, vad::SlotSetParameter, {vad::ParamThreshold, Word(&ratio), 0});
    const size_t expected = e.model.SetThreshold(ratio) ? 1 : 0;
    if (host_.requests.size() != expected)
      Report("SetParameter sent %zu requests", host_.requests.size());
    double stored = -2;
    Call(e, vad::SlotGetParameter, {vad::ParamThreshold, Word(&stored)});
    if (std::memcmp(&stored, &e.model.Threshold(), 8) != 0)
      Report("ratio %g, model %g", stored, e.model.Threshold());
  }

  // The host offers a format; an accepted one is what it then puts in the
  // input record. Refused and multi-pattern words come up too.
  void ApplyFormat(Effect& e) {
    static constexpr uint32_t Words[] = {2,    9,    5,    0x21, 0x41, 9, 9,
                                         0x0F, 0x61, 0x0D, 0,    0x40, 2, 5};
    PinBuffer offer{};
    offer.format = Words[random_.Below(14)];
    const uint32_t result = Call(e, vad::SlotApplyPinFormat, {0, 0, Word(&offer)});
    const bool accepted = StreamModel::FormatOf(offer.format) != vad::FormatNone;
    if (result != 0 || host_.requests.size() != (accepted ? 4u : 0u)) {
      Report("ApplyPinFormat(%#x) returned %u with %zu requests", offer.format, result,
             host_.requests.size());
    }
    if (accepted) e.formatWord = offer.format;
    // Occasionally the host sends a word it never offered: nothing may move.
    if (random_.Below(20) == 0) e.formatWord = 0x10;
  }

  int32_t BlockLength() {
    const int32_t roll = random_.Below(100);
    if (roll < 70) return 1 + random_.Below(64);
    if (roll < 95) return 65 + random_.Below(960);
    return 1025 + random_.Below(MaxBlock - 1024);
  }

  void Fill(const Effect& e, SampleFormat format, uint8_t* data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const double value = e.amplitude * random_.Signed();
      switch (format) {
        case vad::FormatInt16: {
          const int16_t v = static_cast<int16_t>(value);
          std::memcpy(data + 2 * i, &v, 2);
          break;
        }
        case vad::FormatInt32: {
          const int32_t v = static_cast<int32_t>(value * 65536.0);
          std::memcpy(data + 4 * i, &v, 4);
          break;
        }
        case vad::FormatFloat: {
          const float v = static_cast<float>(value / 32768.0);
          std::memcpy(data + 4 * i, &v, 4);
          break;
        }
        case vad::FormatDouble: std::memcpy(data + 8 * i, &value, 8); break;
        case vad::FormatNone: break;
      }
    }
  }

  void Process(Effect& e) {
    if (random_.Below(200) == 0)
      e.amplitude = random_.Below(4) == 0 ? 6000 : random_.Below(2) ? 300 : 30;
    const int32_t count = BlockLength();
    const SampleFormat format = StreamModel::FormatOf(e.formatWord);
    const size_t bytes = size_t(count) * vad::BytesPerSample(format);
    // Each block ends where the inaccessible page begins.
    uint8_t* const in = input_.data() + input_.size() - bytes;
    uint8_t* const out = output_.data() + output_.size() - bytes;
    uint8_t* const vadOut = decision_.data() + decision_.size() - bytes;
    Fill(e, format, in, count);
    inputCopy_.assign(in, in + bytes);
    std::memset(out, Poison, bytes);
    std::memset(vadOut, Poison, bytes);
    const bool outNull = random_.Below(100) == 0, vadNull = random_.Below(100) == 0;
    PinBuffer records[3] = {{in, e.formatWord, 1, {}, count, count, {}},
                            {outNull ? nullptr : out, 2, 0, {}, count, count, {}},
                            {vadNull ? nullptr : vadOut, 2, 0, {}, count, count, {}}};
    PinBuffer* inputs[1] = {&records[0]};
    PinBuffer* outputs[2] = {&records[1], &records[2]};
    if (Call(e, vad::SlotProcess, {Word(inputs), Word(outputs), 0}) != 1)
      Report("Process did not return 1");
    if (!host_.requests.empty()) Report("Process sent a request");
    samples += count;
    ++blocks;

    const StreamModel::Block want = e.model.Process(format, inputCopy_.data(), count);
    if (std::memcmp(in, inputCopy_.data(), bytes) != 0) Report("Process changed its input");
    poison_.assign(bytes, Poison);
    const uint8_t* wantOut = want.written && !outNull ? want.output.data() : poison_.data();
    const uint8_t* wantVad = want.written && !vadNull ? want.vad.data() : poison_.data();
    if (std::memcmp(out, wantOut, bytes) != 0) {
      Report("Output differs from the model (format word %#x, block of %d at sample %lld)",
             e.formatWord, count, static_cast<long long>(e.model.Samples() - count));
    }
    if (std::memcmp(vadOut, wantVad, bytes) != 0) {
      Report("VAD differs from the model (format word %#x, block of %d)", e.formatWord, count);
    }
    if ((random_.Next() & 1023) == 0 &&
        !(input_.GuardsIntact() && output_.GuardsIntact() && decision_.GuardsIntact())) {
      Report("a write in front of a sample buffer");
    }
    int32_t decision = -1;
    Call(e, vad::SlotGetParameter, {vad::ParamVadStatus, Word(&decision)});
    if (decision != e.model.Decision())
      Report("VAD Status %d, model %d", decision, e.model.Decision());
    activeBlocks += decision == 1;
  }

  const vadhost::Module& module_;
  vadhost::RecordingHost host_;
  std::vector<Effect> effects_;
  Random random_;
  GuardedBuffer input_{MaxBlock * 8}, output_{MaxBlock * 8}, decision_{MaxBlock * 8};
  std::vector<uint8_t> inputCopy_ = std::vector<uint8_t>(MaxBlock * 8),
                       poison_ = std::vector<uint8_t>(MaxBlock * 8);
};

constexpr const char* Usage =
    "usage: vad_soak [--calls N] [--samples N] [--effects N] [--seed S]\n"
    "Drives the VAD module beside this program with random call sequences over\n"
    "several effects until both N calls and N samples are reached (defaults 10^7\n"
    "and 10^8, 4 effects), checks every stream against the model and reports\n"
    "failures and heap use. Exit status 1 on any failure, 2 on a usage error.\n";

// The value of option `name`, or `fallback`; options are the four of Usage.
long long Argument(int argc, char** argv, const char* name, long long fallback) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], name) == 0) return std::atoll(argv[i + 1]);
  }
  return fallback;
}

bool ArgumentsValid(int argc, char** argv) {
  if (argc % 2 == 0) return false;
  for (int i = 1; i < argc; i += 2) {
    bool known = false;
    for (const char* name : {"--calls", "--samples", "--effects", "--seed"})
      known |= std::strcmp(argv[i], name) == 0;
    char* end = nullptr;
    if (!known || std::strtoll(argv[i + 1], &end, 10) < 0 || *end != '\0') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ArgumentsValid(argc, argv)) {
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    std::fputs(Usage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  const long long targetCalls = Argument(argc, argv, "--calls", 10000000);
  const long long targetSamples = Argument(argc, argv, "--samples", 100000000);
  const int effects = static_cast<int>(Argument(argc, argv, "--effects", 4));
  const uint32_t seed = static_cast<uint32_t>(Argument(argc, argv, "--seed", 20261231));
  std::string error;
  const auto module = vadhost::Module::Open(vadhost::Module::DefaultPath(), &error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("vad_soak: %s, %d effects, seed %u, until %lld calls and %lld samples\n",
              module->Path().c_str(), effects, seed, targetCalls, targetSamples);

  const auto started = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  size_t heapStart = 0;
  {
    Soak soak(*module, effects, seed);
    const size_t heapCreated = HeapInUse();
    // The first 1% warms the model's and the host's buffers up to their
    // working sizes; heap growth is measured from there.
    const long long warmUp = targetCalls / 100;
    while (soak.calls < warmUp) soak.Step();
    heapStart = HeapInUse();
    long long nextReport = targetCalls / 10;
    while (soak.calls < targetCalls || soak.samples < targetSamples) {
      soak.Step();
      if (soak.calls >= nextReport) {
        std::printf("  %lld calls, %lld samples, %lld failures, heap %zu bytes, %.1f s\n",
                    soak.calls, soak.samples, soak.failures, HeapInUse(), seconds());
        std::fflush(stdout);
        nextReport += targetCalls / 10;
      }
    }
    const size_t heapEnd = HeapInUse();
    const double elapsed = seconds();
    std::printf("calls: %lld\nsamples: %lld\nfailures: %lld\n", soak.calls, soak.samples,
                soak.failures);
    std::printf("blocks: %lld, %.1f%% of them with VAD Status 1 afterwards\n", soak.blocks,
                100.0 * soak.activeBlocks / (soak.blocks ? soak.blocks : 1));
    std::printf(
        "heap in use: %zu bytes with the effects started, %zu after warm-up, %zu at the end: "
        "growth %lld bytes\n",
        heapCreated, heapStart, heapEnd,
        static_cast<long long>(heapEnd) - static_cast<long long>(heapStart));
    std::printf("time: %.1f s\n", elapsed);
    if (soak.failures) return 1;
  }
  return 0;
}
