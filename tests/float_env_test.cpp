// A host may run with any x87 precision, rounding mode, flush-to-zero or
// denormals-are-zero. The module must give the same bits as under the default
// settings, and hand the host its own settings back.
// Streams under such settings are compared with the model in model_test.cpp;
// here the ratio, whose comparisons and copies a subnormal would expose.
#include "tests/support.h"

namespace vadtest {
namespace {

class RatioUnderHostSettings : public EffectTest,
                               public ::testing::WithParamInterface<FloatSetting> {
 protected:
  // Sets the ratio under the host's settings; true when the module notified.
  bool SetThreshold(double ratio) {
    host.requests.clear();
    const auto outcome = CallUnder(GetParam(), effect, vad::SlotSetParameter,
                                   {vad::ParamThreshold, Word(&ratio), 0});
    // This module hands back the host's status flags too, not only its settings.
    EXPECT_EQ(outcome.StatusFlagsChanged(), 0u) << GetParam().name << ", ratio " << ratio;
    return host.Codes() == std::vector<int32_t>{vad::RequestNotify};
  }
  uint64_t ThresholdBits() {
    uint64_t bits = 0;
    CallUnder(GetParam(), effect, vad::SlotGetParameter, {vad::ParamThreshold, Word(&bits)});
    return bits;
  }
};

TEST_P(RatioUnderHostSettings, SubnormalsAreNeitherZeroNorFlushed) {
  CallUnder(GetParam(), effect, vad::SlotInit, {});
  const double negative = -4.9e-324, positive = 4.9e-324;
  uint64_t positiveBits;
  std::memcpy(&positiveBits, &positive, 8);
  EXPECT_TRUE(SetThreshold(3.0));
  // Below zero even under DAZ: stored as +0.0, and notified.
  EXPECT_TRUE(SetThreshold(negative));
  EXPECT_EQ(ThresholdBits(), 0u);
  // Not equal to the stored 0.0 either, so it notifies again and still stores +0.0.
  EXPECT_TRUE(SetThreshold(negative));
  EXPECT_EQ(ThresholdBits(), 0u);
  // A positive subnormal is kept bit for bit.
  EXPECT_TRUE(SetThreshold(positive));
  EXPECT_EQ(ThresholdBits(), positiveBits);
  EXPECT_FALSE(SetThreshold(positive));
}

INSTANTIATE_TEST_SUITE_P(Hosts, RatioUnderHostSettings, ::testing::ValuesIn(vadhost::FloatSettings),
                         [](const auto& info) { return TestName(info.param); });

}  // namespace
}  // namespace vadtest
