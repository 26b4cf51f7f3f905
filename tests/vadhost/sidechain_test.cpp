// The side-chain's parts on their own: the voice band's response, the
// placement's percentiles under a power-of-two scaling, and the live events.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tools/vadhost/core/events.h"
#include "tools/vadhost/core/level_placement.h"
#include "tools/vadhost/core/voice_band.h"

namespace vadhost_test {
namespace {

using vadhost::LevelHistogram;
using vadhost::LevelWindow;
using vadhost::VoiceBand;

// The steady-state gain in dB of the band at `hz`, from a sine.
double GainDb(double hz, uint32_t rate) {
  VoiceBand band(200, 4000, 4, rate);
  std::vector<double> x(rate), y(rate);
  for (size_t n = 0; n < x.size(); ++n) x[n] = std::sin(2 * std::acos(-1.0) * hz * n / rate);
  band.Process(x.data(), y.data(), x.size());
  double in = 0, out = 0;
  for (size_t n = x.size() / 2; n < x.size(); ++n) {
    in += x[n] * x[n];
    out += y[n] * y[n];
  }
  return 10 * std::log10(out / in);
}

TEST(VoiceBand, PassesTheVoiceAndRemovesHumAndHiss) {
  for (uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
    SCOPED_TRACE(rate);
    EXPECT_NEAR(GainDb(1000, rate), 0, 0.1);
    EXPECT_NEAR(GainDb(200, rate), -3, 0.2);  // Butterworth: half power at the edge
    EXPECT_LT(GainDb(50, rate), -45);         // mains hum
    if (rate > 8000) {
      EXPECT_NEAR(GainDb(4000, rate), -3, 0.5);
      EXPECT_LT(GainDb(7000, rate), -18);
    }
  }
}

TEST(LevelPlacement, PercentilesFollowAPowerOfTwoExactly) {
  std::mt19937 random(3);
  std::lognormal_distribution<double> energy(10, 3);
  LevelHistogram plain, scaled;
  LevelWindow window(100), windowScaled(100);
  for (int i = 0; i < 1000; ++i) {
    const double e = i % 50 == 0 ? 0.0 : energy(random);
    plain.Add(e);
    scaled.Add(std::ldexp(e, -10));  // the samples scaled by 2^-5
    window.Add(e);
    windowScaled.Add(std::ldexp(e, -10));
  }
  for (double share : {0.0, 0.01, 0.2, 0.5, 0.99}) {
    EXPECT_EQ(std::ldexp(plain.Percentile(share), -10), scaled.Percentile(share));
    EXPECT_EQ(std::ldexp(window.Percentile(share), -10), windowScaled.Percentile(share));
  }
  // Within a sixteenth of an octave below the exact percentile.
  LevelHistogram ramp;
  for (int i = 1; i <= 1000; ++i) ramp.Add(i);
  EXPECT_LE(ramp.Percentile(0.2), 201);
  EXPECT_GT(ramp.Percentile(0.2), 201 / std::exp2(1.0 / 16) - 1);
  EXPECT_EQ(LevelHistogram().Percentile(0.2), 0);
  EXPECT_EQ(ramp.Loudest(), 1000);
}

TEST(LevelPlacement, GainPutsTheStartAboveTheBackgroundOrTheLoudFloor) {
  vadhost::Placement placement;  // 18 dB over, floor 50 dB under the loudest
  EXPECT_DOUBLE_EQ(vadhost::PlacedBackground(1e3, 1e6, placement), 1e3);
  EXPECT_DOUBLE_EQ(vadhost::PlacedBackground(1.0, 1e6, placement), 10.0);  // near-silent
  const double gain = vadhost::PlacementGain(1e3, 1e12, placement);
  EXPECT_NEAR(10 * std::log10(1e12 / (gain * gain * 1e3)), 18, 1e-9);
  EXPECT_EQ(vadhost::PlacementGain(0, 1e12, placement), 1);
}

TEST(SpeechEvents, StartAtOnceAndEndOnceThePauseIsLongEnough) {
  // Frames of 100 samples at 1000 Hz; a pause of 0.2 s is closed, 0.3 s is not.
  vadhost::SpeechEvents events(0.25, 1000);
  const bool decisions[] = {0, 1, 1, 0, 0, 1, 0, 0, 0, 1};
  std::vector<std::string> after;
  std::string lines;
  for (int f = 0; f < 10; ++f) {
    events.Frame(f * 100, f * 100 + 100, decisions[f], &lines);
    after.push_back(lines);
  }
  events.Finish(&lines);
  EXPECT_EQ(after[1], "start\t0.100000\n");  // on the first frame of speech
  EXPECT_EQ(after[7], after[1]);             // the pause at 0.3 s was closed
  EXPECT_EQ(after[8], after[1] + "end\t0.600000\n");
  EXPECT_EQ(lines, after[8] + "start\t0.900000\nend\t1.000000\n");
}

}  // namespace
}  // namespace vadhost_test
