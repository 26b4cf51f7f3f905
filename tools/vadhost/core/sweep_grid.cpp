/*
 * Spans the settings of a sweep, and ranks and prints their scores. Detections crosses the values
 * that change what the detector decides, and MakeGrid crosses those with the shaping values;
 * Reshape applies a shaping to segments already found, without detecting again. The caller fills
 * in each point's pooled and per-file scores before Ranked, GridTable, GridCsv or GridJson read
 * them. A point's files must be in the order of `names`, because the writers pair the two by
 * index.
 */
#include "tools/vadhost/core/sweep_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vadhost {

// Exact comparison of doubles works here because Detections copies the values from the options or
// the defaults and computes none. Points that differ in shaping alone have the same detection.
bool GridDetection::Same(const GridDetection& other) const {
  return threshold == other.threshold && startLevel == other.startLevel &&
         band.lowHz == other.band.lowHz && band.highHz == other.band.highHz &&
         whiten == other.whiten && average == other.average;
}

std::vector<GridDetection> Detections(const SweepOptions& options) {
  std::vector<GridDetection> detections;
  // Raw decisions use no side-chain, so the threshold is the one value varied; the other lists are
  // ignored even when given, and those fields keep their defaults.
  if (options.raw) {
    for (double threshold : options.thresholds) {
      GridDetection detection;
      detection.threshold = threshold;
      detections.push_back(detection);
    }
    return detections;
  }
  // An empty list would make its loop below run zero times and leave no detections, so it is
  // replaced by a single value: the side-chain's default, or -1 to leave the choice to the preset.
  const SidechainSettings defaults;
  const std::vector<double> starts = options.startLevels.empty()
                                         ? std::vector<double>{defaults.placement.startDb}
                                         : options.startLevels;
  const std::vector<Band> bands =
      options.bands.empty() ? std::vector<Band>{{defaults.lowHz, defaults.highHz}} : options.bands;
  const std::vector<int> whiten = options.whiten.empty() ? std::vector<int>{-1} : options.whiten;
  const std::vector<int> average = options.average.empty() ? std::vector<int>{-1} : options.average;
  // The last list varies fastest. Two thresholds and three bands, with the rest left out, give 2 x
  // 1 x 3 x 1 x 1 = 6 detections, the first three sharing a threshold.
  for (double threshold : options.thresholds)
    for (double start : starts)
      for (const Band& band : bands)
        for (int order : whiten)
          for (int frames : average) detections.push_back({threshold, start, band, order, frames});
  return detections;
}

std::vector<GridPoint> MakeGrid(const SweepOptions& options) {
  // A shaping list left out counts as the single value 0, so that its loop still runs once.
  auto list = [](const std::vector<double>& values) {
    return values.empty() ? std::vector<double>{0} : values;
  };
  std::vector<GridPoint> grid;
  // Detection is the outermost loop, so the points that share one stand next to each other. Two
  // detections, three silences and two pads make 12 points, in two runs of 6.
  for (const GridDetection& detection : Detections(options))
    for (double silence : list(options.minSilence))
      for (double speech : list(options.minSpeech))
        for (double pad : list(options.pad)) {
          GridPoint point;
          point.detection = detection;
          // Shaping takes speech before silence, the reverse of the loops; both are doubles, so a
          // swap would compile unnoticed.
          point.shaping = {speech, silence, pad};
          grid.push_back(point);
        }
  return grid;
}

// On failure `reason` is set and `band` is left as it was.
bool ParseBand(const std::string& text, Band* band, std::string* reason) {
  // The edges are positive, so the first '-' is the one between them.
  const size_t dash = text.find('-');
  double edges[2];
  // Without a dash the first part is the whole text and the second is empty, which the loop
  // refuses. A leading dash makes the first part empty, so "-5-100" is refused too.
  const std::string parts[2] = {text.substr(0, dash),
                                dash == std::string::npos ? "" : text.substr(dash + 1)};
  for (int i = 0; i < 2; ++i) {
    char* end = nullptr;
    // An empty part needs its own test: strtod stops at its end at once and returns 0, which would
    // look like a full parse. A number too large for a double comes back infinite and fails
    // isfinite.
    edges[i] = std::strtod(parts[i].c_str(), &end);
    // strtod also reads hexadecimal and "inf"; an edge here is a decimal number.
    if (parts[i].empty() || *end != '\0' || !std::isfinite(edges[i]) ||
        parts[i].find_first_of("xXnN") != std::string::npos) {
      *reason = text + " is not a band: expected LOW-HIGH in Hz, e.g. 200-4000";
      return false;
    }
  }
  // Testing the outer limits is enough, as the next test puts low under high and so both within
  // the range. "500-0.5" passes here and is refused there.
  if (edges[0] < 1 || edges[1] > 1e6) {
    *reason = text + ": the edges must be from 1 to 1000000 Hz";
    return false;
  }
  if (!(edges[0] < edges[1])) {
    *reason = text + ": the low edge must be below the high edge";
    return false;
  }
  *band = {edges[0], edges[1]};
  return true;
}

