// Reference labels: the speech segments someone marked by hand (or that a
// corpus was built from), read from the two text forms vadhost itself
// writes: an Audacity label track ("start<TAB>end<TAB>text", any text),
// the CSV of --segments ("start,end,duration", with the header line run
// writes or another one, or none) and its JSON segment list.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "tools/vadhost/core/segments.h"

namespace vadhost {

// One label as written, in seconds, with the line it came from.
struct Label {
  double start = 0;
  double end = 0;
  int line = 0;
};

// Reads labels from `in`; `name` is the file name used in messages. Blank
// lines and Audacity's spectral-selection lines (starting with '\') are
// skipped. A line that does not parse, a negative or non-finite time and a
// start after its end are errors: "name: line N: what was expected".
// The JSON segment list run writes is read too (segment_list.h), and its
// setting goes to `setting` and its duration in seconds to `duration` when
// they are not null ("" and -1 for the other forms, which do not know it).
bool ParseLabels(std::istream& in, const std::string& name, std::vector<Label>* labels,
                 std::string* error, std::string* setting = nullptr, double* duration = nullptr);
// The same for a file; "-" reads standard input.
bool ReadLabels(const std::string& path, std::vector<Label>* labels, std::string* error,
                std::string* setting = nullptr, double* duration = nullptr);

// The speech the labels mark, as sorted, disjoint segments in units of
// 1/unitsPerSecond s (samples at the input's rate, or microseconds). Point
// labels (start == end) mark no speech. Labels that overlap are merged, with
// one warning per overlapping label naming its line.
std::vector<Segment> LabelSegments(const std::vector<Label>& labels, double unitsPerSecond,
                                   const std::string& name, std::vector<std::string>* warnings);

// Reads the reference at `path` as segments at `unitsPerSecond`; appends
// warnings (overlaps, and labels past `lengthSeconds` when that is >= 0).
bool ReadReference(const std::string& path, double unitsPerSecond, double lengthSeconds,
                   std::vector<Segment>* segments, std::vector<std::string>* warnings,
                   std::string* error, std::string* setting = nullptr, double* duration = nullptr);

}  // namespace vadhost
