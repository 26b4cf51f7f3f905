// The side-chain's parts on their own: the voice band's response, the
// placement's percentiles under a power-of-two scaling, the whitener, and
// the live events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/vadhost/core/events.h"
#include "tools/vadhost/core/level_placement.h"
#include "tools/vadhost/core/voice_band.h"
#include "tools/vadhost/core/whitening.h"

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
  // Digital silence is no background: the window holds what was heard.
  LevelWindow gated(4);
  for (double e : {0.0, 5.0, 0.0, 0.0, 7.0}) gated.Add(e);
  EXPECT_EQ(gated.Size(), 2u);
  EXPECT_EQ(gated.Percentile(0), 5);
  // After a rise the window keeps only the latest frames, and the oldest of
  // those leaves first once it is full again.
  LevelWindow risen(4);
  for (double e : {1.0, 2.0, 3.0, 4.0}) risen.Add(e);
  risen.KeepLatest(2);
  EXPECT_EQ(risen.Size(), 2u);
  EXPECT_EQ(risen.Percentile(0), 3);
  for (double e : {9.0, 1.0, 8.0}) risen.Add(e);
  EXPECT_EQ(risen.Size(), 4u);
  const double held[] = {1, 4, 8, 9};
  for (int rank = 0; rank < 4; ++rank) EXPECT_EQ(risen.Percentile(rank / 4.0), held[rank]) << rank;
}

TEST(LevelPlacement, AverageIsTheMeanOfTheLatestFramesAndScalesExactly) {
  vadhost::FrameAverage average(3), scaled(3);
  const struct { double energy, mean; } steps[] = {{3, 3}, {6, 4.5}, {0, 3}, {9, 5}, {0.3, 3.1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.energy);
    const double mean = average.Add(s.energy);
    EXPECT_DOUBLE_EQ(mean, s.mean);
    EXPECT_EQ(scaled.Add(std::ldexp(s.energy, -12)), std::ldexp(mean, -12));
  }
}

TEST(LevelPlacement, GainPutsTheStartAboveTheBackgroundOrTheLoudFloor) {
  vadhost::Placement placement;  // 18 dB over, floor 50 dB under the loudest
  EXPECT_DOUBLE_EQ(vadhost::PlacedBackground(1e3, 1e6, placement), 1e3);
  EXPECT_DOUBLE_EQ(vadhost::PlacedBackground(1.0, 1e6, placement), 10.0);  // near-silent
  const double gain = vadhost::PlacementGain(1e3, 1e12, placement);
  EXPECT_NEAR(10 * std::log10(1e12 / (gain * gain * 1e3)), 18, 1e-9);
  EXPECT_EQ(vadhost::PlacementGain(0, 1e12, placement), 1);
}

// Frames of noise x[n] = rho x[n-lag] + e[n] at `level`.
std::vector<double> Coloured(double rho, size_t lag, double level, size_t frames,
                             std::mt19937* random) {
  std::normal_distribution<double> e(0, level);
  std::vector<double> x(frames * 512);
  for (size_t n = 0; n < x.size(); ++n) x[n] = (n >= lag ? rho * x[n - lag] : 0) + e(*random);
  return x;
}

double Correlation(const std::vector<double>& x, size_t lag) {
  double r0 = 0, r1 = 0;
  for (size_t n = lag; n < x.size(); ++n) {
    r0 += x[n] * x[n];
    r1 += x[n] * x[n - lag];
  }
  return r1 / r0;
}

// A fit to the AR(1) background of Coloured(0.9, ...): the predictor is
// 1 - 0.9 z^-L, and what it leaves is about the innovation's share,
// 1 - 0.9^2 (the quietest frames are a little whiter than the rest).
void ExpectFitsTheBackground(const vadhost::Whitener& whitener, double gain, double tolerance) {
  ASSERT_EQ(whitener.Coefficients().size(), 3u);
  EXPECT_NEAR(whitener.Coefficients()[1], -0.9, tolerance);
  EXPECT_NEAR(whitener.Coefficients()[2], 0, tolerance);
  EXPECT_NEAR(gain, 1 - 0.81, 2 * tolerance);
}

