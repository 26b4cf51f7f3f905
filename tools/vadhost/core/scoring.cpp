/*
 * Measures how far two segment lists agree and writes the result as a table, JSON or CSV. Score
 * clips both lists to the time line, walks them together in one forward pass and turns its integer
 * sums into seconds at the end. ScoreCounts holds sums, not ratios, so adding files up and then
 * dividing gives the pooled figures. Figures supplies names, order and values for both JSON and
 * CSV, while ScoreTable picks its own columns. An undefined ratio travels as an empty optional
 * until Number prints the caller's word for it.
 */
#include "tools/vadhost/core/scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vadhost/core/segment_list.h"

namespace vadhost {
namespace {

// Segments left empty are dropped, zero-length labels included, so they count neither as missed
// nor as false. With length 100, {-10, 20} becomes {0, 20}, {90, 130} becomes {90, 100}, and {100,
// 120} disappears.
std::vector<Segment> Clip(const std::vector<Segment>& segments, int64_t length) {
  std::vector<Segment> clipped;
  for (Segment s : segments) {
    s.start = std::max<int64_t>(s.start, 0);
    s.end = std::min(s.end, length);
    if (s.end > s.start) clipped.push_back(s);
  }
  return clipped;
}

// The end is exclusive: {0, 10} and {10, 20} share 0. For segments further apart the difference is
// negative, hence the floor at 0.
int64_t Overlap(const Segment& a, const Segment& b) {
  return std::max<int64_t>(0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

// `format` must hold one conversion for a double, which is why whole numbers also arrive as
// doubles and are printed with "%.0f".
std::string Number(const char* format, std::optional<double> value, const char* undefined) {
  if (!value) return undefined;
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

// An empty result keeps "nothing to divide by" apart from a true 0: precision without detections
// is undefined, while precision with wholly wrong detections is 0.
std::optional<double> Fraction(double part, double whole) {
  if (whole <= 0) return std::nullopt;
  return part / whole;
}

// `sum` is in seconds: 0.25 s over 5 matches gives 50 ms.
std::optional<double> MeanMs(double sum, int64_t count) {
  if (count == 0) return std::nullopt;
  return 1000.0 * sum / static_cast<double>(count);
}

// Every figure of one row, as (name, value) pairs in column order.
struct Figure {
  const char* name;
  std::optional<double> value;
  bool count;  // a whole number
};
// The entries and their order must not depend on the counts. ScoreCsvNames takes the names from an
// empty ScoreCounts, so leaving out an undefined figure would shift the values against the header.
std::vector<Figure> Figures(const ScoreCounts& c) {
  auto whole = [](int64_t n) { return std::optional<double>(static_cast<double>(n)); };
  return {{"precision", c.Precision(), false},
          {"recall", c.Recall(), false},
          {"f1", c.F1(), false},
          {"duration", c.length, false},
          {"reference_speech", c.ReferenceSpeech(), false},
          {"detected_speech", c.DetectedSpeech(), false},
          {"reference_fraction", Fraction(c.ReferenceSpeech(), c.length), false},
          {"detected_fraction", Fraction(c.DetectedSpeech(), c.length), false},
          {"reference_segments", whole(c.referenceSegments), true},
          {"detected_segments", whole(c.detectedSegments), true},
          {"missed_segments", whole(c.missedSegments), true},
          {"false_segments", whole(c.falseSegments), true},
          {"matched_segments", whole(c.matchedSegments), true},
          {"start_error_ms", MeanMs(c.startErrorSum, c.matchedSegments), false},
          {"end_error_ms", MeanMs(c.endErrorSum, c.matchedSegments), false}};
}

}  // namespace

// Quotes inside a quoted field are doubled: x,"y" becomes "x,""y""".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A sum added to ScoreCounts must be added here too, or the pooled row silently leaves it at its
// starting value.
ScoreCounts& ScoreCounts::operator+=(const ScoreCounts& other) {
  files += other.files;
  length += other.length;
  truePositive += other.truePositive;
  falsePositive += other.falsePositive;
  falseNegative += other.falseNegative;
  referenceSegments += other.referenceSegments;
  detectedSegments += other.detectedSegments;
  missedSegments += other.missedSegments;
  falseSegments += other.falseSegments;
  matchedSegments += other.matchedSegments;
  startErrorSum += other.startErrorSum;
  endErrorSum += other.endErrorSum;
  return *this;
}

std::optional<double> ScoreCounts::Precision() const {
  return Fraction(truePositive, DetectedSpeech());
}

std::optional<double> ScoreCounts::Recall() const {
  return Fraction(truePositive, ReferenceSpeech());
}

// Equals the harmonic mean of precision and recall, but stays defined (as 0) when just one side
// has speech. With 6 s true positive, 2 s false positive and 4 s false negative, precision is
// 0.75, recall 0.6 and F1 12/18 = 0.667.
std::optional<double> ScoreCounts::F1() const {
  return Fraction(2 * truePositive, 2 * truePositive + falsePositive + falseNegative);
}

// Example with reference {10, 30}, {50, 60} and detections {12, 18}, {22, 35}, {70, 80}: the first
// reference overlaps two detections by 6 and 8 units and is matched to the second, with start
// error 12 and end error 5. The second reference is missed and the third detection is false. True
// positive is 14, false positive 29 - 14 = 15, false negative 30 - 14 = 16.
ScoreCounts Score(const std::vector<Segment>& referenceIn, const std::vector<Segment>& detectedIn,
                  int64_t length, double unitsPerSecond) {
  const std::vector<Segment> reference = Clip(referenceIn, length);
  const std::vector<Segment> detected = Clip(detectedIn, length);
  ScoreCounts counts;
  counts.files = 1;
  counts.length = static_cast<double>(length) / unitsPerSecond;
  counts.referenceSegments = static_cast<int64_t>(reference.size());
  counts.detectedSegments = static_cast<int64_t>(detected.size());
  std::vector<bool> detectionOverlaps(detected.size(), false);
  // Summed as integers so that nothing is rounded until the conversion to seconds.
  int64_t truePositive = 0, startError = 0, endError = 0;
  size_t first = 0;  // the first detection that can still overlap a reference segment
  for (const Segment& ref : reference) {
    while (first < detected.size() && detected[first].end <= ref.start) ++first;
    const Segment* best = nullptr;
    int64_t bestOverlap = 0;
    // `first` stays put here because a long detection may reach the next reference segment too:
    // {0, 100} is matched to both {10, 20} and {30, 40}. Matches can therefore outnumber
    // detections.
    for (size_t i = first; i < detected.size() && detected[i].start < ref.end; ++i) {
      const int64_t overlap = Overlap(ref, detected[i]);
      truePositive += overlap;
      // No test is needed: the loop bounds, the sorted order and Clip's removal of empty segments
      // make this overlap at least 1.
      detectionOverlaps[i] = true;
      // Strictly greater, so the earlier detection wins a tie.
      if (overlap > bestOverlap) {
        bestOverlap = overlap;
        best = &detected[i];
      }
    }
    if (!best) {
      ++counts.missedSegments;
      continue;
    }
    ++counts.matchedSegments;
    // Absolute differences, so an early start and a late one do not cancel out.
    startError += std::llabs(best->start - ref.start);
    endError += std::llabs(best->end - ref.end);
  }
  counts.falseSegments = std::count(detectionOverlaps.begin(), detectionOverlaps.end(), false);
  const double seconds = 1.0 / unitsPerSecond;
  counts.truePositive = static_cast<double>(truePositive) * seconds;
  // Whatever speech the overlap does not explain is an error on its own side. This needs disjoint
  // lists, since overlapping segments would add the same time to truePositive twice.
  counts.falsePositive = static_cast<double>(SpeechSamples(detected) - truePositive) * seconds;
  counts.falseNegative = static_cast<double>(SpeechSamples(reference) - truePositive) * seconds;
  counts.startErrorSum = static_cast<double>(startError) * seconds;
  counts.endErrorSum = static_cast<double>(endError) * seconds;
  return counts;
}

std::string ScoreTable(const std::vector<ScoreRow>& files, const ScoreCounts& pooled) {
  std::string text =
      "precision  recall      F1  ref speech  det speech  ref seg  det seg  missed   false  "
      "start ms   end ms  file\n";
  // The field widths here must stay in step with the heading line above.
  auto row = [&](const ScoreCounts& c, const std::string& name) {
    char line[256];
    std::snprintf(line, sizeof line, "%9s %7s %7s %11s %11s %8lld %8lld %7lld %7lld %9s %8s  ",
                  Number("%.3f", c.Precision(), "n/a").c_str(),
                  Number("%.3f", c.Recall(), "n/a").c_str(), Number("%.3f", c.F1(), "n/a").c_str(),
                  Number("%.1f%%", Fraction(100 * c.ReferenceSpeech(), c.length), "n/a").c_str(),
                  Number("%.1f%%", Fraction(100 * c.DetectedSpeech(), c.length), "n/a").c_str(),
                  static_cast<long long>(c.referenceSegments),
                  static_cast<long long>(c.detectedSegments),
                  static_cast<long long>(c.missedSegments), static_cast<long long>(c.falseSegments),
                  Number("%.1f", MeanMs(c.startErrorSum, c.matchedSegments), "n/a").c_str(),
                  Number("%.1f", MeanMs(c.endErrorSum, c.matchedSegments), "n/a").c_str());
    // The name is appended outside the fixed buffer, so a long one is not cut off.
    text += line + name + "\n";
  };
  for (const ScoreRow& file : files) row(file.counts, file.name);
  // For a single file the pooled row would only repeat the file's own.
  if (files.size() != 1) {
    row(pooled, "pooled (" + std::to_string(pooled.files) + " files, " +
                    Number("%.1f", pooled.length, "0") + " s)");
  }
  for (const ScoreRow& file : files)
    if (!file.setting.empty())
      text += file.name + ": made with " + SettingText(file.setting) + "\n";
  const std::vector<std::string> differ = SettingsDiffer(files);
  if (!differ.empty()) {
    std::string keys;
    for (const std::string& key : differ) keys += (keys.empty() ? "" : ", ") + key;
    text +=
        "the files were made with different settings (" + keys + "): the pooled figures mix them\n";
  }
  return text;
}

// Comparing with the first setting is enough: if each equals it, they all equal one another. The
// linear search keeps the keys unique in the order they were found.
std::vector<std::string> SettingsDiffer(const std::vector<ScoreRow>& files) {
  std::vector<std::string> keys;
  const ScoreRow* first = nullptr;
  for (const ScoreRow& file : files) {
    if (file.setting.empty()) continue;
    if (!first) {
      first = &file;
      continue;
    }
    for (const std::string& key : SettingDifferences(first->setting, file.setting))
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

namespace {

// Decided once for the whole output, so that CSV rows have equal columns even when just some files
// carry a setting.
bool AnySetting(const std::vector<ScoreRow>& files) {
  for (const ScoreRow& file : files)
    if (!file.setting.empty()) return true;
  return false;
}

}  // namespace

std::string ScoreJson(const std::vector<ScoreRow>& files, const ScoreCounts& pooled) {
  std::string text = "{\n  \"files\": [";
  const bool settings = AnySetting(files);
  for (size_t i = 0; i < files.size(); ++i) {
    text += std::string(i ? "," : "") + "\n    {\"file\": " + JsonString(files[i].name);
    // The setting goes in as raw JSON, not as a quoted string, so it must be valid JSON text, as
    // ParseSegmentList stores it.
    if (settings)
      text += ", \"setting\": " + (files[i].setting.empty() ? "null" : files[i].setting);
    text += ", \"figures\": " + ScoreJsonObject(files[i].counts, "    ") + "}";
  }
  text += std::string(files.empty() ? "" : "\n  ") + "],\n";
  if (settings) {
    text += "  \"settings_differ\": [";
    const std::vector<std::string> differ = SettingsDiffer(files);
    for (size_t i = 0; i < differ.size(); ++i)
      text += std::string(i ? ", " : "") + JsonString(differ[i]);
    text += "],\n";
  }
  return text + "  \"pooled\": " + ScoreJsonObject(pooled, "  ") + "\n}\n";
}

std::string ScoreCsv(const std::vector<ScoreRow>& files, const ScoreCounts& pooled) {
  const bool settings = AnySetting(files);
  std::string text = "file," + ScoreCsvNames() + (settings ? ",setting\n" : "\n");
  // The setting's wording contains commas, so it needs CsvField. The pooled row passes none and
  // ends with an empty field.
  auto row = [&](const ScoreCounts& c, const std::string& name, const std::string& setting) {
    text += CsvField(name) + "," + ScoreCsvValues(c) +
            (settings ? "," + (setting.empty() ? "" : CsvField(SettingText(setting))) : "") + "\n";
  };
  for (const ScoreRow& file : files) row(file.counts, file.name, file.setting);
  row(pooled, "pooled", "");
  return text;
}

// `indent` is that of the line the object starts on; the entries go two spaces deeper.
std::string ScoreJsonObject(const ScoreCounts& counts, const std::string& indent) {
  std::string text = "{";
  bool first = true;
  for (const Figure& f : Figures(counts)) {
    text += std::string(first ? "" : ",") + "\n" + indent + "  \"" + f.name +
            "\": " + Number(f.count ? "%.0f" : "%.6f", f.value, "null");
    first = false;
  }
  return text + "\n" + indent + "}";
}

std::string ScoreCsvNames() {
  std::string text;
  for (const Figure& f : Figures(ScoreCounts()))
    text += std::string(text.empty() ? "" : ",") + f.name;
  return text;
}

std::string ScoreCsvValues(const ScoreCounts& counts) {
  std::string text;
  // An empty text cannot stand for "first" here: without detections precision prints as nothing,
  // and testing the text would drop the comma before recall and shift the columns.
  bool first = true;
  for (const Figure& f : Figures(counts)) {
    text += std::string(first ? "" : ",") + Number(f.count ? "%.0f" : "%.6f", f.value, "");
    first = false;
  }
  return text;
}

}  // namespace vadhost
