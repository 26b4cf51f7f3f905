// Finding speech end to end: sweep's grid points are the segments of run
// with the same setting, presets round-trip through sweep and run, and run
// and sweep score against references.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

namespace fs = std::filesystem;

// A std::string rather than a literal, so that the command lines below can be joined with + around
// it.
const std::string Example = VADHOST_EXAMPLE;

// A hand-made reference for the example's three phrases.
constexpr const char* ExampleReference = "0.8\t2.4\tone\n3.2\t4.45\ttwo\n4.8\t5.95\tthree\n";

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Splits at every comma with no notion of quotes, so it suits only cells without commas. An empty
// cell between commas is kept as "", but one after the last comma is lost: "a,,b" gives three
// fields, "a," gives one.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// CSV rows by the value of column `key`, each row as column name -> value.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // The header gives the keys of every row. Empty text gives no names and no rows, so callers that
  // need a row must check for one.
  std::getline(in, line);
  const std::vector<std::string> names = Split(line);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> values = Split(line);
    std::map<std::string, std::string> row;
    // A row shorter than the header leaves its last columns out of the map instead of setting them
    // to "". Looking one up with at() then throws, which fails the test, where operator[] would
    // compare against an empty string. Cells beyond the header are dropped.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) row[names[i]] = values[i];
    rows.push_back(row);
  }
  return rows;
}

// Sweeps a grid once per mode, then repeats chosen points the long way, through run, a label file
// and score, and looks for the same figures in the sweep's rows. The points are a sample of the
// grid; the row count covers its size.
TEST(Sweep, EveryGridPointIsTheRunWithThatSetting) {
  const fs::path directory = FreshDirectory("grid");
  WriteText(directory / "ref.txt", ExampleReference);
  // A grid point: the CSV's setting columns and the run options that give it.
  struct Point {
    // Settings are kept as text because they are compared with the CSV's cells as strings: a cell
    // "0.250" would not match "0.25". Columns the mode does not sweep are listed too, such as
    // start level 18 in the second mode, so the value in use must be reported there as well.
    const char *threshold, *start, *bandLow, *bandHigh, *whiten, *average;
    const char *minSilence, *minSpeech, *pad;
    // Appended directly after the threshold's value, so it must be empty or start with a space.
    const char* run;  // the side-chain's options for run
  };
  // The side-chain's grid with its start levels, with its band, whitener and
  // average too, and the raw one.
  const struct {
    const char *sweep, *run;
    // The product of the side-chain lists in `sweep`: 2 start levels give 2, and 2 bands by 2
    // whitening orders by 2 averages give 8. It must be changed along with those lists, as the
    // announcement and the row count are computed from it.
    size_t detections;  // per ratio
    std::vector<Point> points;
  } modes[] = {
      {" --start-levels 12,18",
       "",
       2,
       {{"2", "12", "200", "4000", "", "", "0", "0", "0", " --start-level 12"},
        {"4", "18", "200", "4000", "", "", "0.25", "0.1", "0.05", " --start-level 18"},
        {"8", "12", "200", "4000", "", "", "0.5", "0", "0.2", " --start-level 12"},
        {"4", "18", "200", "4000", "", "", "0", "0.1", "0.2", " --start-level 18"}}},
      {" --bands 150-4000,1000-2500 --whiten 0,2 --average 1,3",
       "",
       8,
       {{"2", "18", "150", "4000", "0", "3", "0", "0", "0",
         " --band 150,4000 --whiten 0 --average 3"},
        {"4", "18", "1000", "2500", "2", "1", "0.25", "0.1", "0.05",
         " --band 1000,2500 --whiten 2 --average 1"},
        {"8", "18", "1000", "2500", "0", "3", "0.5", "0", "0.2",
         " --band 1000,2500 --whiten 0 --average 3"}}},
      {" --raw",
       " --preset raw",
       1,
       {{"2", "0", "", "", "", "", "0", "0", "0", ""},
        {"4", "0", "", "", "", "", "0.25", "0.1", "0.05", ""},
        {"8", "0", "", "", "", "", "0.5", "0", "0.2", ""}}},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.sweep);
    const ToolResult sweep =
        RunTool(directory, "sweep " + Example + mode.sweep +
                               " --reference ref.txt --thresholds 2,4,8 --min-silence 0,0.25,0.5 "
                               "--min-speech 0,0.1 --pad 0,0.05,0.2 --jobs 3 --report grid.csv");
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    // Over 16 detecting effects per input, the work is announced first.
    const std::string announced = "vadhost sweep: " + std::to_string(mode.detections * 3 * 18) +
                                  " settings on " + std::to_string(mode.detections * 3) +
                                  " detecting effects per input";
    // Checks both directions. The second mode has 8 * 3 = 24 detecting effects and must announce
    // them, with 24 * 18 = 432 settings (3 pauses by 2 speech lengths by 3 pads for each effect).
    // The others have 6 and 3 and must not print that line.
    EXPECT_EQ(sweep.err.find(announced) != std::string::npos, mode.detections * 3 > 16)
        << sweep.err;
    const auto grid = ReadCsv(ReadText(directory / "grid.csv"));
    // For the start levels this is 2 * 3 ratios * 3 pauses * 2 speech lengths * 3 pads = 108
    // points, so 216 rows.
    ASSERT_EQ(grid.size(),
              mode.detections * 3 * 3 * 2 * 3 * 2);  // a row per file and a pooled row per point
    // Every figure that comes from the segments alone (the label files' time
    // line ends at their last label, the sweep's at the end of the audio).
    const char* figures[] = {"precision",         "recall",          "f1",
                             "reference_speech",  "detected_speech", "reference_segments",
                             "detected_segments", "missed_segments", "false_segments",
                             "matched_segments",  "start_error_ms",  "end_error_ms"};
    for (const Point& p : mode.points) {
      SCOPED_TRACE(std::string(p.threshold) + p.run + " " + p.minSilence + " " + p.minSpeech + " " +
                   p.pad);
      // The shaping options are spelled out even where they are 0, since run would otherwise fill
      // them from its preset; the default one closes pauses and drops short speech.
      const ToolResult run =
          RunTool(directory, "run " + Example + mode.run + " --threshold " + p.threshold + p.run +
                                 " --min-silence " + p.minSilence + " --min-speech " + p.minSpeech +
                                 " --pad " + p.pad + " --labels run.txt");
      ASSERT_EQ(run.status, 0) << run.err;
      // run.txt and score.csv are overwritten for each point, so both commands must have succeeded
      // before the score is read, or an earlier point's figures could be compared.
      const ToolResult score =
          RunTool(directory, "score --reference ref.txt run.txt --report score.csv -q");
      ASSERT_EQ(score.status, 0) << score.err;
      const auto expected = ReadCsv(ReadText(directory / "score.csv")).front();
      const std::pair<const char*, const char*> setting[] = {
          {"threshold", p.threshold},    {"start_level", p.start},    {"band_low", p.bandLow},
          {"band_high", p.bandHigh},     {"whiten", p.whiten},        {"average", p.average},
          {"min_silence", p.minSilence}, {"min_speech", p.minSpeech}, {"pad", p.pad}};
      bool found = false;
      for (const auto& row : grid) {
        // With a single input the pooled row carries the same setting as the file's own row;
        // starting from false leaves it out of the match.
        bool same = row.at("file") != "pooled";
        for (const auto& [column, value] : setting) same &= row.at(column) == value;
        if (!same) continue;
        found = true;
        for (const char* figure : figures) EXPECT_EQ(row.at(figure), expected.at(figure)) << figure;
      }
      // Without this, a point whose setting matches no row would pass without comparing a single
      // figure.
      EXPECT_TRUE(found);
    }
  }
}

