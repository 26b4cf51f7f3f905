// Process against the limits of its arithmetic, measured in one run: every
// sample format at block lengths 1, 64, 512 and 4096, the sequential energy
// chain, memcpy of the same bytes and a do-nothing call through a table.
// After Google Benchmark's own lines it prints the ratios that matter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "host/rig.h"

namespace vadbench {
namespace {

// The summary looks up blocks 1, 512 and 4096 by number, so removing one of them here loses the
// paired rows, the targets or the overhead column.
constexpr int32_t BlockLengths[] = {1, 64, 512, 4096};
// The name "Chain/512" and the printed text spell this number out, so they have to change with it.
constexpr int32_t FrameLength = 512;

// The first call loads the module and later calls return the same one. A failed load prints its
// error and ends the program with status 1, so callers get a reference and need no null check.
const vadhost::Module& TheModule() {
  static std::unique_ptr<vadhost::Module> module = [] {
    std::string error;
    auto loaded = vadhost::Module::Open(vadhost::Module::DefaultPath(), &error);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return loaded;
  }();
  return *module;
}

// The rig is built before the timed loop, so creating the effect and filling its buffers stay out
// of the figure. One iteration is one call on a whole block.
void ProcessBlocks(benchmark::State& state, uint32_t word, int32_t blockLength) {
  ProcessRig rig(TheModule(), word, blockLength);
  if (!rig.Ready()) {
    // The library marks this run as an error, and ReportRuns then keeps it out of the figures.
    state.SkipWithError("LoadEffect failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rig.Run());
  state.SetItemsProcessed(state.iterations() * blockLength);
}

void Chain(benchmark::State& state) {
  const std::vector<double> frame = SignalFrame(FrameLength);
  for (auto _ : state) {
    benchmark::DoNotOptimize(SequentialChain(frame.data(), FrameLength));
    // Makes the compiler assume that memory may have changed, so it cannot reuse the sum of an
    // earlier pass.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * FrameLength);
}

void Copy(benchmark::State& state, int32_t bytesPerSample, int32_t blockLength) {
  const size_t bytes = static_cast<size_t>(bytesPerSample) * blockLength;
  // Both buffers are written here, so the cost of first touching their memory falls outside the
  // timed loop.
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    CopyBytes(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockLength);
}

void NullCall(benchmark::State& state) {
  NullRig rig;
  for (auto _ : state) benchmark::DoNotOptimize(rig.Run());
}

// These names are also the keys of the summary: registration and lookup both build them here, so
// they agree. Format "int16" at block 64 gives "Process/int16/64".
std::string ProcessName(const char* format, int32_t block) {
  return "Process/" + std::string(format) + "/" + std::to_string(block);
}
// The key holds the sample width, not the format, so int32 and float share one reference, such as
// "Memcpy/4B/512".
std::string CopyName(int32_t bytes, int32_t block) {
  return "Memcpy/" + std::to_string(bytes) + "B/" + std::to_string(block);
}

// Keeps the fastest repetition of every benchmark (ns per iteration), or
// the median where only aggregates are reported, while the console reporter
// prints as usual.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // The library reports time per iteration in the run's own unit; 2.5 microseconds becomes
      // 2500 here.
      const double ns = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // emplace leaves an existing entry alone, so repetitions of 120, 115 and 118 ns end at
        // 115.
        auto [entry, fresh] = fastest.emplace(run.run_name.function_name, ns);
        if (!fresh) entry->second = std::min(entry->second, ns);
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = ns;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Figures() const {
    std::map<std::string, double> figures(medians);
    for (const auto& [name, ns] : fastest) figures[name] = ns;
    return figures;
  }

 private:
  std::map<std::string, double> fastest, medians;

 private:
  static double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }
};

void PrintSummary(const std::map<std::string, double>& ns) {
  // A missing name gives -1, which stays negative when divided by a block length. The tests for a
  // positive figure below therefore also catch benchmarks that were filtered out or skipped.
  auto find = [&](const std::string& name) {
    auto it = ns.find(name);
    return it == ns.end() ? -1.0 : it->second;
  };
  const double chain = find("Chain/512") / FrameLength;
  const double nullCall = find("NullCall");
  if (chain <= 0) return;  // filtered out: nothing to compare with
  std::printf("\nSequential chain: %.3f ns per sample (512 dependent adds per frame)\n", chain);
  if (nullCall > 0) std::printf("Do-nothing call through the table: %.2f ns\n", nullCall);
  std::printf("\n%-7s %6s %11s %9s %10s %10s\n", "format", "block", "ns/sample", "x chain",
              "x memcpy", "ns/call");
  for (const FormatCase& format : FormatCases) {
    const int32_t bytes = vad::BytesPerSample(vad::ClassifyFormat(format.word));
    for (int32_t block : BlockLengths) {
      const double call = find(ProcessName(format.name, block));
      if (call <= 0) continue;
      // A call of 256 ns at block 512 is 0.5 ns per sample, or 0.25 x a chain of 2 ns per sample.
      // Without a memcpy figure, that column prints 0.00.
      const double perSample = call / block, copy = find(CopyName(bytes, block)) / block;
      std::printf("%-7s %6d %11.3f %9.2f %10.2f %10.2f\n", format.name, block, perSample,
                  perSample / chain, copy > 0 ? perSample / copy : 0.0, call);
    }
  }
  std::printf("\nTargets at block 512 (x chain): int16 <= 0.5; int32, float, double <= 1.2\n");
  for (const FormatCase& format : FormatCases) {
    const double call = find(ProcessName(format.name, 512));
    if (call <= 0) continue;
    // Word 9 is the int16 case. With a chain of 2 ns per sample, 768 ns per call gives 1.5 / 2 =
    // 0.75, which misses the int16 target but meets the others.
    const double ratio = call / 512 / chain, target = format.word == 9 ? 0.5 : 1.2;
    std::printf("  %-7s %5.2f  %s\n", format.name, ratio, ratio <= target ? "met" : "MISSED");
  }
  // Blocks of one sample, paired with the do-nothing call (see
  // TimeAgainstNullCall). The overhead is the call less its sample's own
  // cost, which is the cost per sample at block 4096.
  bool header = false;
  for (const FormatCase& format : FormatCases) {
    if (find(ProcessName(format.name, 1)) <= 0) continue;
    ProcessRig rig(TheModule(), format.word, 1);
    const PairedTiming paired = TimeAgainstNullCall(rig, 4000);
    // Negative if block 4096 was not measured; the row then ends after the ratio, without an
    // overhead or a verdict.
    const double bulk = find(ProcessName(format.name, 4096)) / 4096;
    if (!header) {
      std::printf(
          "\nBlocks of 1, paired with the do-nothing call (median of 4000 pairs of batches)\n");
      std::printf("Target: per-call overhead <= 3 x the do-nothing call\n");
      std::printf("%-7s %8s %8s %8s %9s\n", "format", "ns/call", "null ns", "x null", "overhead");
      header = true;
    }
    std::printf("%-7s %8.2f %8.2f %8.2f", format.name, paired.callNs, paired.nullNs, paired.ratio);
    if (bulk > 0) {
      // With 5.0 ns per call, 0.5 ns bulk and 1.5 ns for the do-nothing call, (5.0 - 0.5) / 1.5 =
      // 3.0, which just meets the target.
      const double overhead = (paired.callNs - bulk) / paired.nullNs;
      std::printf(" %9.2f  %s", overhead, overhead <= 3 ? "met" : "MISSED");
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace vadbench

int main(int argc, char** argv) {
  using namespace vadbench;
  // Initialize takes the flags it knows out of argv, so whatever the next line still finds there
  // is unknown and ends the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("Chain/512", Chain);
  benchmark::RegisterBenchmark("NullCall", NullCall);
  for (const FormatCase& format : FormatCases) {
    for (int32_t block : BlockLengths) {
      // The trailing arguments are passed on to ProcessBlocks as its word and block length.
      benchmark::RegisterBenchmark(ProcessName(format.name, block).c_str(), ProcessBlocks,
                                   format.word, block);
    }
  }
  for (int32_t bytes : {2, 4, 8}) {
    for (int32_t block : BlockLengths) {
      benchmark::RegisterBenchmark(CopyName(bytes, block).c_str(), Copy, bytes, block);
    }
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter.Figures());
  // The same calls as a host lays them out (see Layout), timed by the rig.
  const std::vector<FormatCase> formats(std::begin(FormatCases), std::end(FormatCases));
  const std::vector<int32_t> blocks(std::begin(BlockLengths), std::end(BlockLengths));
  const auto print = [](const std::string& text) { std::fputs(text.c_str(), stdout); };
  // The exit status depends on this table alone: a target printed as MISSED above does not change
  // it.
  return PrintLayoutTable(TheModule(), formats, blocks, 5, 0.05, print) ? 0 : 1;
}
