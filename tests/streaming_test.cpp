// Process: the frame positions of the worked examples, empty blocks, pins
// without buffers, which record fields are read, in-place pins and the
// conversions after a format change. The comparison with the stream model
// over every format and block length is in model_test.cpp.
#include <limits>

#include "detector/sample_convert.h"
#include "effect/sample_format.h"
#include "host/allocation_counter.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

constexpr uint8_t Poison = 0xEE;

class Streaming : public EffectTest {
 protected:
  // One 16-bit block through Process, Output and VAD returned.
  void Int16Block(const std::vector<int16_t>& samples, std::vector<int16_t>* out = nullptr,
                  std::vector<int16_t>* vad = nullptr) {
    std::vector<int16_t> input(samples), o(samples.size()), v(samples.size());
    Pins pins(9, int32_t(samples.size()), input.data(), o.data(), v.data());
    EXPECT_EQ(pins.Process(effect), 1u);
    if (out) *out = o;
    if (vad) *vad = v;
  }
};

TEST_F(Streaming, BlocksOf160CompleteTheFirstFrameAfter32SamplesOfTheFourthCall) {
  Start(160);
  std::vector<int16_t> out, vad;
  for (int call = 0; call < 4; ++call) {
    std::vector<int16_t> block(160);
    for (int i = 0; i < 160; ++i)
      block[i] = int16_t(call < 3 || i < 32 ? 5000 + call * 160 + i : 7);
    Int16Block(block, &out, &vad);
    EXPECT_EQ(At<int32_t>(effect, offsets::readPos), 0);
  }
  EXPECT_EQ(At<int32_t>(effect, offsets::frameFill), 128);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;  // still frame 0's silence
  for (int i = 32; i < 160; ++i) EXPECT_EQ(out[i], 5000 + i - 32) << i;
  for (int i = 32; i < 160; ++i) EXPECT_EQ(vad[i], 1) << i;  // a loud first frame is active
  for (int i = 0; i < 32; ++i) EXPECT_EQ(vad[i], 0) << i;
}

TEST_F(Streaming, ABlockOf1300CompletesTwoFramesAndKeeps276) {
  Start(1300);
  Int16Block(std::vector<int16_t>(1300, 3000));
  EXPECT_EQ(At<int32_t>(effect, offsets::frameFill), 276);
}

TEST_F(Streaming, EmptyAndNegativeBlocksChangeNothing) {
  Start();
  Int16Block(std::vector<int16_t>(100, 1));
  for (int32_t count : {0, -1, -512, INT32_MIN}) {
    int16_t in[4] = {1, 2, 3, 4}, out[4], vad[4];
    std::memset(out, Poison, sizeof out);
    std::memset(vad, Poison, sizeof vad);
    Pins pins(9, count, in, out, vad);
    EXPECT_EQ(pins.Process(effect), 1u);
    EXPECT_EQ(At<int32_t>(effect, offsets::frameFill), 100);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(uint16_t(out[i]) + uint16_t(vad[i]), 2 * 0xEEEE);
  }
}

