// vadhost sweep: one file at several ratios, so a user can pick the one
// knob on their own material. The input is read once; each block of it goes
// to one effect per ratio.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/file_io.h"
#include "tools/vadhost/host_options.h"

namespace vadhost {
namespace {

struct SweepOptions {
  HostOptions host;
  std::string input;
  std::vector<double> thresholds;
};

// One ratio: its effect and the segments it has closed so far.
struct Ratio {
  std::unique_ptr<EffectStream> stream;
  std::unique_ptr<SegmentShaper> shaper;
  std::vector<Segment> closed;
  size_t count = 0;
  int64_t speech = 0;
  std::string error;

  void Tally() {
    for (const Segment& s : closed) {
      ++count;
      speech += s.end - s.start;
    }
    closed.clear();
  }
};

// Runs step(i) for every ratio, on up to `jobs` threads.
void ForEach(std::vector<Ratio>* ratios, int jobs, const std::function<void(Ratio&)>& step) {
  const size_t threads = std::min<size_t>(static_cast<size_t>(jobs), ratios->size());
  auto work = [&](size_t first) {
    for (size_t i = first; i < ratios->size(); i += threads) {
      Ratio& ratio = (*ratios)[i];
      if (ratio.error.empty()) step(ratio);
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& thread : pool) thread.join();
}

bool Sweep(const SweepOptions& options, const Module& module, JobProgress* progress,
           std::string* table, std::string* error) {
  const std::string name = InputName(options.input);
  InputFile source;
  WavReader reader;
  if (!source.Open(options.input, error) || !reader.Open(&source, name, error)) return false;
  const WavFormat format = reader.Format();
  if (!CheckChannel(format, options.host.channel, name, error)) return false;
  if (reader.KnownFrames() >= 0)
    progress->total = static_cast<uint64_t>(reader.KnownFrames()) + FrameSamples;

  std::vector<Ratio> ratios(options.thresholds.size());
  for (size_t i = 0; i < ratios.size(); ++i) {
    Ratio& ratio = ratios[i];
    HostSettings settings = options.host.Settings(format.encoding);
    settings.setThreshold = true;
    settings.threshold = options.thresholds[i];
    ratio.shaper = std::make_unique<SegmentShaper>(options.host.shaping, format.sampleRate);
    ratio.stream =
        std::make_unique<EffectStream>(module, settings, [&ratio](const PinBlock& block) {
          ShapeBlock(block, ratio.shaper.get(), &ratio.closed);
          ratio.Tally();
        });
    if (!ratio.stream->Start(error)) return false;
  }
  // Pieces big enough that starting the threads for each costs little.
  const size_t frames = options.host.jobs > 1 ? 16 * ReadFrames : ReadFrames;
  std::vector<double> interleaved, mono;
  int64_t length = 0;
  while (true) {
    if (!reader.Read(frames, &interleaved, error)) return false;
    if (interleaved.empty()) break;
    Downmix(format, options.host.channel, interleaved, &mono);
    ForEach(&ratios, options.host.jobs,
            [&](Ratio& ratio) { ratio.stream->Feed(mono.data(), mono.size(), &ratio.error); });
    length += static_cast<int64_t>(mono.size());
    progress->done += mono.size();
  }
  ForEach(&ratios, options.host.jobs, [&](Ratio& ratio) {
    if (ratio.stream->Finish(&ratio.error)) ratio.shaper->Finish(&ratio.closed);
    ratio.Tally();
  });
  for (const Ratio& ratio : ratios) {
    if (!ratio.error.empty()) {
      *error = ratio.error;
      return false;
    }
  }
  char line[256];
  const HostSettings settings = options.host.Settings(format.encoding);
  std::snprintf(line, sizeof line, "%s: %u Hz, %.3f s, %s pins%s\n", name.c_str(),
                format.sampleRate, static_cast<double>(length) / format.sampleRate,
                PinTypeName(settings.pinType), settings.unscaled ? " --unscaled" : "");
  *table = line;
  *table += "    ratio   speech  segments\n";
  for (size_t i = 0; i < ratios.size(); ++i) {
    const double fraction =
        length ? 100.0 * static_cast<double>(ratios[i].speech) / static_cast<double>(length) : 0.0;
    std::snprintf(line, sizeof line, "%9g %7.1f%% %9zu\n", options.thresholds[i], fraction,
                  ratios[i].count);
    *table += line;
  }
  return true;
}

}  // namespace

void AddSweepCommand(CLI::App& app) {
  auto options = std::make_shared<SweepOptions>();
  CLI::App* command = app.add_subcommand(
      "sweep", "Print the speech fraction and the number of segments of one file per ratio");
  command->add_option("input", options->input, "WAV file (- for standard input)")->required();
  command->add_option("--thresholds", options->thresholds, "Ratios to try, e.g. 1,2,4,8")
      ->required()
      ->delimiter(',')
      ->check(FiniteNumber(0, HUGE_VAL));
  AddHostOptions(command, &options->host);
  command->footer(
      "\nEach ratio runs on an effect of its own, from Init on, as in vadhost run;\n"
      "the input is read once (a pipe works) and --jobs spreads the ratios over threads.\n"
      "--min-speech, --min-silence and --pad shape the segments that are counted.\n"
      "--quiet leaves out the progress bar; the table is always printed.");
  command->callback([options] {
    const std::vector<std::string> problems = options->host.Problems();
    for (const std::string& problem : problems)
      std::fprintf(stderr, "vadhost sweep: %s\n", problem.c_str());
    if (!problems.empty()) Exit(ExitUsage);
    std::string error;
    const std::unique_ptr<Module> module = OpenModule(options->host, &error);
    if (!module) {
      std::fprintf(stderr, "vadhost: %s\n", error.c_str());
      Exit(ExitBadInput);
    }
    std::vector<JobProgress> progress(1);
    std::string table;
    bool ok = false;
    RunJobs(1, 1, !options->host.quiet, &progress,
            [&](size_t) { ok = Sweep(*options, *module, &progress[0], &table, &error); });
    if (!ok) {
      std::fprintf(stderr, "%s\n", error.c_str());
      Exit(ExitBadInput);
    }
    std::fputs(table.c_str(), stdout);
  });
}

}  // namespace vadhost