// Closes the loop in two ways: the options in the sweep's best line and the preset it writes must
// each make run produce the same labels.
TEST(Sweep, WritesTheBestSettingAsAPresetThatRunReadsBack) {
  const fs::path directory = FreshDirectory("preset");
  WriteText(directory / "ref.txt", ExampleReference);
  // The side-chain's conditioning as the default preset has it at the
  // example's rate, as given, and swept: the best line and the preset name
  // what was given.
  const struct {
    const char* conditioning;
    // The size of the whole grid as the preset's first line states it: 2 ratios * 2 pauses * 2
    // pads = 8, and with 2 bands and 2 whitening orders 32.
    int settings;
    std::vector<const char*> named;  // in the best line, then in the preset
  } cases[] = {
      {"", 8, {}},
      {" --whiten 0 --average 3", 8, {"--whiten 0 --average 3 ", "whiten = 0\naverage = 3\n"}},
      {" --bands 150-4000,1000-2500 --whiten 0,2", 32, {"--band ", " --whiten ", "band = ["}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conditioning);
    const ToolResult sweep = RunTool(
        directory, "sweep " + Example +
                       " --reference ref.txt --thresholds 2,4 --min-silence 0,0.3 --pad 0,0.1 "
                       "--rank recall --write-preset best.toml" +
                       c.conditioning);
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    const size_t at = sweep.out.find("best: ");
    ASSERT_NE(at, std::string::npos) << sweep.out;
    // Takes the text after the six characters of "best: " up to the end of that line. It is later
    // pasted unchanged into a run command, so the line has to consist of options run accepts.
    const std::string best = sweep.out.substr(at + 6, sweep.out.find('\n', at) - at - 6);
    const std::string preset = ReadText(directory / "best.toml");
    for (const char* named : c.named) {
      // The first character tells where a text belongs: options start with a dash or a space,
      // preset keys with a letter. The swept case names only the keys, not their values, so it
      // does not depend on which band or order wins.
      const bool option = named[0] == '-' || named[0] == ' ';
      EXPECT_NE((option ? best : preset).find(named), std::string::npos)
          << named << " in " << (option ? best : preset);
    }
    // Searching backwards from position 0 can only match at 0, so this tests how the preset
    // begins.
    EXPECT_EQ(preset.rfind("# vadhost preset, written by sweep: the best of " +
                               std::to_string(c.settings) + " settings by pooled recall",
                           0),
              0u)
        << preset;
    const ToolResult explicitRun =
        RunTool(directory, "run " + Example + " " + best + " --labels a.txt");
    const ToolResult presetRun =
        RunTool(directory, "run " + Example + " --preset best.toml --labels b.txt");
    ASSERT_EQ(explicitRun.status, 0) << explicitRun.err;
    ASSERT_EQ(presetRun.status, 0) << presetRun.err;
    EXPECT_EQ(ReadText(directory / "a.txt"), ReadText(directory / "b.txt"));
    // Two empty label files would also be equal, so the comparison counts only if speech was
    // found.
    EXPECT_NE(ReadText(directory / "a.txt"), "");
  }
}

