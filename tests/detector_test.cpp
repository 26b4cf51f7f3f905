// Init and the energy detector.
#include <cmath>
#include <limits>

#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

class DetectorInit : public EffectTest {};

TEST_F(DetectorInit, SendsNotifyThenBlockLengthThenSampleType) {
  Call(effect, vad::SlotInit, {});
  EXPECT_EQ(Sent(host, effect), Requests(vadhost::InitRequests));
  for (const auto& request : host.requests) EXPECT_EQ(request.pointer, nullptr);
}

TEST_F(DetectorInit, SeedsNoiseLevelAndFloorFromTheHostsAnswers) {
  struct Row {
    int32_t blockLength, sampleType;
    double noiseLevel, noiseFloor;
  };
  // The level is the block length times 1048576 for sample type 1 and times 4503599090499600 for
  // the other types here; the floor is a 64th of it, so 512 gives 536870912 and 8388608. The
  // extreme lengths need a product formed in double, since an int32_t would overflow.
  const Row table[] = {
      {512, 1, 536870912.0, 8388608.0},
      {512, 0, 512 * 4503599090499600.0, 512 * 4503599090499600.0 / 64},
      {1, 2, 4503599090499600.0, 4503599090499600.0 / 64},
      {160, -7, 160 * 4503599090499600.0, 160 * 4503599090499600.0 / 64},
      {0, 1, 0.0, 0.0},
      {-3, 1, -3145728.0, -49152.0},
      {2147483647, 1, 2147483647.0 * 1048576.0, 2147483647.0 * 16384.0},
      {-2147483647 - 1, 5, -2147483648.0 * 4503599090499600.0,
       -2147483648.0 * 4503599090499600.0 / 64},
  };
  for (const Row& row : table) {
    Start(row.blockLength, row.sampleType);
    EXPECT_EQ(At<double>(effect, offsets::noiseLevel), row.noiseLevel)
        << row.blockLength << "/" << row.sampleType;
    EXPECT_EQ(At<double>(effect, offsets::noiseFloor), row.noiseFloor)
        << row.blockLength << "/" << row.sampleType;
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
  // Marks in both buffers, the flag and the ratio make it visible which of them the second Init
  // clears and which it leaves.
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
  // With both pointers null, Init has to acquire buffers again.
  Start();
  EXPECT_NE(At<double*>(effect, offsets::frameBuffer), nullptr);
}

}  // namespace
}  // namespace vadtest

