// What vadhost says: help that holds what it points to and shows its
// defaults, numbers refused alike in every command, and -q that leaves
// only errors.
#include <gtest/gtest.h>

#include <cctype>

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
      {"run --help",
       {"(see below)", "\nSample scale: ", "\nPlot: ", "\nProgress: ", "\nWarnings: "}},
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

TEST(Messages, EveryCommandTakesDecimalNumbersOnly) {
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
