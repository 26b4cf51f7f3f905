/*
 * Reads a JSON segment list into labels, together with its duration and the setting it was made
 * with, and puts such settings into words or compares them. The setting travels between calls as
 * JSON text: ParseSegmentList dumps it, and SettingText and SettingDifferences parse it again.
 * Segment times are checked strictly, and one bad time rejects the list with a message naming its
 * segment. An unusable duration or an unfamiliar form of setting is tolerated.
 */
#include "tools/vadhost/core/segment_list.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vadhost {
namespace {

// Ordered: differences and the report keep the file's order of keys.
using json = nlohmann::ordered_json;

// `value` must be a number, since get<double> throws on other types; callers test that first. "%g"
// prints 4.0 as 4 and keeps six significant digits.
std::string Number(const json& value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value.get<double>());
  return text;
}

// The known form of a setting as words; false for any other form, which
// is then shown as it is.
bool Words(const json& s, std::string* text) {
  // Each key is tested with contains before it is read, because indexing a const object with a
  // missing key is undefined in this library.
  const char* numbers[] = {"ratio", "min_speech", "min_silence", "pad"};
  if (!s.is_object() || !s.contains("preset") || !s["preset"].is_string()) return false;
  for (const char* key : numbers)
    if (!s.contains(key) || !s[key].is_number()) return false;
  if (!s.contains("channel") || !(s["channel"].is_null() || s["channel"].is_number_integer()) ||
      !s.contains("sidechain"))
    return false;
  *text = "preset " + s["preset"].get<std::string>() + ", ratio " + Number(s["ratio"]) +
          ", min-speech " + Number(s["min_speech"]) + ", min-silence " + Number(s["min_silence"]) +
          ", pad " + Number(s["pad"]) + ", " +
          (s["channel"].is_null() ? std::string("all channels")
                                  : "channel " + std::to_string(s["channel"].get<int>()));
  // `*text` already holds the first half, so a false from here on leaves it partly written;
  // SettingText then discards it.
  const json& side = s["sidechain"];
  if (side.is_null()) {
    if (!s.contains("block") || !s["block"].is_number_integer()) return false;
    *text += ", raw decisions, block " + std::to_string(s["block"].get<int>());
    return true;
  }
  const char* sideNumbers[] = {"whiten", "average", "start_level"};
  if (!side.is_object() || !side.contains("band") || !side["band"].is_array() ||
      side["band"].size() != 2 || !side["band"][0].is_number() || !side["band"][1].is_number() ||
      !side.contains("placement") || !side["placement"].is_string())
    return false;
  for (const char* key : sideNumbers)
    if (!side.contains(key) || !side[key].is_number()) return false;
  *text += ", side-chain " + Number(side["band"][0]) + "-" + Number(side["band"][1]) +
           " Hz, whiten " + Number(side["whiten"]) + ", average " + Number(side["average"]) +
           ", start " + Number(side["start_level"]) + " dB, " +
           side["placement"].get<std::string>() + " placement";
  return true;
}

// Walks `a` in its key order, then adds the keys that `b` alone has. `prefix` carries the path
// with its closing dot: a ratio of 4 against 5 and a nested whiten of 1 against 2 give "ratio" and
// "sidechain.whiten". If one side-chain is null and the other an object, the result is the single
// key "sidechain".
void Differences(const json& a, const json& b, const std::string& prefix,
                 std::vector<std::string>* keys) {
  if (!a.is_object() || !b.is_object()) {
    // Without two objects there are no keys to compare, so a mismatch is reported as "setting" as
    // a whole.
    if (a != b) keys->push_back(prefix.empty() ? "setting" : prefix.substr(0, prefix.size() - 1));
    return;
  }
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (!b.contains(it.key())) {
      keys->push_back(prefix + it.key());
    } else if (it.value().is_object() && b[it.key()].is_object()) {
      Differences(it.value(), b[it.key()], prefix + it.key() + ".", keys);
    } else if (it.value() != b[it.key()]) {
      keys->push_back(prefix + it.key());
    }
  }
  for (auto it = b.begin(); it != b.end(); ++it)
    if (!a.contains(it.key())) keys->push_back(prefix + it.key());
}

}  // namespace

