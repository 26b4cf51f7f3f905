// The segment lists of vadhost run say how they were made: the JSON list
// the file, its sample rate, the setting that decided (preset, ratio,
// shaping, channel, the side-chain's band, start level and placement, or
// the block length of the module's own decisions) and the vadhost
// version; the CSV its header line, which score reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

namespace fs = std::filesystem;

const std::string Example = VADHOST_EXAMPLE;

TEST(SegmentLists, TheJsonListSaysHowItsSegmentsWereMade) {
  struct Case {
    const char* name;
    const char* options;
    bool piped;
    const char* setting;  // the "setting" object expected
  };
  // A preset file of the test's own: the built-in ones are retuned now and then.
  const Case cases[] = {
      {"a preset file, two-pass", " --preset mine.toml", false,
       R"({"preset": "mine.toml", "ratio": 2.5, "min_speech": 0.05, "min_silence": 0.3,
           "pad": 0.02, "channel": null, "sidechain": {"band": [200, 4000], "whiten": 2,
           "average": 1, "start_level": 15, "placement": "two-pass"}})"},
      {"a pipe is placed live", " --preset mine.toml", true,
       R"({"preset": "mine.toml", "ratio": 2.5, "min_speech": 0.05, "min_silence": 0.3,
           "pad": 0.02, "channel": null, "sidechain": {"band": [200, 4000], "whiten": 2,
           "average": 1, "start_level": 15, "placement": "live"}})"},
      {"the command line over the preset",
       " --preset mine.toml --band 300,3400 --start-level 12 --whiten 0 --average 3 --pad 0.125"
       " --threshold 1.5 --channel 1",
       false,
       R"({"preset": "mine.toml", "ratio": 1.5, "min_speech": 0.05, "min_silence": 0.3,
           "pad": 0.125, "channel": 1, "sidechain": {"band": [300, 3400], "whiten": 0,
           "average": 3, "start_level": 12, "placement": "two-pass"}})"},
      {"the module's own decisions", " --preset raw --block 333 --min-silence 0.25", false,
       R"({"preset": "raw", "ratio": 4, "min_speech": 0, "min_silence": 0.25, "pad": 0,
           "channel": null, "sidechain": null, "block": 333})"},
  };
  const fs::path directory = FreshDirectory("json-setting");
  fs::copy_file(Example, directory / "in.wav");
  const std::string preset =
      "threshold = 2.5\nmin-silence = 0.3\nmin-speech = 0.05\npad = 0.02\nstart-level = 15\n"
      "whiten = 2\n";
  WriteBytes(directory / "mine.toml", std::vector<uint8_t>(preset.begin(), preset.end()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string arguments =
        std::string("run ") + (c.piped ? "-" : "in.wav") + " -q --segments s.json" + c.options;
#ifdef _WIN32
    if (c.piped) continue;  // Wine's cmd cannot pipe a file (tool.cpp)
#endif
    const ToolResult result =
        c.piped ? RunPiped(directory, "in.wav", arguments) : RunTool(directory, arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json list = nlohmann::json::parse(ReadText(directory / "s.json"));
    EXPECT_EQ(list["file"], c.piped ? "stdin" : "in.wav");
    EXPECT_EQ(list["sample_rate"], 16000);
    EXPECT_EQ(list["vadhost"], VADHOST_VERSION);
    EXPECT_EQ(list["setting"], nlohmann::json::parse(c.setting));
    EXPECT_NEAR(list["duration"].get<double>(), 107481 / 16000.0, 1e-6);
    EXPECT_FALSE(list["segments"].empty());
  }
  // Without --preset: the default one, named.
  ASSERT_EQ(RunTool(directory, "run in.wav -q --segments s.json").status, 0);
  EXPECT_EQ(nlohmann::json::parse(ReadText(directory / "s.json"))["setting"]["preset"], "speech");
}

TEST(SegmentLists, TheCsvListKeepsItsHeaderAndScoresAsALabelTrack) {
  const fs::path directory = FreshDirectory("csv-header");
  fs::copy_file(Example, directory / "in.wav");
  ASSERT_EQ(RunTool(directory, "run in.wav -q --segments s.csv --labels l.txt").status, 0);
  const std::string csv = ReadText(directory / "s.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "start,end,duration\n");
  // The same segments, with the header or without it, against the labels.
  WriteBytes(directory / "bare.csv",
             std::vector<uint8_t>(csv.begin() + static_cast<std::ptrdiff_t>(csv.find('\n') + 1),
                                  csv.end()));
  for (const char* detected : {"s.csv", "bare.csv"}) {
    SCOPED_TRACE(detected);
    const ToolResult score = RunTool(directory, std::string("score --reference l.txt ") + detected);
    ASSERT_EQ(score.status, 0) << score.err;
    EXPECT_NE(score.out.find("   1.000   1.000   1.000"), std::string::npos) << score.out;
  }
}

}  // namespace
}  // namespace vadhost_test