// Turns the segments into alternating runs of silence and speech for the shaper, so `raw` must be
// in order and without overlap. With [10, 20) and [25, 40) in a length of 50, the runs are 10 off,
// 10 on, 5 off, 15 on and 10 off, which add up to the length.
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
  // Hands out a segment that the shaper may still be holding back when the input ends.
  shaper.Finish(&shaped);
  return shaped;
}

double RankValue(const ScoreCounts& counts, const std::string& rank) {
  // A name other than "precision" or "recall" ranks by F1. A score that does not exist becomes -1,
  // which sorts it below a true score of 0.
  const std::optional<double> value = rank == "precision" ? counts.Precision()
                                      : rank == "recall"  ? counts.Recall()
                                                          : counts.F1();
  return value ? *value : -1;
}

// The pointers lead into `grid`, which must outlive them and not be resized. The sort is stable,
// so points with equal scores keep the grid's order and the result is repeatable.
std::vector<const GridPoint*> Ranked(const std::vector<GridPoint>& grid, const std::string& rank) {
  std::vector<const GridPoint*> order;
  for (const GridPoint& point : grid) order.push_back(&point);
  std::stable_sort(order.begin(), order.end(), [&](const GridPoint* a, const GridPoint* b) {
    return RankValue(a->pooled, rank) > RankValue(b->pooled, rank);
  });
  return order;
}

