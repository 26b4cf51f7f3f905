// Each input is read once (twice for the side-chain's two-pass placement);
// each block of it goes to one effect per detection of the grid (a ratio,
// and a side-chain of its own for each start level, band, whitener order and
// average), and every shaping reuses that effect's decisions.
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

// One detecting effect of the grid on one input, on the input itself or on
// a side-chain of its own, and the runs of speech it decided.
struct Detector {
  GridDetection setting;
  std::unique_ptr<EffectStream> stream;
  std::unique_ptr<Sidechain> sidechain;
  std::unique_ptr<SegmentShaper> raw;  // no shaping: the decisions as runs
  std::vector<Segment> segments;
  std::string error;
};

// Runs step(i) for every detector, on up to `jobs` threads.
void ForEach(std::vector<Detector>* detectors, int jobs,
             const std::function<void(Detector&)>& step) {
  const size_t threads = std::min<size_t>(static_cast<size_t>(jobs), detectors->size());
  auto work = [&](size_t first) {
    for (size_t i = first; i < detectors->size(); i += threads) {
      Detector& detector = (*detectors)[i];
      if (detector.error.empty()) step(detector);
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& thread : pool) thread.join();
}

// More detecting effects than this per input are announced before the work.
constexpr size_t LargeGrid = 16;

// The sample frames read at a time: with threads, pieces big enough that
// starting them for each costs little, also on a loaded machine, where each
// start waits to be scheduled.
size_t SweepPiece(const SweepOptions& options, const WavFormat& format) {
  return (options.host.jobs > 1 ? 16 : 1) * PieceFrames(format);
}

// The default preset's whitener order and frames averaged at `rate`.
SidechainSettings Conditioning(uint32_t rate) {
  Preset preset;
  BuiltinPreset(DefaultPreset, &preset);
  SidechainSettings detection;
  detection.whitening = preset.At(rate).whiten;
  detection.average = preset.At(rate).average;
  return detection;
}

// One effect per detection of the grid, each up to Init; the side-chains
// measured over the whole input first when it can be read twice.
// `measured`: the sample frames that first pass read, or -1 without one.
bool StartDetectors(const SweepOptions& options, const Module& module, const std::string& input,
                    const WavFormat& format, std::vector<Detector>* detectors,
                    JobProgress* progress, int64_t* measured, std::string* error) {
  *measured = -1;
  const std::vector<GridDetection> settings = Detections(options);
  detectors->resize(settings.size());
  InputFile first;
  const bool live = input == "-" || !first.Open(input, error) || first.Remaining() < 0;
  error->clear();
  for (size_t i = 0; i < detectors->size(); ++i) {
    Detector& detector = (*detectors)[i];
    const GridDetection& d = detector.setting = settings[i];
    HostSettings host = options.host.Settings(format.encoding);
    host.setThreshold = true;
    host.threshold = d.threshold;
    detector.raw = std::make_unique<SegmentShaper>(Shaping{}, format.sampleRate);
    const auto sink = [&detector](const PinBlock& block) {
      ShapeBlock(block, detector.raw.get(), &detector.segments);
    };
    if (options.raw) {
      detector.stream = std::make_unique<EffectStream>(module, host, sink);
    } else {
      SidechainSettings detection = Conditioning(format.sampleRate);
      if (d.whiten >= 0) detection.whitening = d.whiten;
      if (d.average >= 1) detection.average = d.average;
      detection.lowHz = d.band.lowHz;
      detection.highHz = d.band.highHz;
      detection.placement.startDb = d.startLevel;
      detection.live = live;
      detector.sidechain =
          std::make_unique<Sidechain>(module, host, detection, format.sampleRate, sink);
    }
  }
  if (!options.raw && !live) {
    WavReader reader;
    if (!reader.Open(&first, InputName(input), error)) return false;
    // The first pass is half the work of a long file: the progress line
    // counts it, as a pass of its own where there is one input.
    if (reader.KnownFrames() >= 0) progress->total += static_cast<uint64_t>(reader.KnownFrames());
    if (options.inputs.size() == 1) progress->passes = 2;
    std::vector<double> mono;
    *measured = 0;
    while (true) {
      if (!ReadMono(&reader, options.host.channel, SweepPiece(options, reader.Format()), &mono,
                    error))
        return false;
      if (mono.empty()) break;
      ForEach(detectors, options.host.jobs,
              [&](Detector& detector) { detector.sidechain->Measure(mono.data(), mono.size()); });
      *measured += static_cast<int64_t>(mono.size());
      progress->done += mono.size();
    }
  }
  for (Detector& detector : *detectors) {
    if (!(detector.stream ? detector.stream->Start(error) : detector.sidechain->Start(error)))
      return false;
  }
  return true;
}

// Feeds the whole input, or its first `limit` sample frames (-1: no limit),
// to every detector; the input's length in `length`.
bool FeedDetectors(const SweepOptions& options, WavReader* reader, int64_t limit,
                   std::vector<Detector>* detectors, JobProgress* progress, int64_t* length,
                   std::string* error) {
  const size_t frames = SweepPiece(options, reader->Format());
  std::vector<double> mono;
  while (limit < 0 || *length < limit) {
    const size_t want =
        limit < 0 ? frames : static_cast<size_t>(std::min<int64_t>(frames, limit - *length));
    if (!ReadMono(reader, options.host.channel, want, &mono, error)) return false;
    if (mono.empty()) break;
    ForEach(detectors, options.host.jobs, [&](Detector& detector) {
      if (detector.stream) detector.stream->Feed(mono.data(), mono.size(), &detector.error);
      if (detector.sidechain) detector.sidechain->Feed(mono.data(), mono.size(), &detector.error);
    });
    *length += static_cast<int64_t>(mono.size());
    progress->done += mono.size();
  }
  ForEach(detectors, options.host.jobs, [&](Detector& detector) {
    if (detector.stream ? detector.stream->Finish(&detector.error)
                        : detector.sidechain->Finish(&detector.error))
      detector.raw->Finish(&detector.segments);
  });
  for (const Detector& detector : *detectors) {
    if (!detector.error.empty()) {
      *error = detector.error;
      return false;
    }
  }
  return true;
}

// The bands' high edges against the input's rate, as run --band; the
// default edge is left out of the filter where it is too high.
bool CheckBands(const SweepOptions& options, uint32_t rate, const std::string& name,
                std::string* error) {
  for (const Band& band : options.bands) {
    if (band.highHz <= rate / 2.0) continue;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: --bands %g-%g: the high edge %g Hz is above half the sample rate (%u Hz), "
                  "which the band cannot reach",
                  name.c_str(), band.lowHz, band.highHz, band.highHz, rate);
    *error = text;
    return false;
  }
  return true;
}

