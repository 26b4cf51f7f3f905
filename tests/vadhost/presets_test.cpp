// Presets: the file form round-trips, an input takes the table of the
// nearest rate, every built-in parses, and malformed files name their line.
#include "tools/vadhost/core/presets.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vadhost_test {
namespace {

using vadhost::Preset;
using vadhost::PresetSetting;

// Preset text is parsed from memory under the made-up file name "p.toml", which the error messages
// then carry. The tests compare what At returns for a rate, which is the top-level values overlaid
// by one rate's table, and so cover parsing and the choice of table together. A parse error here
// fails the test but still returns the preset, so the checks after it run too.
Preset Parse(const std::string& text) {
  std::istringstream in(text);
  Preset preset;
  std::string error;
  EXPECT_TRUE(vadhost::ParsePreset(in, "p.toml", &preset, &error)) << error;
  return preset;
}

TEST(Presets, TheWrittenFileReadsBackTheSameSettingAtEveryRate) {
  Preset preset;
  preset.common.threshold = 2.75;
  preset.common.minSilence = 0.3;
  preset.common.minSpeech = 0.1;
  preset.common.pad = 1.0 / 3;  // needs all 17 digits
  // A rate's table holds only the keys that differ; the others come from common when At builds the
  // setting.
  preset.byRate[8000].threshold = 2;
  preset.byRate[44100].pad = 0.05;
  preset.byRate[16000].whiten = 2;
  preset.byRate[48000].average = 3;
  preset.byRate[8000].band = std::make_pair(150.5, 3400.0);
  const std::string text = vadhost::PresetText(preset, "from a sweep\nof two files");
  // Each line of the note needs its own "#": a bare "of two files" would be read as a setting and
  // refused for having no "=". The two comment lines take 15 characters each, and the 31st is the
  // first letter of the first key.
  EXPECT_EQ(text.substr(0, 31), "# from a sweep\n# of two files\nt");
  // 0.3 is written in its short form, not padded to the 17 digits that the pad of 1/3 needs.
  EXPECT_NE(text.find("min-silence = 0.3\n"), std::string::npos) << text;
  const Preset back = Parse(text);
  for (uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const PresetSetting a = preset.At(rate), b = back.At(rate);
    // The doubles are compared exactly, so a digit lost in writing would fail here.
    EXPECT_EQ(a.threshold, b.threshold);
    EXPECT_EQ(a.shaping.minSilence, b.shaping.minSilence);
    EXPECT_EQ(a.shaping.minSpeech, b.shaping.minSpeech);
    EXPECT_EQ(a.shaping.pad, b.shaping.pad);
    EXPECT_EQ(a.whiten, b.whiten);
    EXPECT_EQ(a.average, b.average);
    EXPECT_EQ(a.lowHz, b.lowHz);
    EXPECT_EQ(a.highHz, b.highHz);
  }
  // Fixed values as well, since the loop would not notice a key that At ignores on both sides.
  EXPECT_EQ(back.At(8000).lowHz, 150.5);
  EXPECT_EQ(back.At(16000).highHz, 4000);  // the side-chain's own band
  EXPECT_EQ(back.At(16000).whiten, 2);
  EXPECT_EQ(back.At(48000).average, 3);
}

TEST(Presets, AnInputTakesTheTableOfTheNearestRate) {
  const Preset preset = Parse(
      "threshold = 3   # everywhere else\npad = 0.1\n\n[8000]\nthreshold = 2\n"
      "[ 44100 ]\nthreshold = 3.5\nmin-silence = 0.5\n");
  // Nearest is by ratio, not by difference: 22050 is 2x from 44100 and 2.76x from 8000, so it
  // takes the 44100 table although 8000 is fewer Hz away.
  const struct {
    uint32_t rate;
    double threshold, minSilence;
  } cases[] = {
      {8000, 2, 0},      {11025, 2, 0},     {16000, 2, 0},  // 2x from 8000, 2.76x from 44100
      {22050, 3.5, 0.5}, {48000, 3.5, 0.5}, {96000, 3.5, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const PresetSetting setting = preset.At(c.rate);
    EXPECT_EQ(setting.threshold, c.threshold);
    // 0 for the rates that use the 8000 table: neither it nor the top level sets min-silence, and
    // nothing is borrowed from the 44100 table.
    EXPECT_EQ(setting.shaping.minSilence, c.minSilence);
    EXPECT_EQ(setting.shaping.pad, 0.1);  // from the top level
  }
  EXPECT_FALSE(Parse("").At(16000).threshold);  // the module's own ratio
  EXPECT_TRUE(Parse("").At(16000).sidechain);
  EXPECT_FALSE(Parse("sidechain = false\n").At(16000).sidechain);
  // With a single table every rate is nearest to it, and its value wins over the top level's.
  EXPECT_EQ(Parse("start-level = 21\n[8000]\nstart-level = 15\n").At(8000).startLevel, 15);
}

TEST(Presets, EveryBuiltinParsesAndUnknownNamesAreFiles) {
  const std::string help = vadhost::BuiltinPresetHelp();
  std::istringstream lines(help);
  std::string name;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // The first word of each help line is the preset's name.
    std::istringstream(line) >> name;
    Preset preset;
    EXPECT_TRUE(vadhost::BuiltinPreset(name, &preset)) << name;
    EXPECT_EQ(preset.name, name);
  }
  // Without a minimum, an empty help text would pass the loop with nothing checked.
  EXPECT_GE(count, 2);
  Preset preset;
  std::string error;
  EXPECT_FALSE(vadhost::LoadPreset("no-such-preset.toml", &preset, &error));
  EXPECT_EQ(error, "no-such-preset.toml: neither a built-in preset nor a file that can be read");
}

TEST(Presets, UseTheSidechainUnlessEveryRatesTableTurnsItOff) {
  // Once there are tables, an input takes one of them, so the top level counts only through what
  // they inherit. In the last row it leaves the side-chain on, but both tables turn it off and the
  // answer is false; in the row before, the 16000 table inherits it and the answer is true.
  const std::pair<const char*, bool> cases[] = {
      {"threshold = 2\n", true},
      {"sidechain = false\n", false},
      {"sidechain = false\n[8000]\nthreshold = 2\n", false},
      {"sidechain = false\n[8000]\nthreshold = 2\n[16000]\nsidechain = true\n", true},
      {"[8000]\nsidechain = false\n[16000]\nthreshold = 2\n", true},
      {"[8000]\nsidechain = false\n[16000]\nsidechain = false\n", false},
  };
  for (const auto& [text, uses] : cases) EXPECT_EQ(Parse(text).UsesSidechain(), uses) << text;
  Preset raw;
  ASSERT_TRUE(vadhost::BuiltinPreset("raw", &raw));
  EXPECT_FALSE(raw.UsesSidechain());
}

TEST(Presets, MalformedFilesNameTheLineAndWhatWasExpected) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"ratio = 3\n",
       "p.toml: line 1: unknown key \"ratio\" (expected threshold, min-silence, min-speech, pad, "
       "sidechain, start-level, whiten, average or band)"},
      {"\nthreshold 3\n", "p.toml: line 2: expected key = value"},
      {"threshold = three\n", "p.toml: line 1: expected a number for threshold, found \"three\""},
      {"pad = nan\n", "p.toml: line 1: expected a number for pad, found \"nan\""},
      {"threshold = 101\n", "p.toml: line 1: threshold must be from 0 to 100"},
      {"min-speech = -0.1\n", "p.toml: line 1: min-speech must be from 0 to 86400 seconds"},
      {"min-silence = 86401\n", "p.toml: line 1: min-silence must be from 0 to 86400 seconds"},
      {"[fast]\n",
       "p.toml: line 1: expected a table named by a sample rate in Hz, such as [16000]"},
      {"[16000\n",
       "p.toml: line 1: expected a table named by a sample rate in Hz, such as [16000]"},
      {"sidechain = 1\n", "p.toml: line 1: expected true or false for sidechain, found \"1\""},
      {"start-level = 61\n", "p.toml: line 1: start-level must be from -20 to 60 dB"},
      {"whiten = 1.5\n", "p.toml: line 1: whiten must be a whole number from 0 to 8"},
      {"whiten = 9\n", "p.toml: line 1: whiten must be a whole number from 0 to 8"},
      {"average = 0\n", "p.toml: line 1: average must be a whole number from 1 to 8"},
      {"band = 200, 4000\n",
       "p.toml: line 1: expected [LOW, HIGH] in Hz for band, such as [200, 4000], found "
       "\"200, 4000\""},
      {"band = [200]\n",
       "p.toml: line 1: expected [LOW, HIGH] in Hz for band, such as [200, 4000], found \"[200]\""},
      {"band = [4000, 200]\n",
       "p.toml: line 1: band must go from a low edge to a higher one, from 1 to 1000000 Hz"},
      {"band = [0, 4000]\n",
       "p.toml: line 1: band must go from a low edge to a higher one, from 1 to 1000000 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Preset preset;
    std::string error;
    EXPECT_FALSE(vadhost::ParsePreset(in, "p.toml", &preset, &error));
    // The whole message is compared, so a change to its wording, a range or the list of keys has
    // to be made in this table too.
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
}  // namespace vadhost_test