// Skips a UTF-8 byte order mark and white space, then looks for an opening brace. A top-level
// array or an empty text does not count as JSON here.
bool LooksLikeJson(const std::string& text) {
  const size_t first =
      text.find_first_not_of(" \t\r\n", text.compare(0, 3, "\xEF\xBB\xBF") ? 0 : 3);
  return first != std::string::npos && text[first] == '{';
}

bool ParseSegmentList(const std::string& text, const std::string& name, std::vector<Label>* labels,
                      std::string* setting, double* duration, std::string* error) {
  // The results are reset first, but a bad segment further on leaves the earlier labels in place,
  // so use them only after true. A duration of -1 means that none was stated.
  labels->clear();
  setting->clear();
  *duration = -1;
  const size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  json list;
  try {
    list = json::parse(text.begin() + static_cast<std::ptrdiff_t>(skip), text.end());
  } catch (const json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 5: why"
    const std::string what = e.what();
    // The parser counts bytes from 1 and starts after the mark, so the offset is turned into one
    // from the file's start: its byte 5 in a file with a mark is reported as 5 - 1 + 3 = 7. That
    // replaces the position in the library's message, of which only the reason is kept.
    const size_t why = what.find(": ");
    *error =
        name + ": byte " + std::to_string(e.byte > 0 ? e.byte - 1 + skip : skip) +
        ": not a JSON segment list: " + (why == std::string::npos ? what : what.substr(why + 2));
    return false;
  }
  if (!list.is_object() || !list.contains("segments") || !list["segments"].is_array()) {
    *error = name + ": expected a JSON object with a \"segments\" list, as run --segments writes";
    return false;
  }
  int number = 0;
  for (const json& segment : list["segments"]) {
    ++number;
    const std::string where = name + ": segment " + std::to_string(number) + ": ";
    Label label;
    // A JSON list has no line per label, so the segment's place in the list, from 1, stands in.
    label.line = number;
    double* times[] = {&label.start, &label.end};
    const char* keys[] = {"start", "end"};
    for (int i = 0; i < 2; ++i) {
      // The order of these tests matters: contains is meaningful for an object, and get<double>
      // needs a number.
      if (!segment.is_object() || !segment.contains(keys[i]) || !segment[keys[i]].is_number() ||
          !std::isfinite(segment[keys[i]].get<double>())) {
        *error = where + "expected \"" + keys[i] + "\", a time in seconds";
        return false;
      }
      *times[i] = segment[keys[i]].get<double>();
    }
    if (label.start < 0 || label.end < 0) {
      *error = where + "negative time";
      return false;
    }
    // Equal times pass. Neither the order of the segments nor overlaps between them are checked
    // here.
    if (label.start > label.end) {
      *error =
          where + "start " + Number(segment["start"]) + " is after end " + Number(segment["end"]);
      return false;
    }
    labels->push_back(label);
  }
  // dump() without arguments writes compact text on one line, in the file's key order. A null
  // setting counts as none.
  if (list.contains("setting") && !list["setting"].is_null()) *setting = list["setting"].dump();
  if (list.contains("duration") && list["duration"].is_number() &&
      std::isfinite(list["duration"].get<double>()) && list["duration"].get<double>() >= 0)
    *duration = list["duration"].get<double>();
  return true;
}

std::string SettingText(const std::string& setting) {
  // With exceptions switched off, text that is not JSON gives a discarded value; Words refuses it,
  // and the text is returned as it came.
  const json parsed = json::parse(setting, nullptr, false);
  std::string text;
  return Words(parsed, &text) ? text : setting;
}

std::vector<std::string> SettingDifferences(const std::string& a, const std::string& b) {
  std::vector<std::string> keys;
  Differences(json::parse(a, nullptr, false), json::parse(b, nullptr, false), "", &keys);
  return keys;
}

}  // namespace vadhost
