// vadhost bench: the cost of Process in the real module, as the host calls it
// (through the table, one effect per format), beside the two limits measured
// in the same run by code built with the module's own flags: the sequential
// energy chain and memcpy of the same bytes. It prints nanoseconds per
// sample, the real-time factor at the stream's rate and how many instances
// one core runs in real time.
#include "tools/vadhost/core/bench_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "host/module.h"
#include "host/rig.h"
#include "tools/vadhost/core/exit_status.h"

namespace vadhost {
namespace {

// The fastest of `repeats` timings of `work`, in nanoseconds per call: each
// timing runs `work` in growing batches until `seconds` have passed.
template <typename Work>
double NanosecondsPerCall(const BenchOptions& options, Work work) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  for (int repeat = 0; repeat < options.repeats; ++repeat) {
    int64_t calls = 0, batch = 16;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    while (elapsed < options.seconds) {
      for (int64_t i = 0; i < batch; ++i) work();
      calls += batch;
      batch *= 2;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double ns = elapsed * 1e9 / static_cast<double>(calls);
    if (repeat == 0 || ns < best) best = ns;
  }
  return best;
}

}  // namespace

int Bench(const BenchOptions& options) {
  std::string error;
  const std::string path = options.module.empty() ? Module::DefaultPath() : options.module;
  std::unique_ptr<Module> module = Module::Open(path, &error);
  if (!module) {
    std::fprintf(stderr, "vadhost bench: %s\n", error.c_str());
    return ExitBadInput;
  }
  constexpr int32_t Frame = 512;
  const std::vector<double> frame = vadbench::SignalFrame(Frame);
  volatile double sink = 0;
  const double chain =
      NanosecondsPerCall(options, [&] { sink = vadbench::SequentialChain(frame.data(), Frame); }) /
      Frame;
  vadbench::NullRig null;
  const double nullCall = NanosecondsPerCall(options, [&] { sink = null.Run(); });
  std::printf("module %s\n", path.c_str());
  std::printf("sequential chain %.3f ns/sample; do-nothing call through the table %.2f ns\n", chain,
              nullCall);
  // RTF: seconds of work per second of audio; instances: streams one core keeps up with.
  const std::string realTimeHeader = "RTF@" + std::to_string(options.rate) + "Hz";
  std::printf("%-7s %6s %10s %8s %9s %10s %9s %12s %10s\n", "format", "block", "ns/sample",
              "x chain", "x memcpy", "ns/call", "x null", realTimeHeader.c_str(), "instances");

  std::vector<std::string> overheads;
  for (const std::string& name : options.formats) {
    double singleNs = 0, singleNull = 0, bulkPerSample = 0;
    uint32_t word = 0;
    for (const vadbench::FormatCase& format : vadbench::FormatCases) {
      if (name == format.name) word = format.word;
    }
    for (int32_t block : options.blocks) {
      vadbench::ProcessRig rig(*module, word, block);
      if (!rig.Ready()) {
        std::fprintf(stderr, "vadhost bench: LoadEffect returned null\n");
        return ExitBadInput;
      }
      double call = NanosecondsPerCall(options, [&] { rig.Run(); }), callNull = nullCall;
      if (block == 1) {
        // Paired with the do-nothing call, which costs about as much.
        const vadbench::PairedTiming paired = vadbench::TimeAgainstNullCall(rig, 2000);
        call = singleNs = paired.callNs;
        callNull = singleNull = paired.nullNs;
      }
      const size_t bytes = static_cast<size_t>(block) * rig.BytesPerSample();
      std::vector<uint8_t> from(bytes, 1), to(bytes);
      const double copy =
          NanosecondsPerCall(options, [&] { vadbench::CopyBytes(to.data(), from.data(), bytes); });
      const double perSample = call / block;
      const double realTime = perSample * 1e-9 * options.rate;
      std::printf("%-7s %6d %10.3f %8.2f %9.2f %10.2f %9.2f %12.2e %10.0f\n", name.c_str(), block,
                  perSample, perSample / chain, perSample / (copy / block), call, call / callNull,
                  realTime, std::floor(1.0 / realTime));
      if (block > 1) bulkPerSample = perSample;
    }
    if (singleNs > 0 && bulkPerSample > 0) {
      char line[64];
      std::snprintf(line, sizeof line, "%s %.2f", name.c_str(),
                    (singleNs - bulkPerSample) / singleNull);
      overheads.push_back(line);
    }
  }
  if (!overheads.empty()) {
    // The one-sample call less its sample's own cost (per sample at the last block length).
    std::printf("per-call overhead, x the do-nothing call:");
    for (const std::string& entry : overheads) std::printf("  %s", entry.c_str());
    std::printf("\n");
  }
  // The same calls as a host lays them out: rings of buffers, outputs skewed
  // against the input, both float scales; medians of the repeats.
  std::vector<vadbench::FormatCase> formats;
  for (const vadbench::FormatCase& format : vadbench::FormatCases) {
    for (const std::string& name : options.formats) {
      if (name == format.name) formats.push_back(format);
    }
  }
  if (!vadbench::PrintLayoutTable(*module, formats, options.blocks, options.repeats,
                                  options.seconds, stdout)) {
    std::fprintf(stderr, "vadhost bench: LoadEffect returned null\n");
    return ExitBadInput;
  }
  return 0;
}

}  // namespace vadhost
