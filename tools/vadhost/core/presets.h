// Presets: a ratio and the segment shaping chosen together
// for a kind of material, built in by name or read from a file that
// sweep --write-preset wrote. The file is a small TOML document:
//
//   threshold = 2.5       # the decision ratio
//   min-silence = 0.3     # seconds, as the run options
//   min-speech = 0.1
//   pad = 0.05
//   sidechain = true      # decisions from the detection side-chain (false: raw)
//   start-level = 18      # the side-chain's starting noise level over the background, dB
//   whiten = 2            # the order of the side-chain's whitener (0: none)
//   average = 3           # frames whose mean energy the side-chain's detector hears
//   band = [200, 4000]    # the side-chain's voice band, Hz
//   [8000]                # values for inputs nearest to 8000 Hz
//   threshold = 2
//
// An input takes the table whose rate is nearest to its own (by the ratio
// of the two rates), and the top-level value for every key that table does
// not set; keys set nowhere keep the module's and run's defaults.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vadhost/core/segments.h"

namespace vadhost {

struct PresetValues {
  std::optional<double> threshold, minSilence, minSpeech, pad, startLevel;
  std::optional<bool> sidechain;
  std::optional<int> whiten, average;
  std::optional<std::pair<double, double>> band;  // low and high edge, Hz
};

// What a preset sets for one input.
struct PresetSetting {
  std::optional<double> threshold;  // none: the module's own ratio
  Shaping shaping;
  bool sidechain = true;
  double startLevel = 18;
  int whiten = 0;
  int average = 1;
  double lowHz = 200, highHz = 4000;
};

// The preset run uses without --preset.
constexpr const char* DefaultPreset = "speech";

struct Preset {
  std::string name;  // the built-in name or the file it came from
  PresetValues common;
  std::map<uint32_t, PresetValues> byRate;

  PresetSetting At(uint32_t sampleRate) const;
  // False when no rate's table uses the side-chain, as raw's.
  bool UsesSidechain() const;
};

// A built-in preset by name; false for an unknown name.
bool BuiltinPreset(const std::string& name, Preset* preset);
// "  NAME  what it is for" lines, for --help.
std::string BuiltinPresetHelp();

// Reads a preset file; errors name the file and line and what was expected.
bool ParsePreset(std::istream& in, const std::string& name, Preset* preset, std::string* error);
// A built-in name, or else a file.
bool LoadPreset(const std::string& nameOrPath, Preset* preset, std::string* error);

// The file form of `preset`, `comment` as its first lines (each prefixed #).
std::string PresetText(const Preset& preset, const std::string& comment);

}  // namespace vadhost
