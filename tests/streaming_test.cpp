// Process: host blocks of any length, every sample format, the one-frame
// delay and the decision alongside it, compared bit for bit with the stream
// model over thousands of frames, with every host buffer against a guard page.
#include <cfloat>
#include <limits>
#include <memory>

#include "detector/sample_convert.h"
#include "effect/sample_format.h"
#include "host/allocation_counter.h"
#include "host/guarded_buffer.h"
#include "host/stream_model.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

using vad::SampleFormat;
using vadhost::GuardedBuffer;

constexpr uint8_t Poison = 0xEE;

// The three pin records and their arrays, as the host passes them to Process.
struct Pins {
  vad::PinBuffer input{}, output{}, vad{};
  vad::PinBuffer* inputs[1] = {&input};
  vad::PinBuffer* outputs[2] = {&output, &vad};

  Pins(uint32_t format, int32_t count, void* in, void* out, void* decision) {
    input = {in, format, 1, {}, count, count, {}};
    output = {out, 2, 0, {}, count, count, {}};
    vad = {decision, 2, 0, {}, count, count, {}};
  }
  uint32_t Process(VelmEffect* effect) {
    return Call(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0});
  }
};

// One sample of the base signal in the type of `format`.
void Store(SampleFormat format, uint8_t* at, double s, Random& random, bool specials) {
  double special = 0;
  const bool useSpecial = specials && random.Between(0, 300) == 0;
  if (useSpecial) {
    const double choices[] = {std::numeric_limits<double>::quiet_NaN(),
                              INFINITY,
                              -INFINITY,
                              4.9e-324,
                              -DBL_MAX,
                              3.0e9,
                              -3.0e9,
                              70000.7,
                              -40000.2};
    special = choices[random.Between(0, 8)];
  }
  switch (format) {
    case vad::FormatInt16: {
      const int16_t v = static_cast<int16_t>(std::lround(s));
      std::memcpy(at, &v, 2);
      break;
    }
    case vad::FormatInt32: {
      const int32_t v = static_cast<int32_t>(std::lround(s)) * 65536 + random.Between(0, 65535);
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatFloat: {
      const float v = useSpecial ? static_cast<float>(special) : static_cast<float>(s * 65536.0);
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatDouble: {
      const double v = useSpecial ? special : s * 65536.0 + random.Unit();
      std::memcpy(at, &v, 8);
      break;
    }
    case vad::FormatNone:
      // A word no pattern matches: the buffer holds bytes the module must not read.
      std::memset(at, 0x7F, 8);
      break;
  }
}

struct StreamCase {
  const char* name;
  std::vector<uint32_t> formatWords;  // one is picked per block, at random when several
  int32_t blockLength;                // 0: random lengths from 1 to 3000
  int frames;
  bool nullOutputs = false;  // random null "Output" or "VAD" data
  bool specials = false;     // NaN, infinities, subnormals and extremes among the samples
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamsAgainstModel : public EffectTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamsAgainstModel, OutputAndVadMatchTheModelBitForBit) {
  const StreamCase& c = GetParam();
  const bool int16Only =
      c.formatWords.size() == 1 && vad::ClassifyFormat(c.formatWords[0]) == vad::FormatInt16;
  const int32_t sampleType = int16Only ? 1 : 0;
  Start(c.blockLength ? c.blockLength : 512, sampleType);
  vadhost::StreamModel model;
  model.Init(c.blockLength ? c.blockLength : 512, sampleType);

  SpeechLikeSignal signal(1234 + c.blockLength);
  Random& random = signal.random();
  const int64_t total = int64_t(c.frames) * 512 + 100;
  std::unique_ptr<GuardedBuffer> in, out, decision;
  int64_t done = 0;
  int decided[2] = {0, 0};
  for (int block = 0; done < total; ++block) {
    const int32_t count = c.blockLength ? c.blockLength : random.Between(1, 3000);
    const uint32_t word = c.formatWords[random.Between(0, int32_t(c.formatWords.size()) - 1)];
    const SampleFormat format = vad::ClassifyFormat(word);
    const size_t size = std::max(vad::BytesPerSample(format), 1) * size_t(count);
    if (!in || in->size() != size) {
      in = std::make_unique<GuardedBuffer>(size);
      out = std::make_unique<GuardedBuffer>(size);
      decision = std::make_unique<GuardedBuffer>(size);
    }
    for (int32_t i = 0; i < count; ++i) {
      Store(format, in->data() + i * vad::BytesPerSample(format), signal.Next(), random,
            c.specials);
    }
    const std::vector<uint8_t> inputBefore(in->data(), in->data() + size);
    std::memset(out->data(), Poison, size);
    std::memset(decision->data(), Poison, size);
    const bool outNull = c.nullOutputs && random.Between(0, 3) == 0;
    const bool vadNull = c.nullOutputs && random.Between(0, 3) == 0;
    Pins pins(word, count, in->data(), outNull ? nullptr : out->data(),
              vadNull ? nullptr : decision->data());
    ASSERT_EQ(pins.Process(effect), 1u);

    const auto expected = model.Process(format, in->data(), count);
    const std::vector<uint8_t> poisoned(size, Poison);
    const std::vector<uint8_t> gotOut(out->data(), out->data() + size),
        gotVad(decision->data(), decision->data() + size);
    const bool outWritten = expected.written && !outNull, vadWritten = expected.written && !vadNull;
    ASSERT_EQ(gotOut, outWritten ? expected.output : poisoned)
        << "Output of block " << block << " (" << count << " samples, word " << word << ")";
    ASSERT_EQ(gotVad, vadWritten ? expected.vad : poisoned) << "VAD of block " << block;
    ASSERT_EQ(std::vector<uint8_t>(in->data(), in->data() + size), inputBefore) << "input changed";
    ASSERT_TRUE(in->GuardsIntact() && out->GuardsIntact() && decision->GuardsIntact());
    ASSERT_EQ(At<int32_t>(effect, offsets::vadFlag), model.Decision());
    ASSERT_EQ(At<int32_t>(effect, offsets::readPos), 0);
    ++decided[model.Decision()];
    done += count;
  }
  // The signal must exercise both decisions, or the comparison proves little.
  if (c.frames >= 300) {
    EXPECT_GT(decided[0], 0);
    EXPECT_GT(decided[1], 0);
  }
}

const uint32_t Double = 2, Int16 = 9, Int32 = 5, Float = 0x21;

INSTANTIATE_TEST_SUITE_P(
    Formats, StreamsAgainstModel,
    ::testing::Values(
        StreamCase{"Int16Blocks512", {Int16}, 512, 3000},
        StreamCase{"Int32Blocks512", {Int32}, 512, 1000},
        StreamCase{"FloatBlocks512", {Float}, 512, 1000},
        StreamCase{"DoubleBlocks512", {Double}, 512, 1000},
        StreamCase{"Int16Blocks1", {Int16}, 1, 40}, StreamCase{"DoubleBlocks1", {0x41}, 1, 20},
        StreamCase{"Int16Blocks160", {Int16}, 160, 500},
        StreamCase{"FloatBlocks160", {Float}, 160, 300},
        StreamCase{"Int32Blocks511", {Int32}, 511, 500},
        StreamCase{"DoubleBlocks513", {Double}, 513, 500},
        StreamCase{"Int16Blocks1300", {Int16}, 1300, 500},
        StreamCase{"Int16Blocks4096", {Int16}, 4096, 500},
        StreamCase{"Int16RandomBlocks", {Int16}, 0, 2000},
        StreamCase{"Int32RandomBlocks", {Int32}, 0, 1000},
        StreamCase{"FloatRandomBlocks", {Float}, 0, 1000},
        StreamCase{"DoubleRandomBlocks", {Double}, 0, 1000},
        // Words that match several patterns count as the first: 0x0F and 0x61
        // as double, 0x0D and 0x2D as 16-bit. Guard pages catch a wider access.
        StreamCase{"MultiPatternWords", {0x0F, 0x61, 0x0D, 0x2D, 0x43, 0x102}, 0, 600},
        StreamCase{"FormatChangesAndUnmatchedWords",
                   {Double, Int16, Int32, Float, 0, 0x10, 0x40, 0x80},
                   0,
                   1500,
                   false,
                   true},
        StreamCase{"NullOutputs", {Double, Int16, Int32, Float}, 0, 1000, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
      for (int i = 0; i < 700; ++i) {
        Store(vad::ClassifyFormat(word), &in[i * (size / 700)], signal.Next(), signal.random(),
              false);
      }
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