namespace {

// A whole number, or "-" for -1 (the default preset's at each input's rate).
std::string OrDash(int value) { return value < 0 ? "-" : std::to_string(value); }

std::string SettingColumns(const GridPoint& point, bool raw) {
  const GridDetection& d = point.detection;
  char text[128];
  // The column widths here and in PointLine match the heading in GridTable character for
  // character; change them together.
  std::snprintf(text, sizeof text, "%9g", d.threshold);
  std::string columns = text;
  if (!raw) {
    char band[64];
    std::snprintf(band, sizeof band, "%g-%g", d.band.lowHz, d.band.highHz);
    std::snprintf(text, sizeof text, " %8g %11s %7s %7s", d.startLevel, band,
                  OrDash(d.whiten).c_str(), OrDash(d.average).c_str());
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
  // A point with no input length shows 0% rather than dividing by zero.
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
    // `top` shortens a scored table alone; without a reference the points are all listed, in grid
    // order.
    if (order.size() > static_cast<size_t>(options.top)) order.resize(options.top);
    char line[256];
    std::snprintf(line, sizeof line, "%zu settings, ranked by pooled %s over %zu input%s:\n",
                  grid.size(), options.rank.c_str(), names.size(), names.size() == 1 ? "" : "s");
    text += line;
  } else {
    for (const GridPoint& point : grid) order.push_back(&point);
  }
  const bool raw = options.raw;
  text += std::string("    ratio") + (raw ? "" : "    start        band  whiten average") +
          "  min-sil   min-sp      pad   speech  segments" +
          (scored ? "  precision  recall      F1\n" : "\n");
  for (const GridPoint* point : order) text += PointLine(*point, scored, raw);
  if (scored) {
    // Needs a grid with at least one point and a `top` of at least 1, or there is no front to
    // read.
    const GridPoint& best = *order.front();
    const GridDetection& d = best.detection;
    std::string start = "--preset raw ";
    char option[96];
    if (!raw) {
      // The conditioning too, where it was not left to the preset.
      std::snprintf(option, sizeof option, "--start-level %g ", d.startLevel);
      // Replaces "--preset raw", which belongs to raw sweeps alone.
      start = option;
      if (!options.bands.empty()) {
        std::snprintf(option, sizeof option, "--band %g,%g ", d.band.lowHz, d.band.highHz);
        start += option;
      }
      // 0 is printed as well, since it means no whitener, while -1 means the preset's choice and
      // is left out of the command.
      if (d.whiten >= 0) start += "--whiten " + std::to_string(d.whiten) + " ";
      if (d.average >= 1) start += "--average " + std::to_string(d.average) + " ";
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "\nbest: %s--threshold %g --min-silence %g --min-speech %g --pad %g\n",
                  start.c_str(), d.threshold, best.shaping.minSilence, best.shaping.minSpeech,
                  best.shaping.pad);
    text += line;
    std::vector<ScoreRow> rows;
    for (size_t f = 0; f < names.size(); ++f) rows.push_back({names[f], best.files[f]});
    text += ScoreTable(rows, best.pooled);
  }
  return text;
}

std::string GridCsv(const std::vector<GridPoint>& grid, const std::vector<std::string>& names) {
  std::string text =
      "threshold,start_level,band_low,band_high,whiten,average,min_silence,"
      "min_speech,pad,file," +
      ScoreCsvNames() + "\n";
  // Empty where the grid did not set it: the band when raw, the whitener and
  // the average where the default preset's at each input's rate was used.
  auto whole = [](int value) { return value < 0 ? std::string() : std::to_string(value); };
  for (const GridPoint& point : grid) {
    const GridDetection& d = point.detection;
    char number[6][32];
    const double values[] = {d.threshold, d.startLevel, d.band.lowHz, d.band.highHz};
    for (int i = 0; i < 4; ++i) std::snprintf(number[i], sizeof number[i], "%g", values[i]);
    // A band in use has a high edge above 0, so 0 marks one that was not set.
    const bool banded = d.band.highHz > 0;
    const std::string setting = std::string(number[0]) + "," + number[1] + "," +
                                (banded ? number[2] : "") + "," + (banded ? number[3] : "") + "," +
                                whole(d.whiten) + "," + whole(d.average) + ",";
    char shaping[96];
    std::snprintf(shaping, sizeof shaping, "%g,%g,%g,", point.shaping.minSilence,
                  point.shaping.minSpeech, point.shaping.pad);
    // One row for each input, then a "pooled" row with the same settings, so a reader who sums the
    // file rows must leave that one out.
    for (size_t f = 0; f < names.size(); ++f)
      text += setting + shaping + CsvField(names[f]) + "," + ScoreCsvValues(point.files[f]) + "\n";
    text += setting + shaping + "pooled," + ScoreCsvValues(point.pooled) + "\n";
  }
  return text;
}

// Empty when nothing was cut short. Otherwise, for example, "interrupted: a.wav after 12.500 s, 2
// inputs not run", with either half left out when it does not apply.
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
    // When the sweep stopped between two inputs no file was cut, so both the file and its seconds
    // are null and just the inputs not run are listed.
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
    const GridDetection& d = point.detection;
    // The -1 of a value left to the preset is written as null, so a reader cannot take it for a
    // setting.
    auto whole = [](int value) { return value < 0 ? std::string("null") : std::to_string(value); };
    char band[64] = "null";
    if (d.band.highHz > 0)
      std::snprintf(band, sizeof band, "[%.17g, %.17g]", d.band.lowHz, d.band.highHz);
    char setting[512];  // six %.17g of up to 24 characters each fit
    // 17 significant digits bring a double back exactly when it is read again, unlike the shorter
    // %g of the table and the CSV.
    std::snprintf(setting, sizeof setting,
                  "\n    {\"threshold\": %.17g, \"start_level\": %.17g, \"band\": %s, "
                  "\"whiten\": %s, \"average\": %s,\n     \"min_silence\": %.17g, "
                  "\"min_speech\": %.17g, \"pad\": %.17g,\n     \"pooled\": ",
                  d.threshold, d.startLevel, band, whole(d.whiten).c_str(),
                  whole(d.average).c_str(), point.shaping.minSilence, point.shaping.minSpeech,
                  point.shaping.pad);
    text += std::string(g ? "," : "") + setting + ScoreJsonObject(point.pooled, "     ") +
            ",\n     \"files\": [";
    for (size_t f = 0; f < point.files.size(); ++f)
      text += std::string(f ? ", " : "") + ScoreJsonObject(point.files[f], "     ");
    text += "]}";
  }
  return text + "\n  ]\n}\n";
}

}  // namespace vadhost
