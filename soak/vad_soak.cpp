// vad_soak: a long run of the host's session engine (host/session.h) on
// several live effects of the native module, every stream checked against
// the independent StreamModel. Not part of the test suite; run it from the
// `bench` build (optimised, no sanitizers):
//
//   build/bench/bin/vad_soak [--calls N] [--samples N] [--effects N] [--seed S]
//
// It keeps going until both the call and the sample targets are reached
// (defaults 10^7 and 10^8): the session's random operations, as the fuzzer
// and the validator run them, each effect a cohort of its own, in exact mode
// (this module's documented choices judged too). Every failed check is
// counted and the first 20 are printed. Prints progress, then calls,
// samples, failures, heap in use (glibc's mallinfo2) with the effects
// started, after a warm-up of 1% of the calls and at the end, and the time.
// Exits non-zero on a failure.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/module.h"
#include "host/random.h"
#include "host/session.h"

namespace {

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class RandomChoices : public vadhost::Choices {
 public:
  explicit RandomChoices(uint32_t seed) : random_(seed) {}
  uint32_t Below(uint32_t n) override { return random_.Next() % n; }
  uint32_t Word() override { return random_.Next(); }

 private:
  vadhost::Random random_;
};

class CountingVerdicts : public vadhost::Verdicts {
 public:
  void Failed(const char* check, const std::string& detail) override {
    if (++failures > 20) return;
    std::fprintf(stderr, "FAILED (call %lld): %s: %s\n", session ? session->calls : 0, check,
                 detail.c_str());
  }
  const vadhost::SessionEngine* session = nullptr;
  long long failures = 0;
};

constexpr const char* Usage =
    "usage: vad_soak [--calls N] [--samples N] [--effects N] [--seed S]\n"
    "Drives the VAD module beside this program with the host session engine's\n"
    "random call sequences over N >= 1 effects until both N calls and N samples\n"
    "are reached (defaults 10^7 and 10^8, 4 effects), checks every call and\n"
    "stream against the model and reports\n"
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
  if (!ArgumentsValid(argc, argv) || Argument(argc, argv, "--effects", 4) < 1) {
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
  CountingVerdicts verdicts;
  {
    RandomChoices choices(seed);
    vadhost::SessionEngine soak(*module, verdicts, choices, true, 8192);
    verdicts.session = &soak;
    for (int i = 0; i < effects; ++i) soak.AddCohort(1);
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
                    soak.calls, soak.samples, verdicts.failures, HeapInUse(), seconds());
        std::fflush(stdout);
        nextReport += targetCalls / 10;
      }
    }
    const size_t heapEnd = HeapInUse();
    const double elapsed = seconds();
    std::printf("calls: %lld\nsamples: %lld\nfailures: %lld\n", soak.calls, soak.samples,
                verdicts.failures);
    std::printf("blocks: %lld, %.1f%% of them with VAD Status 1 afterwards\n", soak.blocks,
                100.0 * soak.activeBlocks / (soak.blocks ? soak.blocks : 1));
    std::printf(
        "heap in use: %zu bytes with the effects started, %zu after warm-up, %zu at the end: "
        "growth %lld bytes\n",
        heapCreated, heapStart, heapEnd,
        static_cast<long long>(heapEnd) - static_cast<long long>(heapStart));
    std::printf("time: %.1f s\n", elapsed);
    verdicts.session = nullptr;  // the effects' Release and UnLoadEffect are judged too
  }
  return verdicts.failures ? 1 : 0;
}
