// The warning for a result that is most likely the detector's failing:
// nearly all speech or none while its noise level never moved. Its rule on
// made-up frames, then end to end: it fires where the module cannot place
// the input, and stays quiet on the example, on silence and with -q.
#include "tools/vadhost/core/noise_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

using vadhost::NoiseWatch;
using vadhost::WatchedSetting;
namespace fs = std::filesystem;

constexpr double Seed = 64.0, Floor = 1.0;

// `frames` frames: the noise level after each from `level(n)`, speech from
// `speech(n)`, every energy 5.
template <typename Level, typename Speech>
NoiseWatch Watch(int frames, Level level, Speech speech) {
  NoiseWatch watch;
  watch.Start(Seed);
  for (int n = 0; n < frames; ++n) {
    watch.Frame(5, level(n));
    watch.Decision(speech(n));
  }
  return watch;
}

TEST(NoiseWatch, WarnsOnlyWhenTheShareIsExtremeAndTheLevelNeverMoved) {
  const auto stuck = [](int) { return Seed; };
  // Falls to its floor a quarter of the way a frame, then stays.
  const auto falls = [](int n) { return std::max(Floor, Seed * std::pow(0.75, n + 1)); };
  const auto wanders = [](int n) { return 2.0 + n % 7; };
  const auto all = [](int) { return true; };
  const auto none = [](int) { return false; };
  const auto some = [](int n) { return n % 3 == 0; };
  const auto rare = [](int n) { return n % 200 == 0; };
  const std::string stuckText =
      "in.wav: warning: 100.0% of the frames decided speech, and the detector's noise level "
      "never moved from its start: it heard no pause to learn the background from. ";
  const std::string floorText =
      "in.wav: warning: 0.0% of the frames decided speech, and the detector's noise level "
      "stayed at its floor: nothing rose over it. ";
  const std::string rawText =
      "Its start comes from the block length and the pin type: leave out --preset raw (the "
      "side-chain places the level by the input), or try a ";
  const WatchedSetting sidechain{true, 2, 18, 512}, raw{false, 4, 18, 160};
  const struct {
    const char* name;
    NoiseWatch watch;
    WatchedSetting setting;
    std::string warning;
  } cases[] = {
      {"all speech, stuck", Watch(1000, stuck, all), sidechain,
       stuckText + "Try a higher --start-level (18 dB now) or a higher --threshold (2 now)"},
      {"all speech, stuck, raw", Watch(1000, stuck, all), raw,
       stuckText + rawText + "larger --block (160 now) or a higher --threshold (4 now)"},
      {"no speech, at the floor", Watch(1000, falls, none), sidechain,
       floorText + "Try a lower --start-level (18 dB now) or a lower --threshold (2 now)"},
      {"no speech, at the floor, raw", Watch(1000, falls, none), raw,
       floorText + rawText + "smaller --block (160 now) or a lower --threshold (4 now)"},
      // A word in long pauses: the side-chain's floor is the background.
      {"a little speech, at the floor", Watch(1000, falls, rare), sidechain, ""},
      {"a little speech, at the floor, raw", Watch(1000, falls, rare), raw,
       "in.wav: warning: 0.5% of the frames decided speech, and the detector's noise level "
       "stayed at its floor: nothing rose over it. " +
           rawText + "smaller --block (160 now) or a lower --threshold (4 now)"},
      // The recording is so: the level followed it.
      {"all speech, moving", Watch(1000, wanders, all), sidechain, ""},
      {"no speech, moving", Watch(1000, wanders, none), sidechain, ""},
      // A share that is no extreme.
      {"some speech, stuck", Watch(1000, stuck, some), sidechain, ""},
      // Too short to tell.
      {"short", Watch(99, stuck, all), sidechain, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.watch.Warning("in.wav", c.setting), c.warning);
  }
  // Moving on 1 % of the frames beyond the fall is still not moving; more is.
  const auto rarely = [](int limit) {
    return [limit](int n) { return n < 15 || (n >= 100 && n < 100 + limit) ? 3.0 : Seed; };
  };
  EXPECT_NE(Watch(1000, rarely(10), all).Warning("x", sidechain), "");
  EXPECT_EQ(Watch(1000, rarely(11), all).Warning("x", sidechain), "");
  // Digital silence is rightly no speech.
  NoiseWatch silence;
  silence.Start(Seed);
  for (int n = 0; n < 1000; ++n) {
    silence.Frame(0, Floor);
    silence.Decision(false);
  }
  EXPECT_EQ(silence.Warning("x", sidechain), "");
}

// The example at `gain`, or noise at `noise` (RMS in codes) when given.
void WriteInput(const fs::path& path, double gain, double noise = 0) {
  vadhost::Wav wav = ReadWav(VADHOST_EXAMPLE);
  std::mt19937 random(7);
  std::normal_distribution<double> normal(0, noise);
  for (double& sample : wav.samples)
    sample = std::clamp(std::round(noise > 0 ? normal(random) : sample * gain), -32768.0, 32767.0);
  WriteBytes(path, vadhost::EncodeWav(wav));
}

TEST(NoiseWatch, FiresWhereTheModuleCannotPlaceTheInputAndNowhereElse) {
  const fs::path directory = FreshDirectory("noise-watch");
  WriteInput(directory / "example.wav", 1);
  WriteInput(directory / "faint.wav", 1.0 / 256);
  WriteInput(directory / "loud-noise.wav", 0, 8000);
  WriteInput(directory / "silence.wav", 0);
  const struct {
    const char* arguments;
    const char* warning;  // the start of stderr's line after "<file>: warning: ", or ""
  } cases[] = {
      {"run example.wav", ""},
      {"run example.wav --preset raw", ""},
      {"run silence.wav", ""},
      // The side-chain places a faint input; the module's own start is far above it.
      {"run faint.wav", ""},
      {"run faint.wav --preset raw", "0.0% of the frames decided speech"},
      {"run faint.wav --preset raw -q", ""},
      // Loud noise is all speech to the module, whose start lies under it.
      {"run loud-noise.wav --preset raw", "100.0% of the frames decided speech"},
      // The side-chain placed far under its background, or far over it.
      {"run example.wav --start-level -20", "100.0% of the frames decided speech"},
      {"run example.wav --start-level 60", "0.0% of the frames decided speech"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolResult result = RunTool(directory, c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    if (*c.warning == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      const std::string file =
          std::string(c.arguments).substr(4, std::string(c.arguments).find(' ', 4) - 4);
      EXPECT_EQ(result.err.rfind(file + ": warning: " + c.warning, 0), 0u) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
  }
}

}  // namespace
}  // namespace vadhost_test
