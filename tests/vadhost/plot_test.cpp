// The plot's lines are the detector's: the noise level traced by the host
// and the threshold drawn from it give the real module's decisions, frame
// for frame; and the time axis reads in seconds, minutes or hours.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host/module.h"
#include "tools/vadhost/core/effect_run.h"
#include "tools/vadhost/core/noise_trace.h"
#include "tools/vadhost/core/sample_scale.h"
#include "tools/vadhost/core/time_axis.h"

namespace vadhost_test {
namespace {

using vadhost::FrameSamples;
using vadhost::PinType;

TEST(NoiseTrace, ItsThresholdGivesTheModulesDecisionsFrameByFrame) {
  std::string error;
  const std::unique_ptr<vadhost::Module> module =
      vadhost::Module::Open(vadhost::Module::DefaultPath(), &error);
  ASSERT_TRUE(module) << error;
  const struct {
    PinType pins;
    int32_t block;
    double ratio;   // 0: the module's default
    int rehearsed;  // frames the effect hears first (EffectStream::Rehearse)
  } cases[] = {
      {PinType::Int16, 512, 0, 0},     // the module on 16-bit input
      {PinType::Int16, 160, 2.5, 0},   // another block length
      {PinType::Int32, 1000, 4, 0},    // and sample type
      {PinType::Double, 512, 1.5, 0},  // the side-chain's effect
      {PinType::Double, 512, 1.5, 8},  // a live side-chain's start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << vadhost::PinTypeName(c.pins) << " pins, block " << c.block << ", ratio "
                 << c.ratio << ", " << c.rehearsed << " frames rehearsed");
    vadhost::HostSettings settings;
    settings.pinType = c.pins;
    settings.blockLength = c.block;
    settings.setThreshold = c.ratio > 0;
    settings.threshold = c.ratio;
    std::vector<double> energies, rehearsal;
    std::vector<bool> decisions;
    double energy = 0;
    vadhost::EffectStream stream(*module, settings, [&](const vadhost::PinBlock& block) {
      if (block.rehearsal) {
        // The noise level hears it; nothing of it leaves as a decision.
        for (int64_t at = 0; at + FrameSamples <= static_cast<int64_t>(block.count);
             at += FrameSamples) {
          double frame = 0;
          for (int i = 0; i < FrameSamples; ++i) frame += block.input[at + i] * block.input[at + i];
          rehearsal.push_back(frame);
        }
        return;
      }
      for (size_t i = 0; i < block.count; ++i) {
        const int64_t n = block.position + static_cast<int64_t>(i);
        if ((n / FrameSamples) * FrameSamples < block.inputLength) {
          energy += block.input[i] * block.input[i];
          if ((n + 1) % FrameSamples == 0) {
            energies.push_back(energy);
            energy = 0;
          }
        }
        // The decision of input frame k leaves "VAD" with frame k + 1.
        const int64_t m = n - FrameSamples;
        if (m >= 0 && m < block.inputLength && m % FrameSamples == 0)
          decisions.push_back(block.vad[i] != 0);
      }
    });
    ASSERT_TRUE(stream.Start(&error)) << error;
    // A quiet background the noise level settles on, and between its frames
    // others from half its energy to 12 times it: many fall near the
    // threshold and near the edge of the noise update. The last frame is partial.
    std::mt19937 random(5);
    std::vector<double> samples;
    for (int frame = 0; frame < 3000; ++frame) {
      const double times =
          frame % 2 ? 1 : std::pow(24.0, static_cast<double>(random() % 1000) / 1000) / 2;
      const double amplitude = 0.02 * std::sqrt(times) * 2147483647.0;
      for (int i = 0; i < FrameSamples; ++i)
        samples.push_back(std::round(amplitude * std::sin(0.3 * i + frame) / 65536) * 65536);
    }
    samples.resize(samples.size() - 100);
    // Rehearsed: the stream's first frames, heard once before they are fed.
    const size_t heard = static_cast<size_t>(c.rehearsed) * FrameSamples;
    if (heard > 0) {
      ASSERT_TRUE(stream.Rehearse(samples.data(), heard, &error)) << error;
    }
    ASSERT_EQ(rehearsal.size(), static_cast<size_t>(c.rehearsed));
    ASSERT_TRUE(stream.Feed(samples.data(), samples.size(), &error)) << error;
    ASSERT_TRUE(stream.Finish(&error)) << error;

    ASSERT_EQ(energies.size(), decisions.size());
    vadhost::NoiseTrace noise;
    noise.Init(c.block, c.pins == PinType::Int16);
    for (double frame : rehearsal) noise.Frame(frame, stream.Threshold());
    size_t speech = 0, wrong = 0;
    for (size_t k = 0; k < energies.size(); ++k) {
      const bool traced =
          energies[k] >= stream.Threshold() * noise.Frame(energies[k], stream.Threshold());
      wrong += traced != decisions[k];
      speech += decisions[k];
    }
    EXPECT_EQ(wrong, 0u);
    // Both kinds, so that a trace off by a little shows.
    EXPECT_GT(speech, energies.size() / 10);
    EXPECT_LT(speech, energies.size() * 9 / 10);
  }
}

TEST(TimeAxis, SecondsMinutesOrHoursWithAboutTenTicks) {
  const struct {
    double duration;
    const char* title;
    double step;
    double at;
    const char* label;
  } cases[] = {
      {6.7, "time (s)", 1, 2.5, "2.5"},
      {119, "time (s)", 20, 60, "60"},
      {120, "time (min:s)", 15, 75, "1:15"},
      {600, "time (min:s)", 60, 540, "9:00"},
      {7199, "time (min:s)", 900, 3605, "60:05"},
      {3 * 3600, "time (h:min)", 1800, 9000, "2:30"},
      {10 * 3600, "time (h:min)", 3600, 36000, "10:00"},
      {30 * 86400, "time (h:min)", 5 * 86400, 86400 + 1800, "24:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    const vadhost::TimeAxis axis = vadhost::ChooseTimeAxis(c.duration);
    EXPECT_EQ(axis.title, c.title);
    EXPECT_EQ(axis.step, c.step);
    EXPECT_LE(c.duration / axis.step, 10);
    EXPECT_GE(c.duration / axis.step, 3);
    EXPECT_EQ(axis.Label(c.at), c.label);
  }
}

}  // namespace
}  // namespace vadhost_test
