// vadhost sweep: files at a grid of ratios and shapings, scored against
// reference labels when there are some, so a user can choose a setting on
// their own material. Each input is read once; each block of it goes to one
// effect per ratio, and every shaping reuses that effect's decisions.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/file_io.h"
#include "tools/vadhost/host_options.h"
#include "tools/vadhost/labels.h"
#include "tools/vadhost/presets.h"
#include "tools/vadhost/scoring.h"

namespace vadhost {
namespace {

struct SweepOptions {
  HostOptions host;
  std::vector<std::string> inputs;
  std::vector<double> thresholds;
  // Empty lists stand for 0.
  std::vector<double> minSilence, minSpeech, pad;
  std::string reference, rank = "f1", report, writePreset;
  int top = 10;
};

// One ratio on one input: its effect and the runs of speech it decided.
struct Ratio {
  std::unique_ptr<EffectStream> stream;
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

// The stored decisions of one ratio shaped by `shaping`: the same
// SegmentShaper that run feeds block by block, fed the same runs.
std::vector<Segment> Reshape(const std::vector<Segment>& raw, int64_t length,
                             const Shaping& shaping, uint32_t rate) {
  SegmentShaper shaper(shaping, rate);
  std::vector<Segment> shaped;
  int64_t at = 0;
  for (const Segment& s : raw) {
    shaper.Add(false, s.start - at, &shaped);
    shaper.Add(true, s.end - s.start, &shaped);
    at = s.end;
  }
  shaper.Add(false, length - at, &shaped);
  shaper.Finish(&shaped);
  return shaped;
}

// One setting of the grid and its figures, per file and pooled.
struct GridPoint {
  double threshold = 0;
  Shaping shaping;
  std::vector<ScoreCounts> files;
  ScoreCounts pooled;
};

std::vector<GridPoint> MakeGrid(const SweepOptions& options) {
  auto list = [](const std::vector<double>& values) {
    return values.empty() ? std::vector<double>{0} : values;
  };
  std::vector<GridPoint> grid;
  for (double threshold : options.thresholds)
    for (double silence : list(options.minSilence))
      for (double speech : list(options.minSpeech))
        for (double pad : list(options.pad)) {
          GridPoint point;
          point.threshold = threshold;
          point.shaping = {speech, silence, pad};
          grid.push_back(point);
        }
  return grid;
}

// Reads one input once, feeding one effect per ratio, and adds its figures
// at every grid point. Memory: the runs of speech, not the samples.
bool SweepFile(const SweepOptions& options, const Module& module, const std::string& input,
               JobProgress* progress, std::vector<GridPoint>* grid, std::string* header,
               std::string* error) {
  const std::string name = InputName(input);
  InputFile source;
  WavReader reader;
  if (!source.Open(input, error) || !reader.Open(&source, name, error)) return false;
  const WavFormat format = reader.Format();
  if (!CheckChannel(format, options.host.channel, name, error)) return false;
  std::vector<Segment> reference;
  std::vector<std::string> warnings;
  const double knownSeconds = reader.KnownFrames() >= 0
                                  ? static_cast<double>(reader.KnownFrames()) / format.sampleRate
                                  : -1;
  if (!options.reference.empty() &&
      !ReadReference(ReferencePath(options.reference, input), format.sampleRate, knownSeconds,
                     &reference, &warnings, error))
    return false;
  if (reader.KnownFrames() >= 0)
    progress->total += static_cast<uint64_t>(reader.KnownFrames()) + FrameSamples;

  std::vector<Ratio> ratios(options.thresholds.size());
  for (size_t i = 0; i < ratios.size(); ++i) {
    Ratio& ratio = ratios[i];
    HostSettings settings = options.host.Settings(format.encoding);
    settings.setThreshold = true;
    settings.threshold = options.thresholds[i];
    ratio.raw = std::make_unique<SegmentShaper>(Shaping{}, format.sampleRate);
    ratio.stream = std::make_unique<EffectStream>(
        module, settings,
        [&ratio](const PinBlock& block) { ShapeBlock(block, ratio.raw.get(), &ratio.segments); });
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
    if (ratio.stream->Finish(&ratio.error)) ratio.raw->Finish(&ratio.segments);
  });
  for (const Ratio& ratio : ratios) {
    if (!ratio.error.empty()) {
      *error = ratio.error;
      return false;
    }
  }
  for (GridPoint& point : *grid) {
    size_t r = 0;
    while (options.thresholds[r] != point.threshold) ++r;
    const std::vector<Segment> shaped =
        Reshape(ratios[r].segments, length, point.shaping, format.sampleRate);
    point.files.push_back(Score(reference, shaped, length, format.sampleRate));
    point.pooled += point.files.back();
  }
  char line[256];
  const HostSettings settings = options.host.Settings(format.encoding);
  std::snprintf(line, sizeof line, "%s: %u Hz, %.3f s, %s pins%s\n", name.c_str(),
                format.sampleRate, static_cast<double>(length) / format.sampleRate,
                PinTypeName(settings.pinType), settings.unscaled ? " --unscaled" : "");
  *header += line;
  for (const std::string& warning : warnings) *header += "warning: " + warning + "\n";
  return true;
}

// The figure the settings are ranked by; undefined ranks last.
double RankValue(const ScoreCounts& counts, const std::string& rank) {
  const std::optional<double> value = rank == "precision" ? counts.Precision()
                                      : rank == "recall"  ? counts.Recall()
                                                          : counts.F1();
  return value ? *value : -1;
}

std::string SettingColumns(const GridPoint& point) {
  char text[96];
  std::snprintf(text, sizeof text, "%9g %8g %8g %8g", point.threshold, point.shaping.minSilence,
                point.shaping.minSpeech, point.shaping.pad);
  return text;
}

std::string GridCsv(const std::vector<GridPoint>& grid, const std::vector<std::string>& names) {
  std::string text = "threshold,min_silence,min_speech,pad,file," + ScoreCsvNames() + "\n";
  for (const GridPoint& point : grid) {
    char setting[96];
    std::snprintf(setting, sizeof setting, "%g,%g,%g,%g,", point.threshold,
                  point.shaping.minSilence, point.shaping.minSpeech, point.shaping.pad);
    for (size_t f = 0; f < names.size(); ++f)
      text += setting + CsvField(names[f]) + "," + ScoreCsvValues(point.files[f]) + "\n";
    text += setting + std::string("pooled,") + ScoreCsvValues(point.pooled) + "\n";
  }
  return text;
}

std::string GridJson(const std::vector<GridPoint>& grid, const std::vector<std::string>& names) {
  std::string text = "{\n  \"files\": [";
  for (size_t f = 0; f < names.size(); ++f)
    text += std::string(f ? ", " : "") + JsonString(names[f]);
  text += "],\n  \"grid\": [";
  for (size_t g = 0; g < grid.size(); ++g) {
    const GridPoint& point = grid[g];
    char setting[256];  // four %.17g of up to 24 characters each fit
    std::snprintf(setting, sizeof setting,
                  "\n    {\"threshold\": %.17g, \"min_silence\": %.17g, \"min_speech\": %.17g, "
                  "\"pad\": %.17g,\n     \"pooled\": ",
                  point.threshold, point.shaping.minSilence, point.shaping.minSpeech,
                  point.shaping.pad);
    text += std::string(g ? "," : "") + setting + ScoreJsonObject(point.pooled, "     ") +
            ",\n     \"files\": [";
    for (size_t f = 0; f < point.files.size(); ++f)
      text += std::string(f ? ", " : "") + ScoreJsonObject(point.files[f], "     ");
    text += "]}";
  }
  return text + "\n  ]\n}\n";
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i])
      return false;
  }
  return true;
}

