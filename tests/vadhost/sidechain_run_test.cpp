// vadhost run's detection side-chain end to end: the pins stay exact, the
// segments do not depend on the input's level, live placement agrees with
// two-pass, a live start is heard before it is decided, and the detector
// starts afresh when the background steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "tests/vadhost/tool.h"
#include "tools/vadhost/core/wav.h"

namespace vadhost_test {
namespace {

using vadhost::Wav;
using vadhost::WavEncoding;
namespace fs = std::filesystem;

const std::string Example = VADHOST_EXAMPLE;

// An empty mono float file at `rate`.
Wav FloatWav(uint32_t rate) {
  Wav wav;
  wav.encoding = WavEncoding::Float32;
  wav.sampleRate = rate;
  wav.channels = 1;
  return wav;
}

// 16 kHz float: a background of white noise at `level` (its second half
// `step` dB louder), with bursts of a voiced sound (harmonics of 150 Hz)
// 0.6 s long every 1.5 s, 20 dB above the first half's background; the
// first `silence` seconds digital silence.
Wav Scene(double level, double step, double seconds = 12, double silence = 0) {
  Wav wav = FloatWav(16000);
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 1);
  const size_t frames = static_cast<size_t>(seconds * wav.sampleRate);
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / wav.sampleRate;
    double x = level * noise(random) * (n < frames / 2 ? 1.0 : std::pow(10.0, step / 20));
    if (t > 1 && std::fmod(t, 1.5) < 0.6) {
      for (int h = 1; h <= 12; ++h)
        x += 10 * level / h * std::sin(2 * std::acos(-1.0) * 150 * h * t);
    }
    wav.samples.push_back(t < silence ? 0.0f : static_cast<float>(x));
  }
  return wav;
}

TEST(Sidechain, LeavesTheOutputAndVadPinsExactlyAsWithout) {
  const fs::path directory = FreshDirectory("sidechain_pins");
  WriteBytes(directory / "scene.wav", vadhost::EncodeWav(Scene(0.01, 10)));
  for (const std::string& input : {Example, (directory / "scene.wav").string()}) {
    // The side-chain's own options (--live) are refused without it.
    const std::pair<const char*, const char*> extras[] = {
        {"", ""}, {" --threshold 2", " --threshold 2"}, {" --live", ""}};
    for (const auto& [extra, rawExtra] : extras) {
      SCOPED_TRACE(input + extra);
      const ToolResult with = RunTool(
          directory, "run " + input + extra + " --output o1.wav --vad v1.wav --labels l1.txt -q");
      const ToolResult without = RunTool(
          directory, "run " + input + rawExtra + " --preset raw --output o2.wav --vad v2.wav -q");
      ASSERT_EQ(with.status, 0) << with.err;
      ASSERT_EQ(without.status, 0) << without.err;
      EXPECT_EQ(ReadBytes(directory / "o1.wav"), ReadBytes(directory / "o2.wav"));
      EXPECT_EQ(ReadBytes(directory / "v1.wav"), ReadBytes(directory / "v2.wav"));
    }
  }
}

TEST(Sidechain, SegmentsDoNotDependOnTheInputLevel) {
  const fs::path directory = FreshDirectory("sidechain_level");
  const Wav scene = Scene(0.003, 0);
  // Per conditioning, the same segments at every level and placement.
  std::map<std::string, std::string> expected;
  // 2^-5 (-30 dB) to 2^3 (+18 dB): exact in float, nothing clips.
  for (int shift : {0, -5, 3}) {
    SCOPED_TRACE(shift);
    Wav scaled = scene;
    for (double& x : scaled.samples) x = std::ldexp(x, shift);
    WriteBytes(directory / "in.wav", vadhost::EncodeWav(scaled));
    for (const char* conditioning : {"", " --average 4"}) {
      for (const char* form : {"", " --live"}) {
        SCOPED_TRACE(std::string(conditioning) + form);
        const ToolResult result =
            RunTool(directory, std::string("run in.wav --labels l.txt -q") + conditioning + form);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string labels = ReadText(directory / "l.txt");
        if (expected[conditioning].empty()) expected[conditioning] = labels;
        EXPECT_EQ(labels, expected[conditioning]);
      }
    }
  }
  // Seven bursts, each found.
  for (const auto& [conditioning, labels] : expected)
    EXPECT_EQ(std::count(labels.begin(), labels.end(), '\n'), 7) << conditioning << labels;
}

