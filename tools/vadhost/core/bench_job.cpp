// vadhost bench: the cost of Process in the real module, as the host calls it
// (through the table, one effect per format), beside the two limits measured
// in the same run by code built with the module's own flags: the sequential
// energy chain and memcpy of the same bytes. It prints nanoseconds per
// sample, the real-time factor at the stream's rate and how many instances
// one core runs in real time.
#include "tools/vadhost/core/bench_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/module.h"
#include "host/rig.h"
#include "tools/vadhost/core/exit_status.h"
#include "tools/vadhost/core/progress.h"

namespace vadhost {
namespace {

// The fastest, the median and the slowest of a figure's timings.
struct Spread {
  double best = 0, median = 0, worst = 0;
};

// `repeats` timings of `work`, in nanoseconds per call: each timing runs
// `work` in growing batches until `seconds` have passed.
template <typename Work>
Spread NanosecondsPerCall(const BenchOptions& options, Work work) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> timings;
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
    timings.push_back(elapsed * 1e9 / static_cast<double>(calls));
  }
  std::sort(timings.begin(), timings.end());
  const size_t n = timings.size();
  return {timings.front(), (timings[(n - 1) / 2] + timings[n / 2]) / 2, timings.back()};
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A timing of `seconds` runs on until its batch ends, which doubles each
// time: half as long again, on the whole.
constexpr double Overshoot = 1.5;

// What the run will take, measurement by measurement, as it goes: the
// expected seconds of those done over the expected seconds of all.
class Plan {
 public:
  explicit Plan(const BenchOptions& options) : options_(options) {
    total_ = Timing() * 2;  // the chain and the do-nothing call
    for (const std::string& name : options.formats) {
      for (int32_t block : options.blocks) total_ += Cell(block) + Row(name, block);
    }
  }
  double Total() const { return total_; }
  double Timing() const { return options_.repeats * options_.seconds * Overshoot; }
  // One cell of the first table: the call (paired, briefly, for one
  // sample) and memcpy.
  double Cell(int32_t block) const { return block == 1 ? Timing() : 2 * Timing(); }
  // One line of the layout table: every layout, each paired with its reference.
  double Row(const std::string& name, int32_t block) const {
    size_t layouts = 1;
    for (const vadbench::FormatCase& format : vadbench::FormatCases)
      if (name == format.name) layouts = vadbench::LayoutCount(format);
    return static_cast<double>(layouts) * options_.repeats * options_.seconds *
           (block == 1 ? 1.0 : 1.25 * Overshoot);
  }
  void Done(double seconds) {
    doneMicroseconds_ += static_cast<uint64_t>(std::llround(seconds * 1e6));
  }
  std::string Line(double elapsed) const {
    const double done = static_cast<double>(doneMicroseconds_.load()) / 1e6;
    if (done <= 0) return "bench: 0%";
    const double fraction = std::min(done / total_, 1.0);
    char text[64];
    std::snprintf(text, sizeof text, "bench: %.0f%%, ETA ", 100 * fraction);
    return text + ClockText(std::ceil(elapsed * (1 - fraction) / fraction));
  }