// "side-chain 200-4000 Hz, whitened (order 2), start 18 dB, two-pass
// placement", with "bands swept", "whitener swept", "average swept" or
// "start levels swept" for an axis of more than one value; `first` is one of
// the input's side-chains.
std::string SidechainText(const SweepOptions& options, const SidechainSettings& first) {
  char part[64];
  std::string text = "side-chain ";
  if (options.bands.size() > 1) {
    text += "bands swept";
  } else {
    std::snprintf(part, sizeof part, "%g-%g Hz", first.lowHz, first.highHz);
    text += part;
  }
  if (options.whiten.size() > 1) {
    text += ", whitener swept";
  } else if (first.whitening > 0) {
    text += ", whitened (order " + std::to_string(first.whitening) + ")";
  }
  if (options.average.size() > 1) {
    text += ", average swept";
  } else if (first.average > 1) {
    text += ", energy over " + std::to_string(first.average) + " frames";
  }
  if (options.startLevels.size() > 1) {
    text += ", start levels swept";
  } else {
    std::snprintf(part, sizeof part, ", start %g dB", first.placement.startDb);
    text += part;
  }
  return text + (first.live ? ", live placement" : ", two-pass placement");
}

// Reads one input once, feeding one effect per detector, and adds its figures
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
  if (!CheckBands(options, format.sampleRate, name, error)) return false;
  if (!options.raw) (*conditioning)[format.sampleRate] = Conditioning(format.sampleRate);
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

  std::vector<Detector> detectors;
  int64_t length = 0, measured;
  if (!StartDetectors(options, module, input, format, &detectors, progress, &measured, error))
    return false;
  // An interrupt in the first pass: the grid covers what it measured, so
  // that much is read whatever the interrupt says.
  int64_t limit = -1;
  if (measured >= 0 && Interrupted()) {
    source.ReadThroughInterrupt();
    limit = measured;
  }
  if (!FeedDetectors(options, &reader, limit, &detectors, progress, &length, error)) return false;
  if (!reader.Warning().empty()) *header += reader.Warning() + "\n";
  for (GridPoint& point : *grid) {
    size_t r = 0;
    while (!detectors[r].setting.Same(point.detection)) ++r;
    const std::vector<Segment> shaped =
        Reshape(detectors[r].segments, length, point.shaping, format.sampleRate);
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
                  SidechainText(options, detectors.front().sidechain->Settings()).c_str());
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
                                                  {"--bands", !options.bands.empty()},
                                                  {"--whiten", !options.whiten.empty()},
                                                  {"--average", !options.average.empty()}};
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
                       bool raw, bool bands,
                       const std::map<uint32_t, SidechainSettings>& conditioning,
                       const CutShort& cut) {
  const GridPoint& best = *Ranked(grid, rank).front();
  const GridDetection& d = best.detection;
  Preset values;
  values.common.threshold = d.threshold;
  if (raw) {
    values.common.sidechain = false;
  } else {
    values.common.startLevel = d.startLevel;
    if (bands) values.common.band = std::make_pair(d.band.lowHz, d.band.highHz);
    // What the grid left to the default preset, as each rate was swept with.
    if (d.whiten >= 0) values.common.whiten = d.whiten;
    if (d.average >= 1) values.common.average = d.average;
    for (const auto& [rate, detection] : conditioning) {
      if (d.whiten < 0) values.byRate[rate].whiten = detection.whitening;
      if (d.average < 1) values.byRate[rate].average = detection.average;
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
  // The bands against each file's rate, before any audio is read (a pipe's
  // is known only as it is swept); a file that does not open or parse is
  // reported when its turn comes.
  for (const std::string& input : options.inputs) {
    InputFile file;
    WavReader reader;
    if (options.bands.empty() || input == "-" || !file.Open(input, &error) ||
        !reader.Open(&file, InputName(input), &error) ||
        CheckBands(options, reader.Format().sampleRate, InputName(input), &error))
      continue;
    problems.push_back(error);
  }
  error.clear();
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
  // Each detecting effect is as much work as a run's detection: a large
  // grid says so before it starts.
  const size_t effects = Detections(options).size();
  if (effects > LargeGrid && !options.host.quiet)
    std::fprintf(stderr,
                 "vadhost sweep: %zu settings on %zu detecting effects per input (each as much "
                 "work as a run's), %d at a time (--jobs)\n",
                 grid.size(), effects, options.host.jobs);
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
    preset.Write(BestPreset(grid, names.size(), options.rank, options.raw, !options.bands.empty(),
                            conditioning, cut));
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