// Usage checks CLI11 cannot make, before any audio is read.
bool CheckSweepOptions(const SweepOptions& options, std::string* error) {
  const bool scored = !options.reference.empty();
  if (options.inputs.size() > 1 && scored &&
      options.reference.find("{name}") == std::string::npos) {
    *error = "--reference " + options.reference + ": several inputs need {name} in the path";
  } else if (!options.report.empty() && !EndsWithNoCase(options.report, ".json") &&
             !EndsWithNoCase(options.report, ".csv")) {
    *error = "--report " + options.report + ": the name must end in .json or .csv";
  } else if (!options.writePreset.empty() && !scored) {
    *error = "--write-preset needs --reference: the best setting is chosen by its figures";
  } else if (!options.writePreset.empty() && !EndsWithNoCase(options.writePreset, ".toml")) {
    *error = "--write-preset " + options.writePreset + ": the name must end in .toml";
  } else if (options.rank != "f1" && !scored) {
    *error = "--rank needs --reference";
  }
  return error->empty();
}

}  // namespace

void AddSweepCommand(CLI::App& app) {
  auto options = std::make_shared<SweepOptions>();
  CLI::App* command = app.add_subcommand(
      "sweep", "Run WAV files at several ratios and shapings; with --reference, rank the settings");
  command->add_option("inputs", options->inputs, "WAV files (- for standard input)")->required();
  command->add_option("--thresholds", options->thresholds, "Ratios to try, e.g. 1,2,4,8")
      ->required()
      ->delimiter(',')
      ->check(FiniteNumber(0, HUGE_VAL));
  command->add_option("--reference", options->reference,
                      "Reference labels (with {name} for several inputs): score every setting");
  command->add_option("--rank", options->rank, "Rank by pooled f1, recall or precision")
      ->check(CLI::IsMember({"f1", "recall", "precision"}))
      ->capture_default_str();
  command->add_option("--top", options->top, "Settings to print when ranking")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  command->add_option("--report", options->report,
                      "Write the whole grid, per file and pooled, to R.csv or R.json");
  command->add_option("--write-preset", options->writePreset,
                      "Write the best setting as a preset file P.toml for run --preset");
  AddHostOptions(command, &options->host);
  // Here the shaping options take lists: each is one axis of the grid.
  const CLI::Validator seconds = FiniteNumber(0, MaxShapingSeconds);
  const std::pair<const char*, std::vector<double>*> axes[] = {
      {"--min-silence", &options->minSilence},
      {"--min-speech", &options->minSpeech},
      {"--pad", &options->pad}};
  for (const auto& [flag, values] : axes) {
    const std::string help =
        command->get_option(flag)->get_description() + " (a list: e.g. 0,0.1,0.3)";
    command->remove_option(command->get_option(flag));
    command->add_option(flag, *values, help)->delimiter(',')->check(seconds);
  }
  command->footer(R"(
The grid is every combination of the lists --thresholds, --min-silence,
--min-speech and --pad (a list left out is 0). Each input is read once (a
pipe works), each ratio runs on an effect of its own, from Init on, as in
vadhost run (--jobs spreads the ratios over threads), and every shaping is
applied to that effect's stored decisions with the same shaping run uses,
so a grid point gives exactly the segments of run with that setting. A grid
of hundreds of settings costs about as much as its ratios. Memory holds the
decisions as runs of speech, not the samples.

Without --reference: the speech fraction and the number of segments per
setting, pooled over the inputs. With --reference: the settings ranked by
the pooled figure of --rank (seconds summed over all inputs, so one setting
for the whole collection), the best --top of them, and the per-input figures
of the best; --write-preset saves it. See vadhost score for the figures.
--quiet leaves out the progress bar; the table is always printed.)");
  command->callback([options] {
    std::vector<std::string> problems = options->host.Problems();
    std::string error;
    if (!CheckSweepOptions(*options, &error)) problems.push_back(error);
    for (const std::string& problem : problems)
      std::fprintf(stderr, "vadhost sweep: %s\n", problem.c_str());
    if (!problems.empty()) Exit(ExitUsage);
    // Every output's temporary up front, so a bad path stops before the work.
    OutputFile report, preset;
    if ((!options->report.empty() && !report.Create(options->report, &error)) ||
        (!options->writePreset.empty() && !preset.Create(options->writePreset, &error))) {
      std::fprintf(stderr, "vadhost sweep: %s\n", error.c_str());
      Exit(ExitUsage);
    }
    const std::unique_ptr<Module> module = OpenModule(options->host, &error);
    if (!module) {
      std::fprintf(stderr, "vadhost: %s\n", error.c_str());
      Exit(ExitBadInput);
    }
    std::vector<GridPoint> grid = MakeGrid(*options);
    std::vector<std::string> names;
    std::vector<JobProgress> progress(1);
    std::string header;
    bool ok = true;
    RunJobs(1, 1, !options->host.quiet, &progress, [&](size_t) {
      for (const std::string& input : options->inputs) {
        names.push_back(InputName(input));
        ok = SweepFile(*options, *module, input, &progress[0], &grid, &header, &error);
        if (!ok) return;
      }
    });
    if (!ok) {
      std::fprintf(stderr, "%s\n", error.c_str());
      Exit(ExitBadInput);
    }
    std::fputs(header.c_str(), stdout);
    const bool scored = !options->reference.empty();
    std::vector<const GridPoint*> order;
    for (const GridPoint& point : grid) order.push_back(&point);
    if (scored) {
      std::stable_sort(order.begin(), order.end(), [&](const GridPoint* a, const GridPoint* b) {
        return RankValue(a->pooled, options->rank) > RankValue(b->pooled, options->rank);
      });
      if (order.size() > static_cast<size_t>(options->top)) order.resize(options->top);
      std::printf("%zu settings, ranked by pooled %s over %zu input%s:\n", grid.size(),
                  options->rank.c_str(), names.size(), names.size() == 1 ? "" : "s");
      std::printf(
          "    ratio  min-sil   min-sp      pad   speech  segments  precision  recall      F1\n");
    } else {
      std::printf("    ratio  min-sil   min-sp      pad   speech  segments\n");
    }
    for (const GridPoint* point : order) {
      const ScoreCounts& c = point->pooled;
      std::string line = SettingColumns(*point);
      char figures[128];
      std::snprintf(figures, sizeof figures, " %7.1f%% %9lld",
                    c.length > 0 ? 100 * c.DetectedSpeech() / c.length : 0.0,
                    static_cast<long long>(c.detectedSegments));
      line += figures;
      if (scored) {
        auto shown = [](std::optional<double> v) { return v ? *v : -1.0; };
        std::snprintf(figures, sizeof figures, " %10.3f %7.3f %7.3f", shown(c.Precision()),
                      shown(c.Recall()), shown(c.F1()));
        line += figures;
      }
      std::puts(line.c_str());
    }
    if (scored) {
      const GridPoint& best = *order.front();
      std::printf("\nbest: --threshold %g --min-silence %g --min-speech %g --pad %g\n",
                  best.threshold, best.shaping.minSilence, best.shaping.minSpeech,
                  best.shaping.pad);
      std::vector<ScoreRow> rows;
      for (size_t f = 0; f < names.size(); ++f) rows.push_back({names[f], best.files[f]});
      std::fputs(ScoreTable(rows, best.pooled).c_str(), stdout);
      if (!options->writePreset.empty()) {
        Preset values;
        values.common.threshold = best.threshold;
        values.common.minSilence = best.shaping.minSilence;
        values.common.minSpeech = best.shaping.minSpeech;
        values.common.pad = best.shaping.pad;
        char comment[256];
        std::snprintf(comment, sizeof comment,
                      "vadhost preset, written by sweep: the best of %zu settings by pooled %s "
                      "(%.3f) over %zu input%s",
                      grid.size(), options->rank.c_str(), RankValue(best.pooled, options->rank),
                      names.size(), names.size() == 1 ? "" : "s");
        preset.Write(PresetText(values, comment));
      }
    }
    if (!options->report.empty())
      report.Write(EndsWithNoCase(options->report, ".json") ? GridJson(grid, names)
                                                            : GridCsv(grid, names));
    for (OutputFile* file : {&report, &preset}) {
      if (!file->Path().empty() && !file->Commit(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        Exit(ExitBadInput);
      }
    }
  });
}

}  // namespace vadhost
