// How well detected speech segments match reference segments: per-sample
// precision, recall and F1, the speech fraction of both, and segment-level
// counts (references missed entirely, detections with no reference under
// them, boundary error of matched pairs). Shared by score, run --reference
// and sweep --reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vadhost/core/segments.h"

namespace vadhost {

// Sums over one file or many; times in seconds, so files at different rates
// pool into one figure.
struct ScoreCounts {
  int files = 0;
  double length = 0;  // the time line scored
  double truePositive = 0, falsePositive = 0, falseNegative = 0;
  int64_t referenceSegments = 0, detectedSegments = 0;
  int64_t missedSegments = 0;  // reference segments that no detection overlaps
  int64_t falseSegments = 0;   // detections that overlap no reference segment
  // A reference segment is matched to the detection that overlaps it most;
  // these sum |detected - reference| of the starts and of the ends.
  int64_t matchedSegments = 0;
  double startErrorSum = 0, endErrorSum = 0;

  ScoreCounts& operator+=(const ScoreCounts& other);
  double ReferenceSpeech() const { return truePositive + falseNegative; }
  double DetectedSpeech() const { return truePositive + falsePositive; }
  // Empty when undefined: precision without detections, recall without
  // reference speech, F1 when neither has any.
  std::optional<double> Precision() const;
  std::optional<double> Recall() const;
  std::optional<double> F1() const;
};

// `reference` and `detected` are sorted, disjoint segments in units of
// 1/unitsPerSecond s on a time line of `length` units; both are clipped to it.
ScoreCounts Score(const std::vector<Segment>& reference, const std::vector<Segment>& detected,
                  int64_t length, double unitsPerSecond);

struct ScoreRow {
  std::string name;
  ScoreCounts counts;
  // How the detected segments were made, as compact JSON, when they came
  // from a JSON segment list (segment_list.h); else "".
  std::string setting = "";
};

// An aligned table, one row per file and a closing "pooled" row (pooled
// sums the seconds and the counts, so long files weigh more). Files that
// carry a setting get a line each under it, and a last line names what
// differs when their settings are not all the same.
std::string ScoreTable(const std::vector<ScoreRow>& files, const ScoreCounts& pooled);
// The keys in which the files' settings differ from the first one's (files
// without a setting left out): "ratio", "sidechain.whiten", ...
std::vector<std::string> SettingsDiffer(const std::vector<ScoreRow>& files);
// The same figures for machines; undefined figures are null / empty. With a
// setting anywhere, each file's (JSON: "setting", null for none, and
// "settings_differ"; CSV: a last column "setting").
std::string ScoreJson(const std::vector<ScoreRow>& files, const ScoreCounts& pooled);
std::string ScoreCsv(const std::vector<ScoreRow>& files, const ScoreCounts& pooled);
// The pieces of those, for tables with more columns: the figures' names
// joined by commas ("precision,recall,..."), one row's values the same way,
// and one row as a JSON object.
std::string ScoreCsvNames();
std::string ScoreCsvValues(const ScoreCounts& counts);
std::string ScoreJsonObject(const ScoreCounts& counts, const std::string& indent);
// `text` as one CSV field, quoted where it needs to be.
std::string CsvField(const std::string& text);

}  // namespace vadhost