namespace vadtest {
namespace {

// CompleteFrame through Process: one 512-sample block completes one frame.
class DetectorFrames : public EffectTest {
 protected:
  // Block copies 512 samples, so the vector must hold at least that many; format word and sample
  // size have to agree, 9 with two bytes and 2 with eight.
  void Frame(const std::vector<int16_t>& samples) { Block(9, samples.data(), 2); }
  void Frame(const std::vector<double>& samples) { Block(2, samples.data(), 8); }
  void Block(uint32_t format, const void* samples, size_t bytesPerSample) {
    std::vector<uint8_t> in(512 * bytesPerSample), out(in.size()), vad(in.size());
    std::memcpy(in.data(), samples, in.size());
    Pins(format, 512, in.data(), out.data(), vad.data()).Process(effect);
  }
  // Two half frames of different values, for exact energies between the grid points.
  static std::vector<int16_t> Halves(int16_t a, int16_t b) {
    // The energy is 256a² + 256b²: for 2048 and 1024 that is 1342177280.
    std::vector<int16_t> frame(512, a);
    std::fill(frame.begin() + 256, frame.end(), b);
    return frame;
  }
  void SetThreshold(double ratio) {
    std::memcpy(reinterpret_cast<uint8_t*>(effect) + offsets::threshold, &ratio, 8);
  }
  double NoiseLevel() const { return At<double>(effect, offsets::noiseLevel); }
  int32_t Decision() const { return At<int32_t>(effect, offsets::vadFlag); }
  const std::vector<int16_t> silence = std::vector<int16_t>(512, 0);
};

TEST_F(DetectorFrames, SilenceDecaysTheNoiseLevelToTheFloor) {
  Start();
  // Silence has energy 0, so an update leaves 0.75 of the level: 536870912 becomes 402653184.
  const double expected[] = {402653184.0, 301989888.0, 226492416.0};
  for (double level : expected) {
    Frame(silence);
    EXPECT_EQ(NoiseLevel(), level);
  }
  for (int frame = 4; frame <= 14; ++frame) Frame(silence);
  // This is 536870912 × 0.75^14. One more step would give 7174453.5, below the floor of 8388608,
  // so from frame 15 on the level is held there.
  EXPECT_EQ(NoiseLevel(), 9565938.0);
  for (int frame = 15; frame <= 20; ++frame) {
    Frame(silence);
    EXPECT_EQ(NoiseLevel(), 8388608.0) << frame;
    EXPECT_EQ(Decision(), 0);
  }
}

TEST_F(DetectorFrames, EnergyAtTheRatioIsActiveAndJustBelowIsNot) {
  Start();
  Frame(std::vector<int16_t>(512, 2048));  // 2147483648 = 4 × noiseLevel
  EXPECT_EQ(Decision(), 1);
  // The energy is above the update bound of 2.5 times the level, so the level stays and the next
  // frame meets the same limit.
  EXPECT_EQ(NoiseLevel(), 536870912.0);
  Frame(std::vector<int16_t>(512, 2047));  // 2145387008
  EXPECT_EQ(Decision(), 0);
  EXPECT_EQ(NoiseLevel(), 536870912.0);
}

TEST_F(DetectorFrames, EnergyAtTheUpdateBoundFeedsTheEstimate) {
  Start();
  Frame(Halves(2048, 1024));  // 1342177280 = (4 × 0.625) × noiseLevel
  // A quarter of the energy plus three quarters of the old level, 738197504. Energy equal to the
  // bound still counts as background.
  EXPECT_EQ(NoiseLevel(), 0.25 * 1342177280.0 + 0.75 * 536870912.0);
  EXPECT_EQ(Decision(), 0);
}

TEST_F(DetectorFrames, BackgroundAtThreeTimesTheNoiseIsNeitherAbsorbedNorActive) {
  Start();
  std::vector<int16_t> background(512, 0);
  // 384 × 2048² is 1610612736, between the update bound at 2.5 times the level and the activity
  // limit at 4 times.
  std::fill(background.begin(), background.begin() + 384, 2048);  // 3 × noiseLevel
  for (int frame = 0; frame < 50; ++frame) {
    Frame(background);
    ASSERT_EQ(NoiseLevel(), 536870912.0);
    ASSERT_EQ(Decision(), 0);
  }
  // Had the background been absorbed, the level would have climbed towards 1610612736, and these
  // frames would fall short of four times that.
  for (int frame = 0; frame < 50; ++frame) {
    Frame(std::vector<int16_t>(512, 2048));
    ASSERT_EQ(Decision(), 1);
  }
}

TEST_F(DetectorFrames, RatioZeroMakesEveryFrameActiveAndOnlySilenceFeedsTheEstimate) {
  Start();
  // Both limits become 0. A frame of ones has energy 512, which reaches the activity limit but
  // exceeds the update bound; silence satisfies both tests.
  SetThreshold(0.0);
  Frame(std::vector<int16_t>(512, 1));
  EXPECT_EQ(Decision(), 1);
  EXPECT_EQ(NoiseLevel(), 536870912.0);
  Frame(silence);
  EXPECT_EQ(Decision(), 1);
  EXPECT_EQ(NoiseLevel(), 402653184.0);
}

TEST_F(DetectorFrames, BlockLengthZeroKeepsTheEstimateAtZeroAndEverythingActive) {
  Start(0);
  // Level and floor are both 0, so silence averages 0 into 0 and the ones exceed the update bound;
  // energies 0 and 512 both reach an activity limit of 0.
  for (const auto& frame : {silence, std::vector<int16_t>(512, 1), silence}) {
    Frame(frame);
    EXPECT_EQ(NoiseLevel(), 0.0);
    EXPECT_EQ(Decision(), 1);
  }
}

TEST_F(DetectorFrames, NegativeBlockLengthGivesNegativeLevels) {
  Start(-1);
  EXPECT_EQ(NoiseLevel(), -1048576.0);
  Frame(silence);  // 0 <= 2.5 × -1048576 is false: no update, but the floor is above
  EXPECT_EQ(NoiseLevel(), -16384.0);
  EXPECT_EQ(Decision(), 1);
}

TEST_F(DetectorFrames, NotANumberInAFrameUpdatesNothingAndIsInactive) {
  Start(512, 1);
  std::vector<double> frame(512, 10.0);
  frame[300] = std::numeric_limits<double>::quiet_NaN();
  Frame(frame);
  // One NaN makes the whole sum NaN and its comparisons false. Without it this quiet frame would
  // have pulled the level down to 402665984.
  EXPECT_EQ(NoiseLevel(), 536870912.0);
  EXPECT_EQ(Decision(), 0);
  // Also shows that the energy sum starts afresh, since a NaN carried over would keep this frame
  // inactive.
  Frame(std::vector<double>(512, 1e6));  // loud, so without the NaN it is active
  EXPECT_EQ(Decision(), 1);
}

TEST_F(DetectorFrames, NotANumberRatioStopsUpdatesAndDecidesInactive) {
  Start();
  SetThreshold(std::numeric_limits<double>::quiet_NaN());
  // One frame that would normally lower the level and one that would normally be active: both
  // limits are multiples of the ratio, so both comparisons fail.
  for (const auto& frame : {silence, std::vector<int16_t>(512, 30000)}) {
    Frame(frame);
    EXPECT_EQ(NoiseLevel(), 536870912.0);
    EXPECT_EQ(Decision(), 0);
  }
}

TEST_F(DetectorFrames, AUnitRangeFloatStreamSinksToTheFloorAndStaysInactive) {
  Start(512, 0);
  const double floor = 512 * 4503599090499600.0 / 64;
  Random random(5);
  // The level starts at 64 times the floor and loses about a quarter per frame, so it arrives at
  // the 15th; 40 frames leave room to spare.
  for (int frame = 0; frame < 40; ++frame) {
    std::vector<double> samples(512);
    for (double& s : samples) s = static_cast<float>(2 * random.Unit() - 1);
    Frame(samples);
    EXPECT_EQ(Decision(), 0);
  }
  EXPECT_EQ(NoiseLevel(), floor);
  // With the level at the floor, this ratio puts the activity limit at about 512, the energy of
  // 512 ones; the update bound is then about 320, so the frame is not absorbed.
  SetThreshold(512 / floor);  // at the documented limit a full-scale frame is active
  Frame(std::vector<double>(512, 1.0));
  EXPECT_EQ(Decision(), 1);
}

}  // namespace
}  // namespace vadtest