TEST(Whitening, FitsTheQuietFramesAndScalesExactly) {
  // Quiet frames of strongly coloured noise (brown-like, or its like at a
  // third of the rate for taps 3 apart) and, in between, louder frames of
  // white noise (speech, to the fit): the quietest fifth is all background.
  const struct {
    size_t lag;
    int shift;  // samples scaled by 2^shift
  } cases[] = {{1, 0}, {1, -7}, {1, 5}, {3, 0}, {3, -7}};
  std::vector<double> reference;
  double referenceGain = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lag " << c.lag << ", 2^" << c.shift);
    std::mt19937 random(5);
    const std::vector<double> quiet = Coloured(0.9, c.lag, 1, 400, &random);
    const std::vector<double> loud = Coloured(0, 1, 30, 200, &random);
    if (c.shift == 0) reference.clear();
    vadhost::NoiseColour colour(2, c.lag);
    std::vector<double> frame(512);
    for (size_t f = 0; f < 600; ++f) {
      const double* from = f % 3 == 2 ? &loud[f / 3 * 512] : &quiet[(f - f / 3) * 512];
      double energy = 0;
      for (size_t i = 0; i < 512; ++i) {
        frame[i] = std::ldexp(from[i], c.shift);
        energy += frame[i] * frame[i];
      }
      colour.Add(frame.data(), frame.size(), energy);
    }
    double gain = 0;
    vadhost::Whitener whitener = colour.Fit(0.2, &gain);
    ExpectFitsTheBackground(whitener, gain, 0.03);
    std::vector<double> y(quiet.begin(), quiet.begin() + 20 * 512);
    for (double& v : y) v = std::ldexp(v, c.shift);
    whitener.Process(y.data(), y.size());
    EXPECT_NEAR(Correlation(y, c.lag), 0, 0.05);  // the background left white
    for (double& v : y) v = std::ldexp(v, -c.shift);
    if (reference.empty()) {
      reference = y;
      referenceGain = gain;
    }
    EXPECT_EQ(y, reference);  // bit for bit at every power-of-two level
    EXPECT_EQ(gain, referenceGain);
  }
  // Nothing heard, or no order: the signal passes unchanged.
  double gain = 0;
  EXPECT_EQ(vadhost::NoiseColour(2, 1).Fit(0.2, &gain).Coefficients(), std::vector<double>{1.0});
  EXPECT_EQ(gain, 1);
  vadhost::NoiseColour none(0, 1);
  none.Add(reference.data(), 512, 1.0);
  EXPECT_EQ(none.Fit(0.2, &gain).Coefficients(), std::vector<double>{1.0});
  // Taps about as far apart as at 8 kHz, at every rate.
  const struct {
    uint32_t rate;
    size_t lag;
  } lags[] = {{8000, 1}, {11025, 1}, {16000, 2}, {22050, 2}, {44100, 5}, {48000, 6}, {96000, 12}};
  for (const auto& l : lags) EXPECT_EQ(vadhost::WhiteningLag(l.rate), l.lag) << l.rate;
}

