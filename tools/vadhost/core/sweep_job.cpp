// Each input is read once (twice for the side-chain's two-pass placement);
// each block of it goes to one effect per ratio and start level, and every
// shaping reuses that effect's decisions.
#include "tools/vadhost/core/sweep_job.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "tools/vadhost/core/exit_status.h"
#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/interrupt.h"
#include "tools/vadhost/core/jobs.h"
#include "tools/vadhost/core/labels.h"
#include "tools/vadhost/core/presets.h"
#include "tools/vadhost/core/sweep_grid.h"

namespace vadhost {
namespace {

// One ratio (and start level) on one input: its effect, on the input
// itself or on the side-chain, and the runs of speech it decided.
struct Ratio {
  double threshold = 0, startLevel = 0;
  std::unique_ptr<EffectStream> stream;
  std::unique_ptr<Sidechain> sidechain;
  std::unique_ptr<SegmentShaper> raw;  // no shaping: the decisions as runs
  std::vector<Segment> segments;
  std::string error;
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

// The whitener order and frames averaged the side-chain uses at `rate`.
SidechainSettings Conditioning(const SweepOptions& options, uint32_t rate) {
  Preset preset;
  BuiltinPreset(DefaultPreset, &preset);
  SidechainSettings detection;
  detection.whitening = options.whiten >= 0 ? options.whiten : preset.At(rate).whiten;
  detection.average = options.average >= 1 ? options.average : preset.At(rate).average;
  return detection;
}

// One effect per ratio and start level, each up to Init; the side-chain's
// measured over the whole input first when it can be read twice.
// `measured`: the sample frames that first pass read, or -1 without one.
bool StartRatios(const SweepOptions& options, const Module& module, const std::string& input,
                 const WavFormat& format, std::vector<Ratio>* ratios, int64_t* measured,
                 std::string* error) {
  *measured = -1;
  const std::vector<double> starts = StartLevels(options);
  ratios->resize(options.thresholds.size() * starts.size());
  InputFile first;
  const bool live = input == "-" || !first.Open(input, error) || first.Remaining() < 0;
  error->clear();
  for (size_t i = 0; i < ratios->size(); ++i) {
    Ratio& ratio = (*ratios)[i];
    ratio.threshold = options.thresholds[i / starts.size()];
    ratio.startLevel = starts[i % starts.size()];
    HostSettings settings = options.host.Settings(format.encoding);
    settings.setThreshold = true;
    settings.threshold = ratio.threshold;
    ratio.raw = std::make_unique<SegmentShaper>(Shaping{}, format.sampleRate);
    const auto sink = [&ratio](const PinBlock& block) {
      ShapeBlock(block, ratio.raw.get(), &ratio.segments);
    };
    if (options.raw) {
      ratio.stream = std::make_unique<EffectStream>(module, settings, sink);
    } else {
      SidechainSettings detection = Conditioning(options, format.sampleRate);
      detection.placement.startDb = ratio.startLevel;
      detection.live = live;
      ratio.sidechain =
          std::make_unique<Sidechain>(module, settings, detection, format.sampleRate, sink);
    }
  }
  if (!options.raw && !live) {
    WavReader reader;
    if (!reader.Open(&first, InputName(input), error)) return false;
    std::vector<double> mono;
    *measured = 0;
    while (true) {
      if (!ReadMono(&reader, options.host.channel, PieceFrames(reader.Format()), &mono, error))
        return false;
      if (mono.empty()) break;
      ForEach(ratios, options.host.jobs,
              [&](Ratio& ratio) { ratio.sidechain->Measure(mono.data(), mono.size()); });
      *measured += static_cast<int64_t>(mono.size());
    }
  }
  for (Ratio& ratio : *ratios) {
    if (!(ratio.stream ? ratio.stream->Start(error) : ratio.sidechain->Start(error))) return false;
  }
  return true;
}

// Feeds the whole input, or its first `limit` sample frames (-1: no limit),
// to every ratio; the input's length in `length`.
bool FeedRatios(const SweepOptions& options, WavReader* reader, int64_t limit,
                std::vector<Ratio>* ratios, JobProgress* progress, int64_t* length,
                std::string* error) {
  // Pieces big enough that starting the threads for each costs little.
  const size_t frames = (options.host.jobs > 1 ? 16 : 1) * PieceFrames(reader->Format());
  std::vector<double> mono;
  while (limit < 0 || *length < limit) {
    const size_t want =
        limit < 0 ? frames : static_cast<size_t>(std::min<int64_t>(frames, limit - *length));
    if (!ReadMono(reader, options.host.channel, want, &mono, error)) return false;
    if (mono.empty()) break;
    ForEach(ratios, options.host.jobs, [&](Ratio& ratio) {
      if (ratio.stream) ratio.stream->Feed(mono.data(), mono.size(), &ratio.error);
      if (ratio.sidechain) ratio.sidechain->Feed(mono.data(), mono.size(), &ratio.error);
    });
    *length += static_cast<int64_t>(mono.size());
    progress->done += mono.size();
  }
  ForEach(ratios, options.host.jobs, [&](Ratio& ratio) {
    if (ratio.stream ? ratio.stream->Finish(&ratio.error) : ratio.sidechain->Finish(&ratio.error))
      ratio.raw->Finish(&ratio.segments);
  });
  for (const Ratio& ratio : *ratios) {
    if (!ratio.error.empty()) {
      *error = ratio.error;
      return false;
    }
  }
  return true;
}

// Reads one input once, feeding one effect per ratio, and adds its figures
// at every grid point. Memory: the runs of speech, not the samples.
bool SweepFile(const SweepOptions& options, const Module& module, const std::string& input,
               JobProgress* progress, std::vector<GridPoint>* grid, std::string* header,
               std::map<uint32_t, SidechainSettings>* conditioning, CutShort* cut,
               std::string* error) {
  const std::string name = InputName(input);
  InputFile source;
  WavReader reader;
  if (!source.Open(input, error) || !reader.Open(&source, name, error)) return false;
  const WavFormat format = reader.Format();
  if (!CheckChannel(format, options.host.channel, name, error)) return false;
  if (!options.raw) (*conditioning)[format.sampleRate] = Conditioning(options, format.sampleRate);
  std::vector<Segment> reference;
  std::vector<std::string> warnings;
  const double knownSeconds = reader.KnownFrames() >= 0
                                  ? static_cast<double>(reader.KnownFrames()) / format.sampleRate
                                  : -1;
  if (!options.reference.empty() &&
      !ReadReference(NamedPath(options.reference, input), format.sampleRate, knownSeconds,
                     &reference, &warnings, error))
    return false;
  if (reader.KnownFrames() >= 0)
    progress->total += static_cast<uint64_t>(reader.KnownFrames()) + FrameSamples;
  progress->rate = format.sampleRate;

  std::vector<Ratio> ratios;
  int64_t length = 0, measured;
  if (!StartRatios(options, module, input, format, &ratios, &measured, error)) return false;
  // An interrupt in the first pass: the grid covers what it measured, so
  // that much is read whatever the interrupt says.
  int64_t limit = -1;
  if (measured >= 0 && Interrupted()) {
    source.ReadThroughInterrupt();
    limit = measured;
  }
  if (!FeedRatios(options, &reader, limit, &ratios, progress, &length, error)) return false;
  if (!reader.Warning().empty()) *header += reader.Warning() + "\n";
  for (GridPoint& point : *grid) {
    size_t r = 0;
    while (ratios[r].threshold != point.threshold || ratios[r].startLevel != point.startLevel) ++r;
    const std::vector<Segment> shaped =
        Reshape(ratios[r].segments, length, point.shaping, format.sampleRate);
    point.files.push_back(Score(reference, shaped, length, format.sampleRate));
    point.pooled += point.files.back();
  }
  char line[256];
  const HostSettings settings = options.host.Settings(format.encoding);
  if (options.raw) {
    std::snprintf(line, sizeof line, "%s: %u Hz, %.3f s, raw decisions, %s pins%s\n", name.c_str(),
                  format.sampleRate, static_cast<double>(length) / format.sampleRate,
                  PinTypeName(settings.pinType), settings.unscaled ? " --unscaled" : "");
  } else {
    std::snprintf(line, sizeof line, "%s: %u Hz, %.3f s, %s\n", name.c_str(), format.sampleRate,
                  static_cast<double>(length) / format.sampleRate,
                  ratios.front().sidechain->Describe().c_str());
  }
  *header += line;
  if (Interrupted()) {
    std::snprintf(line, sizeof line, "%s: interrupted after %.3f s\n", name.c_str(),
                  static_cast<double>(length) / format.sampleRate);
    *header += line;
    cut->file = name;
    cut->seconds = static_cast<double>(length) / format.sampleRate;
  }
  for (const std::string& warning : warnings) *header += "warning: " + warning + "\n";
  return true;
}

// Usage checks CLI11 cannot make, before any audio is read.
bool CheckSweepOptions(const SweepOptions& options, std::string* error) {
  const bool scored = !options.reference.empty();
  if (options.inputs.size() > 1 && scored && !NamesEachInput(options.reference)) {
    *error =
        "--reference " + options.reference + ": several inputs need {name} or {path} in the path";
  } else if (!options.report.empty() &&
             ResolveOutput(options.report).kind == OutputTarget::Replaced &&
             !HasExtension(options.report, ".json") && !HasExtension(options.report, ".csv")) {
    *error = "--report " + options.report + ": the name must end in .json or .csv";
  } else if (!options.writePreset.empty() && !scored) {
    *error = "--write-preset needs --reference: the best setting is chosen by its figures";
  } else if (!options.writePreset.empty() && !HasExtension(options.writePreset, ".toml")) {
    *error = "--write-preset " + options.writePreset + ": the name must end in .toml";
  } else if (options.rank != "f1" && !scored) {
    *error = "--rank needs --reference";
  } else if (options.raw) {
    // Each of these sets only the side-chain, which --raw leaves out.
    const std::pair<const char*, bool> flags[] = {{"--start-levels", !options.startLevels.empty()},
                                                  {"--whiten", options.whiten >= 0},
                                                  {"--average", options.average >= 1}};
    std::string given;
    for (const auto& [flag, on] : flags)
      if (on) given += (given.empty() ? "" : ", ") + std::string(flag);
    if (!given.empty())
      *error = given + ": --raw sweeps the module's own decisions on the input, which have no " +
               "side-chain, so there is nothing for them to set";
  }
  if (!error->empty()) return false;
  // The outputs destroy no file read: an input, a reference, each other.
  FileSet files;
  for (const std::string& input : options.inputs) {
    files.Read(input, "the input " + input);
    if (scored) {
      const std::string reference = NamedPath(options.reference, input);
      files.Read(reference, "the reference " + reference);
    }
  }
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--report", &options.report}, {"--write-preset", &options.writePreset}};
  for (const auto& [flag, path] : outputs) {
    const std::string named = std::string(flag) + " " + *path;
    if (path->empty()) continue;
    if (const std::string other = files.Write(*path, named); !other.empty()) {
      *error = named + ": the same file as " + other;
      return false;
    }
  }
  return true;
}

// The preset file for the best setting.
std::string BestPreset(const std::vector<GridPoint>& grid, size_t inputs, const std::string& rank,
                       bool raw, const std::map<uint32_t, SidechainSettings>& conditioning,
                       const CutShort& cut) {
  const GridPoint& best = *Ranked(grid, rank).front();
  Preset values;
  values.common.threshold = best.threshold;
  if (raw) {
    values.common.sidechain = false;
  } else {
    values.common.startLevel = best.startLevel;
    // The conditioning each rate was swept with.
    for (const auto& [rate, detection] : conditioning) {
      values.byRate[rate].whiten = detection.whitening;
      values.byRate[rate].average = detection.average;
    }
  }
  values.common.minSilence = best.shaping.minSilence;
  values.common.minSpeech = best.shaping.minSpeech;
  values.common.pad = best.shaping.pad;
  char comment[256];
  std::snprintf(comment, sizeof comment,
                "vadhost preset, written by sweep: the best of %zu settings by pooled %s "
                "(%.3f) over %zu input%s",
                grid.size(), rank.c_str(), RankValue(best.pooled, rank), inputs,
                inputs == 1 ? "" : "s");
  return PresetText(values, comment + cut.Describe());
}

}  // namespace

int Sweep(const SweepOptions& options) {
  InstallInterruptHandlers();
  std::vector<std::string> problems = options.host.Problems();
  std::string error;
  if (!CheckSweepOptions(options, &error)) problems.push_back(error);
  for (const std::string& problem : problems)
    std::fprintf(stderr, "vadhost sweep: %s\n", problem.c_str());
  if (!problems.empty()) return ExitUsage;
  // Every output's temporary up front, so a bad path stops before the work.
  OutputFile report, preset;
  if ((!options.report.empty() && !report.Create(options.report, &error)) ||
      (!options.writePreset.empty() && !preset.Create(options.writePreset, &error))) {
    std::fprintf(stderr, "vadhost sweep: %s\n", error.c_str());
    return ExitUsage;
  }
  const std::unique_ptr<Module> module = OpenModule(options.host, &error);
  if (!module) {
    std::fprintf(stderr, "vadhost: %s\n", error.c_str());
    return ExitBadInput;
  }
  std::vector<GridPoint> grid = MakeGrid(options);
  std::vector<std::string> names;
  std::vector<JobProgress> progress(1);
  std::string header;
  std::map<uint32_t, SidechainSettings> conditioning;
  CutShort cut;
  bool ok = true;
  RunJobs(1, 1, !options.host.quiet, &progress, [&](size_t) {
    for (const std::string& input : options.inputs) {
      // After an interrupt the grid covers the inputs read so far.
      if (Interrupted()) {
        cut.notRun.push_back(InputName(input));
        continue;
      }
      names.push_back(InputName(input));
      ok = SweepFile(options, *module, input, &progress[0], &grid, &header, &conditioning, &cut,
                     &error);
      if (!ok) return;
    }
  });
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return ExitBadInput;
  }
  for (const std::string& name : cut.notRun)
    std::fprintf(stderr, "%s: not run: interrupted\n", name.c_str());
  if (!options.host.quiet) {
    std::fputs(header.c_str(), stdout);
    std::fputs(GridTable(grid, names, options).c_str(), stdout);
  }
  if (!options.writePreset.empty())
    preset.Write(BestPreset(grid, names.size(), options.rank, options.raw, conditioning, cut));
  if (!options.report.empty())
    report.Write(HasExtension(options.report, ".json") ? GridJson(grid, names, cut)
                                                       : GridCsv(grid, names));
  for (OutputFile* file : {&report, &preset}) {
    if (!file->Path().empty() && !file->Commit(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return ExitBadInput;
    }
  }
  // As run: inputs left unread fail the command, though the outputs stand.
  return cut.notRun.empty() ? 0 : ExitBadInput;
}

}  // namespace vadhost
