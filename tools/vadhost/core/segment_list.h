// The JSON segment list that run --segments writes (segments.h), read back
// as labels, with the setting that made its segments, so that score can say
// how each file it scores was made. The setting travels as compact JSON
// text: nothing outside segment_list.cpp needs to know how JSON is parsed.
#pragma once

#include <string>
#include <vector>

#include "tools/vadhost/core/labels.h"

namespace vadhost {

// Whether `text` is JSON rather than a label track or CSV: its first
// character that is not blank (after a byte-order mark) is '{'.
bool LooksLikeJson(const std::string& text);

// Reads a JSON segment list: its segments' "start" and "end" as labels
// (numbered 1, 2, ... in `line`), and its "setting" object as compact JSON
// in `setting` ("" when it has none), and its "duration" in `duration` (-1
// when it has none). Errors name the file and the byte or the segment, and
// what was expected, as the label reader's do.
bool ParseSegmentList(const std::string& text, const std::string& name, std::vector<Label>* labels,
                      std::string* setting, double* duration, std::string* error);

// "preset speech, ratio 1.3, min-speech 0.1, min-silence 0.3, pad 0, all
// channels, side-chain 200-4000 Hz, whiten 2, average 1, start 18 dB,
// two-pass placement", or "preset raw, ..., raw decisions, block 512"; a
// setting of another form as its JSON.
std::string SettingText(const std::string& setting);

// The keys whose values differ between two settings, nested ones as
// "sidechain.whiten", in the order of `a` and then of the keys only `b` has.
std::vector<std::string> SettingDifferences(const std::string& a, const std::string& b);

}  // namespace vadhost