TEST(Run, BuiltinPresetsSetTheirValuesAndTheCommandLineWins) {
  const fs::path directory = FreshDirectory("builtin");
  // The example is 16 kHz: "speech", the default, is ratio 1.4 there, pauses
  // under 0.3 s closed, speech under 0.1 s dropped, unpadded, start level
  // 18 dB, whitened to order 2; "clean" is not whitened.
  const struct {
    // The two option lists must give identical labels. What `same` leaves out comes from the
    // default preset, so the "clean" row need not repeat the start level.
    const char *preset, *same;
  } cases[] = {
      {"", "--preset speech"},
      {"--preset speech",
       "--threshold 1.4 --min-silence 0.3 --min-speech 0.1 --pad 0 --start-level 18 --whiten 2"},
      {"--preset noisy --pad 0.1 --threshold 4 --start-level 12",
       "--threshold 4 --min-silence 0.2 --min-speech 0.05 --pad 0.1 --start-level 12"},
      {"--preset clean", "--threshold 4 --min-silence 0.3 --min-speech 0.1 --pad 0 --whiten 0"},
      {"--preset clean --whiten 2", "--threshold 4 --min-silence 0.3 --min-speech 0.1 --pad 0"},
      {"--preset raw --min-silence 0.25", "--preset raw --threshold 4 --min-silence 0.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    const ToolResult a = RunTool(directory, "run " + Example + " " + c.preset + " --labels a.txt");
    const ToolResult b = RunTool(directory, "run " + Example + " " + c.same + " --labels b.txt");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(ReadText(directory / "a.txt"), ReadText(directory / "b.txt"));
    // Any shaping silences the note about raw decisions; in the last case --min-silence 0.25 on
    // top of the raw preset is enough.
    EXPECT_EQ(a.out.find("(the module's raw decisions;"), std::string::npos) << a.out;
  }
}

TEST(Run, ScoresAgainstTheReferenceAndPointsRawRunsToShaping) {
  const fs::path directory = FreshDirectory("reference");
  fs::create_directories(directory / "refs");
  fs::copy_file(Example, directory / "a.wav");
  fs::copy_file(Example, directory / "b.wav");
  WriteText(directory / "refs/a.txt", ExampleReference);
  // {name} becomes a and b, so each input finds its own reference. The extra phrase is the fourth
  // line and runs to 9 s in audio of about 6.72 s, which must give a warning and still let the run
  // succeed.
  WriteText(directory / "refs/b.txt", std::string(ExampleReference) + "6\t9\tpast the end\n");
  const ToolResult raw =
      RunTool(directory, "run a.wav b.wav --preset raw --reference refs/{name}.txt -j 2");
  ASSERT_EQ(raw.status, 0) << raw.err;
  // Two copies of 6.71756 s make 13.435 s, printed as 13.4.
  EXPECT_NE(raw.out.find("pooled (2 files, 13.4 s)"), std::string::npos) << raw.out;
  EXPECT_NE(raw.err.find("warning: refs/b.txt: line 4: ends at 9.000000 s, after the end of the "
                         "audio (6.71756"),
            std::string::npos)
      << raw.err;
  EXPECT_NE(
      raw.out.find("  (the module's raw decisions; --min-silence, --min-speech and --pad shape "
                   "them"),
      std::string::npos)
      << raw.out;
  const ToolResult shaped = RunTool(directory, "run a.wav --min-silence 0.25");
  EXPECT_EQ(shaped.out.find("raw decisions"), std::string::npos) << shaped.out;
}

TEST(FindingSpeech, RefusesBadReferencesPresetsAndGrids) {
  const fs::path directory = FreshDirectory("finding_errors");
  fs::copy_file(Example, directory / "a.wav");
  WriteText(directory / "bad.txt", "0.5\tx\n");
  // The first line is valid, so the message has to count lines to name the second.
  WriteText(directory / "bad.toml", "threshold = 2\nratio = 3\n");
  const struct {
    const char* arguments;
    // In these cases 1 goes with a reference whose content is bad, and 2 with a refused option or
    // preset, where the message starts with the command's name. Several status 2 cases also name
    // bad.txt, which shows that the options are checked before the reference is read.
    int status;
    const char* message;  // the start of standard error
  } cases[] = {
      {"run a.wav --reference bad.txt --labels l.txt", 1,
       "bad.txt: line 1: expected an end time in seconds after the start, found \"x\"\n"},
      {"run a.wav --preset bad.toml", 2, "vadhost run: bad.toml: line 2: unknown key \"ratio\""},
      {"run a.wav --preset loud", 2,
       "vadhost run: loud: neither a built-in preset nor a file that can be read\n"},
      {"run a.wav a.wav --reference r.txt", 2,
       "vadhost run: --reference r.txt: several inputs need {name} or {path} in the path\n"},
      {"sweep a.wav --thresholds 2 --write-preset p.toml", 2,
       "vadhost sweep: --write-preset needs --reference"},
      {"sweep a.wav --thresholds 2 --reference bad.txt --write-preset p.json", 2,
       "vadhost sweep: --write-preset p.json: the name must end in .toml\n"},
      {"sweep a.wav --thresholds 2 --report r.txt", 2,
       "vadhost sweep: --report r.txt: the name must end in .json or .csv\n"},
      {"sweep a.wav --thresholds 2 --reference bad.txt", 1,
       "bad.txt: line 1: expected an end time"},
      {"sweep a.wav --thresholds 2 --min-silence 0,inf", 2,
       "vadhost sweep: --min-silence: inf: must be finite"},
      {"sweep a.wav --thresholds 2 --pad 0,x", 2, "vadhost sweep: --pad: x is not a number"},
      {"sweep a.wav --thresholds 2 --rank recall", 2, "vadhost sweep: --rank needs --reference"},
      {"sweep a.wav --thresholds 2 --raw --start-levels 12 --average 2", 2,
       "vadhost sweep: --start-levels, --average: --raw sweeps the module's own decisions on the "
       "input, which have no side-chain"},
      {"sweep a.wav --thresholds 2 --raw --whiten 0", 2, "vadhost sweep: --whiten: --raw"},
      {"sweep a.wav --thresholds 2 --raw --bands 100-300", 2, "vadhost sweep: --bands: --raw"},
      {"sweep a.wav --thresholds 2 --bands 200-4000,300", 2,
       "vadhost sweep: --bands: 300 is not a band: expected LOW-HIGH in Hz, e.g. 200-4000"},
      {"sweep a.wav --thresholds 2 --bands 4000-200", 2,
       "vadhost sweep: --bands: 4000-200: the low edge must be below the high edge"},
      {"sweep a.wav --thresholds 2 --bands 0.5-200", 2,
       "vadhost sweep: --bands: 0.5-200: the edges must be from 1 to 1000000 Hz"},
      // Against the rate before any work: the reference is not read yet.
      {"sweep a.wav --thresholds 2 --bands 200-4000,200-9000 --reference bad.txt "
       "--write-preset p.toml",
       2,
       "vadhost sweep: a.wav: --bands 200-9000: the high edge 9000 Hz is above half the sample "
       "rate (16000 Hz)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolResult result = RunTool(directory, c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Only the start is compared, so a message here may stop early; one ending in a newline pins
    // its whole first line. substr also copes with output shorter than the message.
    EXPECT_EQ(result.err.substr(0, std::string(c.message).size()), c.message) << result.err;
  }
  // The first case asked for l.txt and others for p.toml: a refused command must leave no output
  // behind, even when the fault lies in the reference and not in the options.
  EXPECT_FALSE(fs::exists(directory / "l.txt"));
  EXPECT_FALSE(fs::exists(directory / "p.toml"));
}

}  // namespace
}  // namespace vadhost_test
