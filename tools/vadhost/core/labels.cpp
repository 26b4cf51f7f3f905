/*
 * Reads reference labels and turns them into speech segments that can be compared with decisions.
 * The text is read whole, then taken either as a JSON segment list or line by line as a label
 * track or CSV, with the first line that is not blank settling which. Parsing stops at the first
 * bad line and names it. The labels stay in seconds and in file order until they are sorted,
 * rounded to the caller's units and merged; oddities found there become warnings, not errors.
 */
#include "tools/vadhost/core/labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/segment_list.h"

namespace vadhost {
namespace {

// The fields of one line: tab- or space-separated for a label track (the
// label text, the rest of the line, may hold spaces), comma-separated in CSV.
std::vector<std::string> Fields(const std::string& line, bool csv) {
  std::vector<std::string> fields;
  if (csv) {
    // Only the first two fields are wanted: "1.5, 2.0,0.5" gives "1.5" and "2.0". At least one
    // field always comes back, if only an empty one, and ParseLabels relies on that when it looks
    // at field 0 of the first line.
    for (size_t at = 0; fields.size() < 2;) {
      const size_t comma = line.find(',', at);
      std::string field = line.substr(at, comma - at);
      // Spaces around a field are the writer's layout, not part of it.
      field.erase(0, field.find_first_not_of(" \t"));
      // For a field of blanks the line above has already emptied it; npos + 1 then wraps to 0, and
      // erasing from 0 is harmless.
      field.erase(field.find_last_not_of(" \t") + 1);
      fields.push_back(field);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return fields;
  }
  size_t at = 0;
  while (fields.size() < 2 && at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    const size_t gap = line.find_first_of(" \t", at);
    fields.push_back(line.substr(at, gap - at));
    // Without a further gap, moving to the end of the line ends the loop; adding to npos would
    // wrap.
    at = gap == std::string::npos ? line.size() : gap;
  }
  return fields;
}

// Keeps error messages short: text beyond 40 bytes is cut and marked with "...".
std::string Quoted(const std::string& text) {
  const size_t shown = 40;
  return "\"" + (text.size() > shown ? text.substr(0, shown) + "..." : text) + "\"";
}

// A time in seconds: a whole field that strtod reads as a finite number.
bool ParseSeconds(const std::string& field, double* seconds) {
  // On an empty field strtod consumes nothing, which the end check below would take for a complete
  // match.
  if (field.empty()) return false;
  char* end = nullptr;
  *seconds = std::strtod(field.c_str(), &end);
  // The end check refuses "1.5x"; isfinite refuses "inf" and "nan", which strtod accepts.
  return end == field.c_str() + field.size() && std::isfinite(*seconds);
}

}  // namespace

bool ParseLabels(std::istream& whole, const std::string& name, std::vector<Label>* labels,
                 std::string* error, std::string* setting, double* duration) {
  // Outputs are reset first, so a caller's old labels, setting or duration do not outlive a failed
  // read.
  labels->clear();
  if (setting) setting->clear();
  if (duration) *duration = -1;
  // Whole, to tell a JSON segment list from a label track before parsing:
  // a label file is its labels, which are kept whole anyway.
  const std::string text((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  if (whole.bad()) {
    *error = name + ": read error";
    return false;
  }
  if (LooksLikeJson(text)) {
    std::string made;
    double seconds;
    if (!ParseSegmentList(text, name, labels, &made, &seconds, error)) return false;
    if (setting) *setting = made;
    if (duration) *duration = seconds;
    return true;
  }
  std::istringstream in(text);
  std::string line;
  bool csv = false;
  bool first = true;
  for (int number = 1; std::getline(in, line); ++number) {
    // Left in place, a UTF-8 byte order mark would make the first start time unreadable.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    // Files are opened in binary, so a CRLF ending leaves a '\r' that would make a last field such
    // as "2.0" fail to parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipped lines still advance `number`, so messages name the line as an editor shows it.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (first) {
      first = false;
      // CSV: commas and no tab (a label track's "1,5<TAB>2" is a decimal
      // comma), with a header line (as run --segments writes it, or a
      // spreadsheet's) or without one.
      csv = line.find(',') != std::string::npos && line.find('\t') == std::string::npos;
      double number;
      // "start,end,duration" is skipped as a header, while "0.5,1.2,0.7" goes on as data. Only CSV
      // gets this chance: a label track whose first line is not a time is an error. The `number`
      // here is a scratch value that hides the line counter.
      if (csv && !ParseSeconds(Fields(line, true)[0], &number)) continue;
    }
    if (line[0] == '\\') continue;  // Audacity's frequency range of the label above
    const std::string where = name + ": line " + std::to_string(number) + ": ";
    const std::vector<std::string> fields = Fields(line, csv);
    Label label;
    label.line = number;
    if (fields.empty() || !ParseSeconds(fields[0], &label.start)) {
      *error = where + "expected a start time in seconds, found " +
               Quoted(fields.empty() ? line : fields[0]);
      return false;
    }
    if (fields.size() < 2 || !ParseSeconds(fields[1], &label.end)) {
      *error = where + "expected an end time in seconds after the start" +
               (fields.size() < 2 ? std::string(csv ? " and a comma" : " and a tab")
                                  : ", found " + Quoted(fields[1]));
      return false;
    }
    if (label.start < 0 || label.end < 0) {
      *error = where + "negative time " + fields[label.start < 0 ? 0 : 1];
      return false;
    }
    if (label.start > label.end) {
      *error = where + "start " + fields[0] + " is after end " + fields[1];
      return false;
    }
    labels->push_back(label);
  }
  if (in.bad()) {
    *error = name + ": read error";
    return false;
  }
  return true;
}

bool ReadLabels(const std::string& path, std::vector<Label>* labels, std::string* error,
                std::string* setting, double* duration) {
  if (path == "-") return ParseLabels(std::cin, "stdin", labels, error, setting, duration);
  std::ifstream file(NativePath(path), std::ios::binary);
  if (!file) {
    *error = path + ": cannot open the reference";
    return false;
  }
  return ParseLabels(file, path, labels, error, setting, duration);
}

std::vector<Segment> LabelSegments(const std::vector<Label>& labels, double unitsPerSecond,
                                   const std::string& name, std::vector<std::string>* warnings) {
  std::vector<Label> sorted = labels;
  // Stable, so labels with the same start keep their file order and the warnings name lines
  // predictably.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Label& a, const Label& b) { return a.start < b.start; });
  std::vector<Segment> segments;
  double reach = -1;  // the latest end so far, in seconds
  int reachLine = 0;
  for (const Label& label : sorted) {
    // Strictly less, so labels that merely touch give no warning, although they are joined below.
    // At 1000 units per second, 0 to 1.0 and 1.0 to 2.0 become one segment, 0 to 2000, silently;
    // had the second started at 0.9, the result would be the same with a warning.
    if (label.start < reach) {
      warnings->push_back(name + ": line " + std::to_string(label.line) +
                          ": overlaps the label on line " + std::to_string(reachLine) +
                          "; both count as one segment");
    }
    if (label.end > reach) {
      reach = label.end;
      reachLine = label.line;
    }
    const Segment segment{std::llround(label.start * unitsPerSecond),
                          std::llround(label.end * unitsPerSecond)};
    // Tested after rounding, so a label too short to span a unit is dropped as well.
    if (segment.end <= segment.start) continue;  // a point label marks no speech
    if (!segments.empty() && segment.start <= segments.back().end) {
      // The maximum matters for a label that lies inside the one before it, which must not shorten
      // the segment.
      segments.back().end = std::max(segments.back().end, segment.end);
    } else {
      segments.push_back(segment);
    }
  }
  return segments;
}

bool ReadReference(const std::string& path, double unitsPerSecond, double lengthSeconds,
                   std::vector<Segment>* segments, std::vector<std::string>* warnings,
                   std::string* error, std::string* setting, double* duration) {
  std::vector<Label> labels;
  if (!ReadLabels(path, &labels, error, setting, duration)) return false;
  *segments = LabelSegments(labels, unitsPerSecond, InputName(path), warnings);
  for (const Label& label : labels) {
    // A negative length turns this check off. It only warns: the segments made above keep their
    // full length.
    if (lengthSeconds < 0 || label.end <= lengthSeconds) continue;
    char text[160];
    std::snprintf(text, sizeof text,
                  ": line %d: ends at %.6f s, after the end of the audio (%.6f s); the rest is "
                  "not scored",
                  label.line, label.end, lengthSeconds);
    warnings->push_back(InputName(path) + text);
    // One warning is enough, for the first such label in file order.
    break;
  }
  return true;
}

}  // namespace vadhost
