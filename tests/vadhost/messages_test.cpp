// What vadhost says: help that holds what it points to and shows its
// defaults, numbers refused alike in every command, and -q that leaves
// only errors.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

namespace fs = std::filesystem;

const std::string Example = VADHOST_EXAMPLE;

TEST(Messages, HelpHasWhatItPointsToAndItsDefaults) {
  const fs::path directory = FreshDirectory("help");
  const struct {
    const char* arguments;
    std::vector<const char*> shown;
  } cases[] = {
      // "see below" on --format and --unscaled points to this paragraph.
      // The usage line names the program, not the path it was started by.
      {"--help", {"Usage: vadhost [OPTIONS] SUBCOMMAND\n"}},
      {"run --help",
       {"Usage: vadhost run [OPTIONS] inputs...\n", "(see below)",
        "\nSample scale: ", "\nPlot: ", "\nProgress: ", "\nWarnings: ",
        // A default run detects with the preset's ratio, the pins keep the module's.
        "(default: the preset's ratio for the detection, the module's own 4 where the preset sets "
        "none; the --output and --vad pins keep the module's own 4 unless this is given)"}},
      {"sweep --help", {"(see below)", "\nSample scale: ", "--quiet prints errors only"}},
      {"validate --help", {"--strictness INT:INTEGER from 1 to 10=3", "Random seed (default"}},
      {"score --help", {"harmonic mean"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolResult help = RunTool(directory, c.arguments);
    EXPECT_EQ(help.status, 0);
    for (const char* text : c.shown) EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // Every description in the main help starts with a capital.
  const ToolResult main = RunTool(directory, "--help");
  const std::string commands = main.out.substr(main.out.find("Subcommands:\n") + 13);
  size_t lines = 0;
  for (size_t at = 0; at < commands.size(); at = commands.find('\n', at) + 1) {
    const size_t description = commands.find_first_not_of(' ', commands.find(' ', at + 2));
    if (description >= commands.find('\n', at)) break;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(commands[description])))
        << commands.substr(at, commands.find('\n', at) - at);
    ++lines;
  }
  EXPECT_EQ(lines, 6u) << commands;
}

// Decimal numbers only, and every refusal in one form: "--option: value: what it must be".
TEST(Messages, EveryCommandTakesDecimalNumbersOnlyAndRefusesInOneForm) {
  const fs::path directory = FreshDirectory("numbers");
  const std::pair<const char*, const char*> cases[] = {
      {"bench --block 0x10", "bench: --block: 0x10 is not a whole number"},
      {"bench --seconds 0x1", "bench: --seconds: 0x1 is not a number"},
      {"bench --repeats 0", "bench: --repeats: 0: must be from 1 to 100"},
      {"bench --rate 1e3", "bench: --rate: 1e3 is not a whole number"},
      {"validate --strictness 0x3", "validate: --strictness: 0x3 is not a whole number"},
      {"validate --strictness 11", "validate: --strictness: 11: must be from 1 to 10"},
      {"validate --seed 0x10", "validate: --seed: 0x10 is not a whole number"},
      {"sweep a.wav --thresholds 2 --top 0x10", "sweep: --top: 0x10 is not a whole number"},
      {"run a.wav --average 9", "run: --average: 9: must be from 1 to 8"},
      {"run a.wav --whiten -1", "run: --whiten: -1: must be from 0 to 8"},
      {"sweep a.wav --thresholds 2 --average 0", "sweep: --average: 0: must be from 1 to 8"},
      {"sweep a.wav --thresholds 2 --whiten two", "sweep: --whiten: two is not a whole number"},
      {"run a.wav --format int8",
       "run: --format: int8: must be one of int16, int32, float, double"},
      {"bench --format int16,Float",
       "bench: --format: Float: must be one of int16, int32, float, double"},
      {"sweep a.wav --thresholds 2 --rank best",
       "sweep: --rank: best: must be one of f1, recall, precision"},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(arguments);
    const ToolResult result = RunTool(directory, arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("vadhost ") + error + " (--help explains)\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(Messages, BenchSaysHowLongItWillTakeBeforeItStarts) {
  const fs::path directory = FreshDirectory("bench");
  const ToolResult bench =
      RunTool(directory, "bench --seconds 0.01 --repeats 2 --format int16,float --block 1,64");
  ASSERT_EQ(bench.status, 0) << bench.err;
  // Off a terminal, the estimate is all of stderr (no progress line).
  EXPECT_EQ(bench.err,
            "vadhost bench: about 0:02 (2 formats, 2 block lengths, 2 repeats of 0.01 s)\n");
  EXPECT_NE(bench.out.find("\nfloat       64 "), std::string::npos) << bench.out;
  // Each row gives the best, the median and the worst of its timings, in that order.
  const size_t table = bench.out.find("\nformat   block       best     median      worst ");
  ASSERT_NE(table, std::string::npos) << bench.out;
  std::istringstream lines(bench.out.substr(bench.out.find('\n', table + 1) + 1));
  std::string line;
  int rows = 0;
  while (std::getline(lines, line) && rows < 4) {
    SCOPED_TRACE(line);
    std::istringstream row(line);
    std::string format;
    int block = 0;
    double best = 0, median = 0, worst = 0;
    ASSERT_TRUE(row >> format >> block >> best >> median >> worst);
    EXPECT_GT(best, 0);
    EXPECT_LE(best, median);
    EXPECT_LE(median, worst);
    ++rows;
  }
  EXPECT_EQ(rows, 4);
}

TEST(Messages, QuietSweepPrintsOnlyErrors) {
  const fs::path directory = FreshDirectory("quiet-sweep");
  fs::copy_file(Example, directory / "a.wav");
  const ToolResult loud = RunTool(directory, "sweep a.wav --thresholds 2,4 --report loud.csv");
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_NE(loud.out.find("speech"), std::string::npos);
  const ToolResult quiet = RunTool(directory, "sweep a.wav --thresholds 2,4 --report quiet.csv -q");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(ReadText(directory / "quiet.csv"), ReadText(directory / "loud.csv"));
  // An error still shows.
  WriteBytes(directory / "b.wav", {});
  const ToolResult failed = RunTool(directory, "sweep b.wav --thresholds 2 -q");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "b.wav: byte 0: empty input\n");
}

}  // namespace
}  // namespace vadhost_test
