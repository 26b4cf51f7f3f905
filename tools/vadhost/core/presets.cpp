/*
 * Turns preset text into settings for a sample rate, and back into text. LoadPreset takes a
 * built-in or a file, and both go through ParsePreset, which fills one common set of values and
 * one set per sample rate. Values are optional, so what a preset leaves out stays distinct from
 * what it sets. Preset::At then layers the defaults, the common values and the nearest rate's
 * table, while PresetText writes the same sets in the form the parser reads.
 */
#include "tools/vadhost/core/presets.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include "tools/vadhost/core/level_placement.h"
#include "tools/vadhost/core/whitening.h"

namespace vadhost {
namespace {

// Longer pauses or segments than a day are a typing error, not a setting.
constexpr double MaxSeconds = 86400;
constexpr double MaxThreshold = 100;  // the parameter's declared range

// `text` is written in the preset file format and parsed on each request, so a built-in is held to
// the same keys and ranges as a file.
struct BuiltinEntry {
  const char* name;
  const char* help;
  const char* text;
};

// Chosen on the tuning part of the corpus that scripts/corpus builds, with
// the side-chain at its start level of 18 dB, whitened or not as did better
// at each rate (speech: every scene but babble; clean: SNR 20 dB and more;
// noisy: 0-10 dB, babble included); the figures on its held-out part are in
// docs/finding-speech.md. speech's ratios are the best of those that keep a
// long pause a pause: just over the floor, a ratio finds speech in the
// background's own swings once the noise level has sunk to the floor, which
// takes longer than a short file lasts. Where two settings of clean or noisy
// tied, the one that did better through a pipe.
const BuiltinEntry Builtins[] = {
    {"speech", "the default: speech over any background but babble, at any level",
     "[8000]\nthreshold = 1.2\nmin-silence = 0.3\nmin-speech = 0.1\nwhiten = 2\n"
     "[16000]\nthreshold = 1.4\nmin-silence = 0.3\nmin-speech = 0.1\nwhiten = 2\n"
     "[44100]\nthreshold = 1.3\nmin-silence = 0.3\nmin-speech = 0.1\nwhiten = 2\naverage = 4\n"
     "[48000]\nthreshold = 1.4\nmin-silence = 0.3\nmin-speech = 0.1\nwhiten = 2\naverage = 4\n"},
    {"clean", "speech over a quiet background (SNR 20 dB or more)",
     "[8000]\nthreshold = 3.5\nmin-silence = 0.2\nmin-speech = 0.1\n"
     "[16000]\nthreshold = 4\nmin-silence = 0.3\nmin-speech = 0.1\n"
     "[44100]\nthreshold = 4\nmin-silence = 0.3\nmin-speech = 0.1\n"
     "[48000]\nthreshold = 4\nmin-silence = 0.3\nmin-speech = 0.2\n"},
    {"noisy", "speech in steady or babble noise, 0-10 dB SNR",
     "[8000]\nthreshold = 1.2\nmin-silence = 0.3\nmin-speech = 0.1\nwhiten = 2\n"
     "[16000]\nthreshold = 1.3\nmin-silence = 0.2\nmin-speech = 0.05\nwhiten = 2\n"
     "[44100]\nthreshold = 1.3\nmin-silence = 0.3\nmin-speech = 0.05\nwhiten = 2\naverage = 4\n"
     "[48000]\nthreshold = 1.2\nmin-silence = 0.2\nmin-speech = 0.2\nwhiten = 2\naverage = 4\n"},
    {"raw", "the module's own decisions on the input, unshaped: what the host application sees",
     "sidechain = false\n"},
};

// Also drops a trailing carriage return, which getline leaves on files with Windows line ends
// because LoadPreset opens them in binary mode.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The whole text must be the number, so "4dB" fails, and so do "inf", "nan" and values too large
// for a double. `*value` may be written even when the answer is false.
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

// Sets `key` in `values`; false with the reason.
bool SetValue(const std::string& key, double value, PresetValues* values, std::string* reason) {
  // Shared by the three durations; the slot is written only after the range check, so a refused
  // value leaves the earlier one in place.
  auto seconds = [&](std::optional<double>* slot) {
    if (value < 0 || value > MaxSeconds) {
      *reason = key + " must be from 0 to 86400 seconds";
      return false;
    }
    *slot = value;
    return true;
  };
  if (key == "threshold") {
    if (value < 0 || value > MaxThreshold) {
      *reason = "threshold must be from 0 to 100";
      return false;
    }
    values->threshold = value;
    return true;
  }
  if (key == "min-silence") return seconds(&values->minSilence);
  if (key == "min-speech") return seconds(&values->minSpeech);
  if (key == "pad") return seconds(&values->pad);
  if (key == "start-level") {
    if (value < MinStartLevel || value > MaxStartLevel) {
      *reason = "start-level must be from -20 to 60 dB";
      return false;
    }
    values->startLevel = value;
    return true;
  }
  if (key == "whiten") {
    // The comparison with floor refuses fractions such as 1.5, which the cast below would
    // otherwise cut to 1 without a word.
    if (value < 0 || value > MaxWhiteningOrder || value != std::floor(value)) {
      *reason = "whiten must be a whole number from 0 to " + std::to_string(MaxWhiteningOrder);
      return false;
    }
    values->whiten = static_cast<int>(value);
    return true;
  }
  if (key == "average") {
    if (value < 1 || value > MaxAverageFrames || value != std::floor(value)) {
      *reason = "average must be a whole number from 1 to " + std::to_string(MaxAverageFrames);
      return false;
    }
    values->average = static_cast<int>(value);
    return true;
  }
  *reason = "unknown key \"" + key +
            "\" (expected threshold, min-silence, min-speech, pad, sidechain, start-level, "
            "whiten, average or band)";
  return false;
}

// Copies only the values that are set, so calling it in order of rising priority lets each layer
// override the one before. An explicit `sidechain = false` is set and does override; an absent one
// does not.
void Overlay(const PresetValues& top, PresetSetting* setting) {
  if (top.threshold) setting->threshold = *top.threshold;
  if (top.minSilence) setting->shaping.minSilence = *top.minSilence;
  if (top.minSpeech) setting->shaping.minSpeech = *top.minSpeech;
  if (top.pad) setting->shaping.pad = *top.pad;
  if (top.sidechain) setting->sidechain = *top.sidechain;
  if (top.startLevel) setting->startLevel = *top.startLevel;
  if (top.whiten) setting->whiten = *top.whiten;
  if (top.average) setting->average = *top.average;
  if (top.band) std::tie(setting->lowHz, setting->highHz) = *top.band;
}

// The shortest form that reads back as the same double.
std::string Number(double value) {
  char text[32];
  // 17 significant digits are enough for any finite double to read back, so the loop ends in a
  // match. 1.2 already matches at 6 digits and prints as "1.2", since %g drops trailing zeros.
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// Unset values are left out instead of written as defaults, so they are still unset after reading
// the text back. A key added here also needs its counterpart in ParsePreset or SetValue, and in
// Overlay to take effect.
std::string ValuesText(const PresetValues& values) {
  std::string text;
  if (values.threshold) text += "threshold = " + Number(*values.threshold) + "\n";
  if (values.minSilence) text += "min-silence = " + Number(*values.minSilence) + "\n";
  if (values.minSpeech) text += "min-speech = " + Number(*values.minSpeech) + "\n";
  if (values.pad) text += "pad = " + Number(*values.pad) + "\n";
  if (values.sidechain)
    text += std::string("sidechain = ") + (*values.sidechain ? "true" : "false") + "\n";
  if (values.startLevel) text += "start-level = " + Number(*values.startLevel) + "\n";
  if (values.whiten) text += "whiten = " + std::to_string(*values.whiten) + "\n";
  if (values.average) text += "average = " + std::to_string(*values.average) + "\n";
  if (values.band)
    text += "band = [" + Number(values.band->first) + ", " + Number(values.band->second) + "]\n";
  return text;
}

}  // namespace

// Only one table is laid over the common values; nothing is interpolated between rates.
PresetSetting Preset::At(uint32_t sampleRate) const {
  PresetSetting setting;
  Overlay(common, &setting);
  const PresetValues* nearest = nullptr;
  double distance = 0;
  for (const auto& [rate, values] : byRate) {
    // Distance is measured as a ratio, not in Hz: 12000 lies 4000 Hz from both 8000 and 16000, but
    // the factor to 16000 is smaller (1.33 against 1.5), so that table is taken. On a tie the
    // table visited first stays.
    const double d = std::fabs(std::log(static_cast<double>(rate) / sampleRate));
    if (!nearest || d < distance) {
      nearest = &values;
      distance = d;
    }
  }
  if (nearest) Overlay(*nearest, &setting);
  return setting;
}

// True when At could give a setting with the side-chain at some rate. Once there are tables, At
// always applies one of them, so the common value counts only for tables that do not set their
// own.
bool Preset::UsesSidechain() const {
  const bool top = common.sidechain.value_or(true);
  if (byRate.empty()) return top;
  for (const auto& [rate, values] : byRate)
    if (values.sidechain.value_or(top)) return true;
  return false;
}

// Clears `*preset` first and fills it line by line, so after a failure it holds the lines read
// before the faulty one; use it only when the answer is true. The error names the source and the
// line, counted from 1.
bool ParsePreset(std::istream& in, const std::string& name, Preset* preset, std::string* error) {
  *preset = Preset();
  preset->name = name;
  // Keys before the first table belong to every rate. Each table header moves this pointer, and
  // the keys after it go there until the next header.
  PresetValues* section = &preset->common;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = name + ": line " + std::to_string(number) + ": ";
    // Everything from the first '#' on is a comment, also after a value; without one, find gives
    // npos and the whole line is kept.
    const std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    if (text.front() == '[') {
      double rate = 0;
      // A lone "[" fails the first test, so the substr after it never sees a text shorter than two
      // characters. The upper limit is the largest uint32_t, which keeps the cast below in range.
      if (text.back() != ']' || !ParseNumber(Trim(text.substr(1, text.size() - 2)), &rate) ||
          rate != std::floor(rate) || rate < 1 || rate > 4294967295.0) {
        *error = where + "expected a table named by a sample rate in Hz, such as [16000]";
        return false;
      }
      // A rate that appears twice continues the same table, and a repeated key takes its last
      // value.
      section = &preset->byRate[static_cast<uint32_t>(rate)];
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      *error = where + "expected key = value";
      return false;
    }
    const std::string key = Trim(text.substr(0, equals));
    const std::string value = Trim(text.substr(equals + 1));
    if (key == "band") {
      // [LOW, HIGH] in Hz, as the JSON segment list states it.
      const size_t comma = value.find(',');
      double low = 0, high = 0;
      // The order of the tests matters: brackets and comma are confirmed before the substr calls
      // count on them. For "[200, 4000]" the comma is at 4, so the parts are 3 characters from 1
      // and 5 from 5, the space trimmed. A second comma ends up in the high part, which then fails
      // as a number.
      if (value.size() < 2 || value.front() != '[' || value.back() != ']' ||
          comma == std::string::npos || !ParseNumber(Trim(value.substr(1, comma - 1)), &low) ||
          !ParseNumber(Trim(value.substr(comma + 1, value.size() - comma - 2)), &high)) {
        *error = where + "expected [LOW, HIGH] in Hz for band, such as [200, 4000], found \"" +
                 value + "\"";
        return false;
      }
      if (!(low >= 1 && low < high && high <= 1e6)) {
        *error = where + "band must go from a low edge to a higher one, from 1 to 1000000 Hz";
        return false;
      }
      section->band = std::make_pair(low, high);
      continue;
    }
    if (key == "sidechain") {
      if (value != "true" && value != "false") {
        *error = where + "expected true or false for sidechain, found \"" + value + "\"";
        return false;
      }
      section->sidechain = value == "true";
      continue;
    }
    double parsed = 0;
    // The number is checked before the key, so an unknown key with a word as its value is reported
    // as lacking a number, not as unknown.
    if (!ParseNumber(value, &parsed)) {
      *error = where + "expected a number for " + key + ", found \"" + value + "\"";
      return false;
    }
    std::string reason;
    if (!SetValue(key, parsed, section, &reason)) {
      *error = where + reason;
      return false;
    }
  }
  return true;
}

// The name must match exactly, case included. When none does, `*preset` is left untouched, so the
// caller can go on to try something else.
bool BuiltinPreset(const std::string& name, Preset* preset) {
  for (const BuiltinEntry& entry : Builtins) {
    if (name != entry.name) continue;
    std::string error;
    std::istringstream text(entry.text);
    return ParsePreset(text, entry.name, preset, &error);
  }
  return false;
}

std::string BuiltinPresetHelp() {
  std::string text;
  for (const BuiltinEntry& entry : Builtins) {
    char line[160];
    // Names are padded to eight columns so the descriptions line up; a line longer than the buffer
    // would be cut short, not overrun it.
    std::snprintf(line, sizeof line, "  %-8s %s\n", entry.name, entry.help);
    text += line;
  }
  return text;
}

// Built-in names win over files: a file called "speech" in the current directory is reached only
// by a path such as "./speech".
bool LoadPreset(const std::string& nameOrPath, Preset* preset, std::string* error) {
  if (BuiltinPreset(nameOrPath, preset)) return true;
  std::ifstream file(nameOrPath, std::ios::binary);
  if (!file) {
    *error = nameOrPath + ": neither a built-in preset nor a file that can be read";
    return false;
  }
  return ParsePreset(file, nameOrPath, preset, error);
}

std::string PresetText(const Preset& preset, const std::string& comment) {
  std::string text;
  size_t at = 0;
  while (at < comment.size()) {
    const size_t end = comment.find('\n', at);
    // On the last line `end` is npos, and the huge count that results makes substr take the rest.
    // Each line gets its own '#', so a comment of several lines cannot be read back as settings.
    text += "# " + comment.substr(at, end - at) + "\n";
    at = end == std::string::npos ? comment.size() : end + 1;
  }
  // The common values must come first: after a table header the parser would count them as part of
  // that table.
  text += ValuesText(preset.common);
  for (const auto& [rate, values] : preset.byRate)
    text += "\n[" + std::to_string(rate) + "]\n" + ValuesText(values);
  return text;
}

}  // namespace vadhost