 private:
  const BenchOptions& options_;
  double total_ = 0;
  // In whole microseconds: an atomic double is a library call on i386
  // (clang cannot prove its alignment), and a percentage needs no more.
  std::atomic<uint64_t> doneMicroseconds_{0};
};

// Prints a line of the tables, clearing the progress line first.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  Say(stdout, text);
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
  Plan plan(options);
  const auto count = [](size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  Say(stderr, "vadhost bench: about " + ClockText(std::ceil(plan.Total())) + " (" +
                  count(options.formats.size(), "format") + ", " +
                  count(options.blocks.size(), "block length") + ", " +
                  count(static_cast<size_t>(options.repeats), "repeat") + " of " +
                  Number(options.seconds) + " s)\n");
  const ProgressLine progress(true, [&](double elapsed) { return plan.Line(elapsed); });
  constexpr int32_t Frame = 512;
  const std::vector<double> frame = vadbench::SignalFrame(Frame);
  volatile double sink = 0;
  const Spread chainSpread =
      NanosecondsPerCall(options, [&] { sink = vadbench::SequentialChain(frame.data(), Frame); });
  const double chain = chainSpread.best / Frame;
  vadbench::NullRig null;
  const Spread nullSpread = NanosecondsPerCall(options, [&] { sink = null.Run(); });
  const double nullCall = nullSpread.best;
  plan.Done(2 * plan.Timing());
  Print("module %s\n", path.c_str());
  Print(
      "sequential chain %.3f ns/sample (median %.3f, worst %.3f); do-nothing call through the "
      "table %.2f ns (median %.2f, worst %.2f)\n",
      chain, chainSpread.median / Frame, chainSpread.worst / Frame, nullCall, nullSpread.median,
      nullSpread.worst);
  // One repeat can be preempted; the spread shows how much that moved the figures.
  Print(
      "ns/sample: the best, median and worst of %d repeats (blocks of 1: of 2000 rounds paired "
      "with the do-nothing call); the other columns from the best (blocks of 1: the median "
      "round)\n",
      options.repeats);
  // RTF: seconds of work per second of audio; instances: streams one core keeps up with.
  const std::string realTimeHeader = "RTF@" + std::to_string(options.rate) + "Hz";
  Print("%-7s %6s %10s %10s %10s %8s %9s %10s %9s %12s %10s\n", "format", "block", "best", "median",
        "worst", "x chain", "x memcpy", "ns/call", "x null", realTimeHeader.c_str(), "instances");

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
        Say(stderr, "vadhost bench: LoadEffect returned null\n");
        return ExitBadInput;
      }
      Spread spread;
      double callNull = nullCall;
      if (block == 1) {
        // Paired with the do-nothing call, which costs about as much.
        const vadbench::PairedTiming paired = vadbench::TimeAgainstNullCall(rig, 2000);
        spread = {paired.callBestNs, paired.callNs, paired.callWorstNs};
        singleNs = paired.callNs;
        callNull = singleNull = paired.nullNs;
      } else {
        spread = NanosecondsPerCall(options, [&] { rig.Run(); });
      }
      const double call = block == 1 ? spread.median : spread.best;
      const size_t bytes = static_cast<size_t>(block) * rig.BytesPerSample();
      std::vector<uint8_t> from(bytes, 1), to(bytes);
      const double copy = NanosecondsPerCall(options, [&] {
                            vadbench::CopyBytes(to.data(), from.data(), bytes);
                          }).best;
      const double perSample = call / block;
      const double best = spread.best / block;
      const double realTime = perSample * 1e-9 * options.rate;
      Print("%-7s %6d %10.3f %10.3f %10.3f %8.2f %9.2f %10.2f %9.2f %12.2e %10.0f\n", name.c_str(),
            block, best, spread.median / block, spread.worst / block, perSample / chain,
            perSample / (copy / block), call, call / callNull, realTime,
            std::floor(1.0 / realTime));
      if (block > 1) bulkPerSample = perSample;
      plan.Done(plan.Cell(block));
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
    Print("per-call overhead, x the do-nothing call:");
    for (const std::string& entry : overheads) Print("  %s", entry.c_str());
    Print("\n");
  }
  // The same calls as a host lays them out: rings of buffers, outputs skewed
  // against the input, both float scales; medians of the repeats.
  std::vector<vadbench::FormatCase> formats;
  for (const vadbench::FormatCase& format : vadbench::FormatCases) {
    for (const std::string& name : options.formats) {
      if (name == format.name) formats.push_back(format);
    }
  }
  std::vector<double> rows;
  for (const vadbench::FormatCase& format : formats)
    for (int32_t block : options.blocks) rows.push_back(plan.Row(format.name, block));
  size_t printed = 0;
  const auto print = [&](const std::string& text) {
    Say(stdout, text);
    // The heading first, then a line per row as it is measured.
    if (printed > 0 && printed <= rows.size()) plan.Done(rows[printed - 1]);
    ++printed;
  };
  if (!vadbench::PrintLayoutTable(*module, formats, options.blocks, options.repeats,
                                  options.seconds, print)) {
    Say(stderr, "vadhost bench: LoadEffect returned null\n");
    return ExitBadInput;
  }
  return 0;
}

}  // namespace vadhost
