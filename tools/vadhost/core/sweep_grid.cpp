#include "tools/vadhost/core/sweep_grid.h"

#include <algorithm>
#include <cstdio>

namespace vadhost {

std::vector<double> StartLevels(const SweepOptions& options) {
  if (options.raw) return {0};
  return options.startLevels.empty() ? std::vector<double>{Placement().startDb}
                                     : options.startLevels;
}

std::vector<GridPoint> MakeGrid(const SweepOptions& options) {
  auto list = [](const std::vector<double>& values) {
    return values.empty() ? std::vector<double>{0} : values;
  };
  std::vector<GridPoint> grid;
  for (double threshold : options.thresholds)
    for (double start : StartLevels(options))
      for (double silence : list(options.minSilence))
        for (double speech : list(options.minSpeech))
          for (double pad : list(options.pad)) {
            GridPoint point;
            point.threshold = threshold;
            point.startLevel = start;
            point.shaping = {speech, silence, pad};
            grid.push_back(point);
          }
  return grid;
}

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

double RankValue(const ScoreCounts& counts, const std::string& rank) {
  const std::optional<double> value = rank == "precision" ? counts.Precision()
                                      : rank == "recall"  ? counts.Recall()
                                                          : counts.F1();
  return value ? *value : -1;
}

std::vector<const GridPoint*> Ranked(const std::vector<GridPoint>& grid, const std::string& rank) {
  std::vector<const GridPoint*> order;
  for (const GridPoint& point : grid) order.push_back(&point);
  std::stable_sort(order.begin(), order.end(), [&](const GridPoint* a, const GridPoint* b) {
    return RankValue(a->pooled, rank) > RankValue(b->pooled, rank);
  });
  return order;
}

namespace {

std::string SettingColumns(const GridPoint& point, bool raw) {
  char text[96];
  std::snprintf(text, sizeof text, "%9g", point.threshold);
  std::string columns = text;
  if (!raw) {
    std::snprintf(text, sizeof text, " %8g", point.startLevel);
    columns += text;
  }
  std::snprintf(text, sizeof text, " %8g %8g %8g", point.shaping.minSilence,
                point.shaping.minSpeech, point.shaping.pad);
  return columns + text;
}

std::string PointLine(const GridPoint& point, bool scored, bool raw) {
  const ScoreCounts& c = point.pooled;
  std::string line = SettingColumns(point, raw);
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
  return line + "\n";
}

}  // namespace

std::string GridTable(const std::vector<GridPoint>& grid, const std::vector<std::string>& names,
                      const SweepOptions& options) {
  const bool scored = !options.reference.empty();
  std::string text;
  std::vector<const GridPoint*> order;
  if (scored) {
    order = Ranked(grid, options.rank);
    if (order.size() > static_cast<size_t>(options.top)) order.resize(options.top);
    char line[256];
    std::snprintf(line, sizeof line, "%zu settings, ranked by pooled %s over %zu input%s:\n",
                  grid.size(), options.rank.c_str(), names.size(), names.size() == 1 ? "" : "s");
    text += line;
  } else {
    for (const GridPoint& point : grid) order.push_back(&point);
  }
  const bool raw = options.raw;
  text += std::string("    ratio") + (raw ? "" : "    start") +
          "  min-sil   min-sp      pad   speech  segments" +
          (scored ? "  precision  recall      F1\n" : "\n");
  for (const GridPoint* point : order) text += PointLine(*point, scored, raw);
  if (scored) {
    const GridPoint& best = *order.front();
    char line[256];
    char start[96] = "--preset raw ";
    if (!raw) {
      // The conditioning too, where it was not left to the preset.
      int at = std::snprintf(start, sizeof start, "--start-level %g ", best.startLevel);
      if (options.whiten >= 0)
        at += std::snprintf(start + at, sizeof start - static_cast<size_t>(at), "--whiten %d ",
                            options.whiten);
      if (options.average >= 1)
        std::snprintf(start + at, sizeof start - static_cast<size_t>(at), "--average %d ",
                      options.average);
    }
    std::snprintf(
        line, sizeof line, "\nbest: %s--threshold %g --min-silence %g --min-speech %g --pad %g\n",
        start, best.threshold, best.shaping.minSilence, best.shaping.minSpeech, best.shaping.pad);
    text += line;
    std::vector<ScoreRow> rows;
    for (size_t f = 0; f < names.size(); ++f) rows.push_back({names[f], best.files[f]});
    text += ScoreTable(rows, best.pooled);
  }
  return text;
}

std::string GridCsv(const std::vector<GridPoint>& grid, const std::vector<std::string>& names) {
  std::string text =
      "threshold,start_level,min_silence,min_speech,pad,file," + ScoreCsvNames() + "\n";
  for (const GridPoint& point : grid) {
    char setting[128];
    std::snprintf(setting, sizeof setting, "%g,%g,%g,%g,%g,", point.threshold, point.startLevel,
                  point.shaping.minSilence, point.shaping.minSpeech, point.shaping.pad);
    for (size_t f = 0; f < names.size(); ++f)
      text += setting + CsvField(names[f]) + "," + ScoreCsvValues(point.files[f]) + "\n";
    text += setting + std::string("pooled,") + ScoreCsvValues(point.pooled) + "\n";
  }
  return text;
}

std::string CutShort::Describe() const {
  if (file.empty() && notRun.empty()) return "";
  std::string text = "\ninterrupted:";
  if (!file.empty()) {
    char after[64];
    std::snprintf(after, sizeof after, " after %.3f s", seconds);
    text += " " + file + after;
  }
  if (!notRun.empty())
    text += (file.empty() ? " " : ", ") + std::to_string(notRun.size()) + " input" +
            (notRun.size() == 1 ? "" : "s") + " not run";
  return text;
}

std::string GridJson(const std::vector<GridPoint>& grid, const std::vector<std::string>& names,
                     const CutShort& cut) {
  std::string text = "{\n  \"files\": [";
  for (size_t f = 0; f < names.size(); ++f)
    text += std::string(f ? ", " : "") + JsonString(names[f]);
  text += "],\n  \"interrupted\": ";
  if (cut.file.empty() && cut.notRun.empty()) {
    text += "null";
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", cut.seconds);
    text += "{\"file\": " + (cut.file.empty() ? std::string("null") : JsonString(cut.file)) +
            ", \"seconds\": " + (cut.file.empty() ? std::string("null") : seconds) +
            ", \"not_run\": [";
    for (size_t f = 0; f < cut.notRun.size(); ++f)
      text += std::string(f ? ", " : "") + JsonString(cut.notRun[f]);
    text += "]}";
  }
  text += ",\n  \"grid\": [";
  for (size_t g = 0; g < grid.size(); ++g) {
    const GridPoint& point = grid[g];
    char setting[320];  // five %.17g of up to 24 characters each fit
    std::snprintf(setting, sizeof setting,
                  "\n    {\"threshold\": %.17g, \"start_level\": %.17g, \"min_silence\": %.17g, "
                  "\"min_speech\": %.17g, \"pad\": %.17g,\n     \"pooled\": ",
                  point.threshold, point.startLevel, point.shaping.minSilence,
                  point.shaping.minSpeech, point.shaping.pad);
    text += std::string(g ? "," : "") + setting + ScoreJsonObject(point.pooled, "     ") +
            ",\n     \"files\": [";
    for (size_t f = 0; f < point.files.size(); ++f)
      text += std::string(f ? ", " : "") + ScoreJsonObject(point.files[f], "     ");
    text += "]}";
  }
  return text + "\n  ]\n}\n";
}

}  // namespace vadhost