TEST(Sidechain, LivePlacementAgreesWithTwoPassOnASteadyFile) {
  const fs::path directory = FreshDirectory("sidechain_live");
  WriteBytes(directory / "scene.wav", vadhost::EncodeWav(Scene(0.01, 0)));
  fs::copy_file(Example, directory / "speech.wav");
  for (const char* file : {"scene.wav", "speech.wav"}) {
    SCOPED_TRACE(file);
    const ToolResult twoPass = RunTool(directory, std::string("run ") + file + " --labels two.txt");
    const ToolResult live = RunPiped(directory, file, "run - --labels live.txt");
    ASSERT_EQ(twoPass.status, 0) << twoPass.err;
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_NE(twoPass.out.find("two-pass placement"), std::string::npos) << twoPass.out;
    EXPECT_NE(live.out.find("live placement"), std::string::npos) << live.out;
    EXPECT_EQ(ReadText(directory / "live.txt"), ReadText(directory / "two.txt"));
  }
}

// `wav` with a voiced sound from `from` to `to` seconds, 20 dB over a
// background of `level` at its loudest and at least 10 dB over it, its
// loudness swinging four times a second as syllables do.
Wav WithUtterance(Wav wav, double level, double from, double to) {
  for (size_t n = 0; n < wav.samples.size(); ++n) {
    const double t = static_cast<double>(n) / wav.sampleRate;
    if (t < from || t >= to) continue;
    const double swing = std::sin(2 * std::acos(-1.0) * 2 * t);
    const double amplitude = level * (3 + 7 * swing * swing);
    double x = 0;
    for (int h = 1; h <= 12; ++h) x += amplitude / h * std::sin(2 * std::acos(-1.0) * 130 * h * t);
    wav.samples[n] += static_cast<float>(x);
  }
  return wav;
}

TEST(Sidechain, StartsTheDetectorAfreshWhenTheBackgroundStepsOnly) {
  const fs::path directory = FreshDirectory("sidechain_step");
  // A step down needs no fresh start when the two-pass placement already
  // sits at the quieter part: the rule follows a falling background. A live
  // start in digital silence is placed by the first sound. An utterance of
  // 5 s keeps the detector on "speech" as a louder background does, and is
  // no step.
  const struct {
    double step, silence, utterance;
    const char *twoPass, *live;
  } cases[] = {{0, 0, 0, "0 fresh starts", "0 fresh starts"},
               {10, 0, 0, "1 fresh start ", "1 fresh start "},
               {-10, 0, 0, "0 fresh starts", "1 fresh start "},
               {10, 1, 0, "1 fresh start ", "2 fresh starts"},
               {0, 0, 5, "0 fresh starts", "0 fresh starts"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << " dB, " << c.silence << " s silent, "
                                    << c.utterance << " s utterance");
    Wav scene = Scene(0.003, c.step, 18, c.silence);
    if (c.utterance > 0) scene = WithUtterance(scene, 0.003, 3, 3 + c.utterance);
    WriteBytes(directory / "in.wav", vadhost::EncodeWav(scene));
    for (const char* form : {"", " --live"}) {
      SCOPED_TRACE(form);
      const ToolResult result = RunTool(directory, std::string("run in.wav --labels l.txt") + form);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find(*form ? c.live : c.twoPass), std::string::npos) << result.out;
      // From the second burst after the step (9 s) on, each burst is told
      // from the background again: 10.5, 12, 13.5, 15 and 16.5 s, 0.6 s
      // each; after the utterance, 9 s on.
      const std::string labels = ReadText(directory / "l.txt");
      int late = 0;
      for (size_t at = 0; at < labels.size(); at = labels.find('\n', at) + 1) {
        const double start = std::stod(labels.substr(at));
        const double end = std::stod(labels.substr(labels.find('\t', at) + 1));
        if (start > 10) late += end - start < 0.8;
      }
      EXPECT_EQ(late, 5) << labels;
    }
  }
}

TEST(Sidechain, LiveStartIsHeardBeforeItIsDecided) {
  // 8 kHz: the held-back start is 8 frames (0.512 s). A voiced burst 4 dB
  // over white noise just after it, and another at 3 s. A detector that had
  // not heard the held-back frames would still be coming down from its
  // start at 0.512 s, 18 dB up, and would miss the first burst.
  Wav wav = FloatWav(8000);
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 1);
  const double level = 0.003, burst = level * std::pow(10.0, 4.0 / 20);
  for (int n = 0; n < 6 * 8000; ++n) {
    const double t = n / 8000.0;
    double x = level * noise(random);
    if ((t >= 0.512 && t < 1.2) || (t >= 3 && t < 3.6)) {
      for (int h = 1; h <= 12; ++h) x += burst / h * std::sin(2 * std::acos(-1.0) * 150 * h * t);
    }
    wav.samples.push_back(static_cast<float>(x));
  }
  const fs::path directory = FreshDirectory("sidechain_live_start");
  WriteBytes(directory / "in.wav", vadhost::EncodeWav(wav));
  const ToolResult live = RunPiped(directory, "in.wav", "run - -q --labels l.txt");
  ASSERT_EQ(live.status, 0) << live.err;
  const std::string labels = ReadText(directory / "l.txt");
  EXPECT_EQ(std::count(labels.begin(), labels.end(), '\n'), 2) << labels;
  EXPECT_EQ(labels.rfind("0.512000\t", 0), 0u) << labels;
}