TEST(Whitening, RecentFramesRefitToTheBackgroundTheyHold) {
  // White frames first, then more than the ring holds of brown-like
  // background with louder white frames (speech) among them: the fit sees
  // only the latest frames, and of them the quietest.
  std::mt19937 random(7);
  const std::vector<double> white = Coloured(0, 1, 1, 100, &random);
  const std::vector<double> brown = Coloured(0.9, 2, 1, 150, &random);
  const std::vector<double> loud = Coloured(0, 1, 30, 50, &random);
  vadhost::RecentColour recent(2, 2, 120);
  for (size_t f = 0; f < 100; ++f) recent.Add(&white[f * 512], 512);
  for (size_t f = 0; f < 200; ++f)
    recent.Add(f % 4 == 3 ? &loud[f / 4 * 512] : &brown[(f - f / 4) * 512], 512);
  EXPECT_EQ(recent.Size(), 120u);
  double gain = 0;
  vadhost::Whitener whitener = recent.Fit(0.2, &gain);
  // Fewer frames than the whole input's fit has, so a looser bound.
  ExpectFitsTheBackground(whitener, gain, 0.05);
  ASSERT_EQ(whitener.Coefficients().size(), 3u);
  // What it leaves of each held frame, against filtering the frame itself
  // (the frame's first samples aside: they carry a share of the unwhitened
  // energy, so within 15%).
  const std::vector<double> left = recent.Whitened(whitener);
  ASSERT_EQ(left.size(), 120u);
  for (size_t f = 80; f < 200; ++f) {
    const double* from = f % 4 == 3 ? &loud[f / 4 * 512] : &brown[(f - f / 4) * 512];
    std::vector<double> frame(from - 4, from + 512);  // with the history the taps reach
    vadhost::Whitener fresh = whitener;
    fresh.Process(frame.data(), frame.size());
    double energy = 0;
    for (size_t i = 4; i < frame.size(); ++i) energy += frame[i] * frame[i];
    EXPECT_NEAR(left[f - 80] / energy, 1, 0.15) << f;
  }
  // After a rise only the latest frames are held.
  recent.KeepLatest(30);
  EXPECT_EQ(recent.Whitened(whitener), std::vector<double>(left.end() - 30, left.end()));
  // Nothing held, or only silence: the signal passes unchanged.
  vadhost::RecentColour empty(2, 1, 10);
  EXPECT_EQ(empty.Fit(0.2, &gain).Coefficients(), std::vector<double>{1.0});
  const std::vector<double> zeros(512, 0.0);
  empty.Add(zeros.data(), zeros.size());
  EXPECT_EQ(empty.Fit(0.2, &gain).Coefficients(), std::vector<double>{1.0});
  EXPECT_EQ(gain, 1);
}

TEST(Whitening, FrameLagsTwoAtATimeAreTheLagsOneByOne) {
  // Every order (an odd one leaves a lag unpaired), tap spacings from 1 to
  // the widest rate's, and lengths around the four-sample steps and the
  // lags themselves (shorter than a lag: that lag is 0).
  std::mt19937 random(11);
  std::normal_distribution<double> level(0, 1e8);
  std::vector<double> band(1100);
  for (double& v : band) v = level(random);
  band[7] = 1e300;  // squares beyond the range, as a loud band may give
  band[300] = -0.0;
  for (int order = 1; order <= vadhost::MaxWhiteningOrder; ++order) {
    for (const size_t lag : {1, 2, 5, 6, 12}) {
      for (const size_t count : {0, 1, 5, 6, 7, 12, 13, 17, 511, 512, 1100}) {
        const vadhost::ColourLags fast = vadhost::FrameLags(band.data(), count, 3.0, order, lag);
        const vadhost::ColourLags plain =
            vadhost::FrameLagsPlain(band.data(), count, 3.0, order, lag);
        for (size_t k = 0; k < fast.size(); ++k)
          EXPECT_EQ(std::memcmp(&fast[k], &plain[k], sizeof(double)), 0)
              << "order " << order << ", lag " << lag << ", " << count << " samples: lag " << k
              << " is " << fast[k] << ", plain " << plain[k];
      }
    }
  }
}

TEST(Whitening, InPlaceFromTheEndIsTheFilterFromACopy) {
  // Orders with and without their own loop, taps 1 to 6 apart, and pieces
  // shorter than, as long as and longer than the history, one after the
  // other, so that each starts from the history the one before left.
  std::mt19937 random(13);
  std::normal_distribution<double> level(0, 1e6);
  for (const size_t order : {1, 2, 3, 8}) {
    for (const size_t lag : {1, 2, 6}) {
      std::vector<double> a(order + 1, 1.0);
      for (size_t k = 1; k <= order; ++k) a[k] = level(random) / 3e6;
      vadhost::Whitener fast(a, lag), plain(a, lag);
      const size_t length = order * lag;
      for (const size_t count : {size_t{0}, size_t{1}, length - 1, length, length + 1, size_t{2},
                                 size_t{512}, size_t{3}, 2 * length + 1, size_t{4096}}) {
        std::vector<double> got(count);
        for (double& v : got) v = level(random);
        std::vector<double> expected = got;
        fast.Process(got.data(), count);
        plain.ProcessPlain(expected.data(), count);
        for (size_t i = 0; i < count; ++i)
          ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(double)), 0)
              << "order " << order << ", lag " << lag << ", " << count << " samples: at " << i
              << ", " << got[i] << " against " << expected[i];
      }
    }
  }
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
