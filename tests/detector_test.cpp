// Init and the energy detector.
#include <cmath>
#include <limits>

#include "tests/support.h"

namespace vadtest {
namespace {

class DetectorInit : public EffectTest {};

TEST_F(DetectorInit, SendsNotifyThenBlockLengthThenSampleType) {
  Call(effect, vad::SlotInit, {});
  ASSERT_EQ(host.Codes(), (std::vector<int32_t>{vad::RequestNotify, vad::RequestGetBlockLength,
                                                vad::RequestGetSampleType}));
  EXPECT_EQ(host.requests[0].index, vad::NotifyInit);
  for (const auto& request : host.requests) {
    EXPECT_EQ(request.effect, effect);
    EXPECT_EQ(request.pointer, nullptr);
  }
  EXPECT_EQ(host.requests[1].index, 0);
  EXPECT_EQ(host.requests[2].index, 0);
}

TEST_F(DetectorInit, SeedsNoiseLevelAndFloorFromTheHostsAnswers) {
  struct Row {
    int32_t blockLength, sampleType;
    double noiseLevel, noiseFloor;
  };
  const Row table[] = {
      {512, 1, 536870912.0, 8388608.0},
      {512, 0, 512 * 4503599090499600.0, 512 * 4503599090499600.0 / 64},
      {1, 2, 4503599090499600.0, 4503599090499600.0 / 64},
      {160, -7, 160 * 4503599090499600.0, 160 * 4503599090499600.0 / 64},
      {0, 1, 0.0, 0.0},
      {-3, 1, -3145728.0, -49152.0},
      {2147483647, 1, 2147483647.0 * 1048576.0, 2147483647.0 * 16384.0},
      {-2147483647 - 1, 5, -2147483648.0 * 4503599090499600.0, -2147483648.0 * 4503599090499600.0 / 64},
  };
  for (const Row& row : table) {
    Start(row.blockLength, row.sampleType);
    EXPECT_EQ(At<double>(effect, offsets::noiseLevel), row.noiseLevel) << row.blockLength << "/" << row.sampleType;
    EXPECT_EQ(At<double>(effect, offsets::noiseFloor), row.noiseFloor) << row.blockLength << "/" << row.sampleType;
    EXPECT_EQ(At<int32_t>(effect, offsets::readPos), 0);
    EXPECT_EQ(At<int32_t>(effect, offsets::frameFill), 0);
  }
}

TEST_F(DetectorInit, AcquiresTwoSeparateZeroFilledFrames) {
  Start();
  auto* frame = At<double*>(effect, offsets::frameBuffer);
  auto* delay = At<double*>(effect, offsets::delayBuffer);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(delay, nullptr);
  EXPECT_TRUE(frame + 512 <= delay || delay + 512 <= frame) << "the buffers overlap";
  for (int i = 0; i < 512; ++i) ASSERT_EQ(frame[i] + delay[i], 0.0) << i;
}

TEST_F(DetectorInit, SecondInitReseedsClearsTheDecisionKeepsTheRatioAndReusesTheBuffers) {
  Start();
  auto* frame = At<double*>(effect, offsets::frameBuffer);
  auto* delay = At<double*>(effect, offsets::delayBuffer);
  frame[7] = 3.0;
  delay[511] = -1.0;
  const int32_t active = 1;
  const double ratio = 9.5;
  std::memcpy(reinterpret_cast<uint8_t*>(effect) + offsets::vadFlag, &active, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(effect) + offsets::threshold, &ratio, 8);
  Start(256, 1);
  EXPECT_EQ(At<double>(effect, offsets::noiseLevel), 268435456.0);
  EXPECT_EQ(At<int32_t>(effect, offsets::vadFlag), 0);
  EXPECT_EQ(At<double>(effect, offsets::threshold), 9.5);
  EXPECT_EQ(At<double>(effect, offsets::smoothing), 0.75);
  EXPECT_EQ(At<double*>(effect, offsets::frameBuffer), frame);
  EXPECT_EQ(At<double*>(effect, offsets::delayBuffer), delay);
  EXPECT_EQ(frame[7], 0.0);
  EXPECT_EQ(delay[511], 0.0);
}

TEST_F(DetectorInit, ReleaseFreesBothBuffersOnceAndKeepsTheRest) {
  Start();
  Call(effect, vad::SlotRelease, {});
  EXPECT_EQ(At<double*>(effect, offsets::frameBuffer), nullptr);
  EXPECT_EQ(At<double*>(effect, offsets::delayBuffer), nullptr);
  EXPECT_EQ(At<double>(effect, offsets::noiseLevel), 536870912.0);
  Call(effect, vad::SlotRelease, {});  // nothing held: nothing freed twice
  EXPECT_TRUE(host.requests.empty());
  Start();
  EXPECT_NE(At<double*>(effect, offsets::frameBuffer), nullptr);
}

}  // namespace
}  // namespace vadtest