TEST(Sidechain, WritesWhatTheDetectorHeardAndSpeechEvents) {
  const fs::path directory = FreshDirectory("sidechain_outputs");
  const ToolResult result = RunTool(
      directory, "run " + Example +
                     " --min-speech 0 --pad 0 --labels l.txt --sidechain heard.wav --events e.txt");
  ASSERT_EQ(result.status, 0) << result.err;
  const Wav heard = ReadWav(directory / "heard.wav");
  EXPECT_EQ(heard.encoding, WavEncoding::Float32);
  EXPECT_EQ(heard.Frames(), ReadWav(Example).Frames());
  // Without --min-speech and --pad, each segment is a start and an end.
  std::string fromLabels;
  const std::string labels = ReadText(directory / "l.txt");
  for (size_t at = 0; at < labels.size();) {
    const size_t tab = labels.find('\t', at), tab2 = labels.find('\t', tab + 1);
    fromLabels += "start\t" + labels.substr(at, tab - at) + "\nend\t" +
                  labels.substr(tab + 1, tab2 - tab - 1) + "\n";
    at = labels.find('\n', at) + 1;
  }
  EXPECT_EQ(ReadText(directory / "e.txt"), fromLabels);
}

TEST(Sidechain, RefusesOptionsItCannotHonour) {
  const fs::path directory = FreshDirectory("sidechain_refused");
  Wav scene = Scene(0.01, 0, 3);
  WriteBytes(directory / "wide.wav", vadhost::EncodeWav(scene));
  scene.sampleRate = 8000;
  WriteBytes(directory / "narrow.wav", vadhost::EncodeWav(scene));
  const std::string raw = ": the preset raw has no side-chain";
  const struct {
    const char* arguments;
    int status;
    std::vector<const char*> labelled;  // the label files written
    const char* said;                   // in stderr; empty: nothing
  } cases[] = {
      {"wide.wav --band 200,9000",
       2,
       {},
       "wide.wav: --band 200,9000: the high edge 9000 Hz is above half the sample rate (16000 Hz)"},
      // At the rate's half the edge is left out of the filter, as the
      // default's is at 8 kHz.
      {"wide.wav --band 200,8000", 0, {"wide"}, ""},
      // Each input alone: the narrow one is refused, the wide one runs.
      {"narrow.wav wide.wav --band 100,6000", 2, {"wide"}, "narrow.wav: --band 100,6000: the high"},
      {"wide.wav --preset raw --band 200,3000", 2, {}, "--band"},
      {"wide.wav --preset raw --whiten 2 --average 3 --live",
       2,
       {},
       "--whiten, --average, --live: the preset raw has no side-chain"},
      {"wide.wav --preset raw --start-level 12", 2, {}, "--start-level"},
      // Up front, before the rate is known.
      {"wide.wav --preset raw --band 200,9000", 2, {}, "--band"},
      // Raw still has a ratio, shaping and a detector's input to write.
      {"wide.wav --preset raw --threshold 3 --min-silence 0.3 --sidechain heard.wav",
       0,
       {"wide"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    for (const char* name : {"wide", "narrow"})
      fs::remove(directory / (std::string(name) + ".txt"));
    const ToolResult result =
        RunTool(directory, std::string("run ") + c.arguments + " --labels {name}.txt -q");
    EXPECT_EQ(result.status, c.status) << result.err;
    if (*c.said) {
      EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
    // The refusals up front say why.
    if (std::string(c.said).rfind("--", 0) == 0) {
      EXPECT_NE(result.err.find(raw), std::string::npos) << result.err;
    }
    for (const char* name : {"wide", "narrow"}) {
      const bool wanted =
          std::find(c.labelled.begin(), c.labelled.end(), std::string(name)) != c.labelled.end();
      EXPECT_EQ(fs::exists(directory / (std::string(name) + ".txt")), wanted) << name;
    }
    EXPECT_TRUE(Temporaries(directory).empty());
  }
}

}  // namespace
}  // namespace vadhost_test