TEST_F(Streaming, WithoutBuffersABlockPassesUntouched) {
  // Before Init, after Release: the module holds no frame and must not use
  // one, neither for a block nor for a single sample in any format.
  for (bool released : {false, true}) {
    if (released) {
      Start();
      Int16Block(std::vector<int16_t>(100, 1));
      Call(effect, vad::SlotRelease, {});
    }
    for (uint32_t word : {9u, 5u, 0x21u, 2u, 0x41u}) {
      for (int32_t count : {600, 1}) {
        SCOPED_TRACE(testing::Message() << "word " << word << ", " << count << " samples");
        int16_t in[600] = {}, out[600], vad[600];
        std::memset(out, Poison, sizeof out);
        std::memset(vad, Poison, sizeof vad);
        Pins pins(word, count, in, out, vad);
        EXPECT_EQ(pins.Process(effect), 1u);
        for (int i = 0; i < 600; ++i)
          ASSERT_EQ(uint16_t(out[i]) + uint16_t(vad[i]), 2 * 0xEEEE) << i;
        EXPECT_EQ(At<int32_t>(effect, offsets::frameFill), released ? 100 : 0);
      }
    }
  }
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(Streaming, OnlyTheInputRecordsFormatAndCountAreRead) {
  Start();
  // isInput 0 on the input, other formats and counts on the outputs: all
  // three pins follow the input's 16-bit format and count.
  std::vector<int16_t> in(512, 3000), out(512, -1), vad(512, -1);
  for (int call = 0; call < 2; ++call) {
    Pins pins(9, 512, in.data(), out.data(), vad.data());
    pins.input.isInput = 0;
    pins.output.sampleCount = 3;
    pins.output.format = 0x41;
    pins.vad.format = 0;
    pins.Process(effect);
  }
  EXPECT_EQ(out, in);
  EXPECT_EQ(vad, std::vector<int16_t>(512, 1));
}

TEST_F(Streaming, InPlaceProcessingOnEitherOutput) {
  // The same block through one effect with separate buffers and through two
  // others with the input shared with "Output" or with "VAD".
  RecordingHost hostB, hostC;
  VelmEffect* shareOut = hostB.Create(TheModule());
  VelmEffect* shareVad = hostC.Create(TheModule());
  Start();
  for (VelmEffect* e : {shareOut, shareVad}) Call(e, vad::SlotInit, {});
  SpeechLikeSignal signal(99);
  for (int block = 0; block < 40; ++block) {
    for (uint32_t word : {2u, 9u, 5u, 0x21u}) {
      const size_t size = 700 * vad::BytesPerSample(vad::ClassifyFormat(word));
      std::vector<uint8_t> in(size), out(size), vad(size);
      FillBlock(Signal::Speech, vad::ClassifyFormat(word), in.data(), 700, signal);
      std::vector<uint8_t> b(in), c(in), scratch(size);
      Pins separate(word, 700, in.data(), out.data(), vad.data());
      separate.Process(effect);
      Pins inPlaceOut(word, 700, b.data(), b.data(), scratch.data());
      inPlaceOut.Process(shareOut);
      Pins inPlaceVad(word, 700, c.data(), scratch.data(), c.data());
      inPlaceVad.Process(shareVad);
      ASSERT_EQ(b, out) << "block " << block << " word " << word;
      ASSERT_EQ(c, vad) << "block " << block << " word " << word;
    }
  }
  for (VelmEffect* e : {shareOut, shareVad}) {
    Call(e, vad::SlotRelease, {});
    TheModule().unloadEffect(e);
  }
  hostB.Forget(shareOut);
  hostC.Forget(shareVad);
}

TEST_F(Streaming, DelayedValuesGoOutInTheNewTypeAfterAFormatChange) {
  Start(512, 0);
  struct Row {
    double in;
    int32_t asInt32;
    int16_t asInt16;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row table[] = {
      {2.7, 2, 2},
      {-2.7, -2, -2},
      {70000, 70000, 4464},
      {-40000, -40000, 25536},
      {3.0e9, INT32_MAX, -1},
      {-3.0e9, INT32_MIN, 0},
      {INFINITY, INT32_MAX, -1},
      {-INFINITY, INT32_MIN, 0},
      {nan, 0, 0},
      {2147483647.9, INT32_MAX, -1},
      {-2147483648.9, INT32_MIN, 0},
      {-0.5, 0, 0},
  };
  const int rows = sizeof table / sizeof table[0];
  std::vector<double> frame(512, 0.1);
  for (int i = 0; i < rows; ++i) frame[i] = table[i].in;
  std::vector<double> out(512), vad(512);
  // The frame goes in as doubles and comes out one frame later as 32-bit,
  // then (after a restart) as 16-bit integers.
  Pins first(2, 512, frame.data(), out.data(), vad.data());
  first.Process(effect);
  std::vector<int32_t> in32(512), out32(512), vad32(512);
  Pins second(5, 512, in32.data(), out32.data(), vad32.data());
  second.Process(effect);
  for (int i = 0; i < rows; ++i) EXPECT_EQ(out32[i], table[i].asInt32) << table[i].in;

  Start(512, 0);
  first.Process(effect);
  std::vector<int16_t> in16(256), out16(256), vad16(256);
  Pins third(9, 256, in16.data(), out16.data(), vad16.data());
  third.Process(effect);
  for (int i = 0; i < rows; ++i) EXPECT_EQ(out16[i], table[i].asInt16) << table[i].in;
  // The partly gathered frame keeps the 16-bit block's values.
  EXPECT_EQ(At<int32_t>(effect, offsets::frameFill), 256);
}

TEST_F(Streaming, FloatPinsRoundDelayedDoublesToNearest) {
  Start(512, 0);
  std::vector<double> frame(512, 0.1);
  frame[1] = 1.0 + 0x1.8p-24;  // halfway: rounds to even, away from 1.0
  frame[2] = 1.0 + 0x1.0p-24;  // halfway: rounds to even, 1.0
  frame[3] = 1e300;            // beyond float: infinity
  std::vector<double> out(512), vad(512);
  Pins first(2, 512, frame.data(), out.data(), vad.data());
  first.Process(effect);
  std::vector<float> in(512), outF(512), vadF(512);
  Pins second(0x21, 512, in.data(), outF.data(), vadF.data());
  second.Process(effect);
  EXPECT_EQ(outF[0], 0.1f);
  EXPECT_EQ(outF[1], 1.0f + 0x1.0p-23f);
  EXPECT_EQ(outF[2], 1.0f);
  EXPECT_EQ(outF[3], INFINITY);
}

TEST_F(Streaming, UnmatchedFormatCountsSamplesAndCompletesFramesOnWhatTheFrameHolds) {
  Start(512, 1);
  std::vector<int16_t> loud(512, 2048), out, vad;
  Int16Block(loud);  // frame 0: active
  // Two frames in a format no pattern matches: nothing moves, the frame
  // repeats its previous values and completes twice.
  std::vector<uint8_t> junk(1024 * 8, 0x55), untouched(1024 * 8, Poison), o(untouched),
      v(untouched);
  Pins pins(0x10, 1024, junk.data(), o.data(), v.data());
  pins.Process(effect);
  EXPECT_EQ(o, untouched);
  EXPECT_EQ(v, untouched);
  EXPECT_EQ(At<int32_t>(effect, offsets::frameFill), 0);
  Int16Block(std::vector<int16_t>(512, 0), &out, &vad);
  EXPECT_EQ(out, loud) << "the repeated frame plays out";
  EXPECT_EQ(vad, std::vector<int16_t>(512, 1));
}

TEST(FillDoubles, FillsOrRefuses) {
  double d[4] = {7, 7, 7, 7};
  EXPECT_EQ(vad::FillDoubles(1.0, d, 3), 0);
  EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{1, 1, 1, 7}));
  EXPECT_EQ(vad::FillDoubles(2.0, nullptr, 3), -8);
  EXPECT_EQ(vad::FillDoubles(2.0, d, 0), -6);
  EXPECT_EQ(vad::FillDoubles(2.0, d, -5), -6);
  EXPECT_EQ(d[0], 1.0);
}

TEST_F(Streaming, ProcessAllocatesNothingAndSendsNothing) {
  if (!vadhost::AllocationCounter::Supported())
    GTEST_SKIP() << "allocation hooks need the sanitizer build";
  Start();
  for (uint32_t word : {2u, 9u, 5u, 0x21u, 0u}) {
    std::vector<uint8_t> in(3000 * 8, 1), out(in.size()), vad(in.size());
    Pins pins(word, 3000, in.data(), out.data(), vad.data());
    vadhost::AllocationCounter::Start();
    pins.Process(effect);
    EXPECT_EQ(vadhost::AllocationCounter::Stop(), 0) << "word " << word;
  }
  EXPECT_TRUE(host.requests.empty());
}

}  // namespace
}  // namespace vadtest
