// The fast forms of Process against the plain ones and against the stream
// model: SSE2 chunk moves, the exact integer energy of 16-bit frames, the
// energy chain kept during the moves, and single samples moved without
// touching MXCSR. Each must give the same bits as the plain algorithm on
// random and adversarial values, whatever the pins and block lengths.
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "detector/frame_chunks.h"
#include "detector/frame_energy.h"
#include "host/guarded_buffer.h"
#include "host/stream_model.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

using vad::Chunk;
using vad::Int16Out;

template <typename T>
T FromBits(uint64_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

const double QuietNaN = std::numeric_limits<double>::quiet_NaN();
const double SignallingNaN = FromBits<double>(0x7FF0000000000123ull);
const float SignallingNaNf = FromBits<float>(0x7F800123u);

// Delayed values that no promise covers: every edge of the conversions out.
double AnyDelayed(Random& random) {
  static const double edges[] = {
      QuietNaN,      SignallingNaN, -QuietNaN, INFINITY,        -INFINITY,       0.0,
      -0.0,          4.9e-324,      -2.2e-308, 2147483648.0,    2147483647.9,    -2147483648.0,
      -2147483648.9, -2147483649.0, 3.0e9,     -3.0e9,          70000.7,         -40000.2,
      2.7,           -2.7,          1e300,     1.0 + 0x1.8p-24, 1.0 + 0x1.0p-24, 3.4e38 * 1.1,
      1e-45};
  if (random.Between(0, 2) == 0)
    return edges[random.Between(0, sizeof edges / sizeof edges[0] - 1)];
  return (random.Unit() - 0.5) * std::ldexp(1.0, random.Between(0, 40));
}

double Int32Delayed(Random& random) {
  static const double edges[] = {2147483647.0, -2147483648.0, 0.0,    -1.0,
                                 32767.0,      -32768.0,      65536.0};
  if (random.Between(0, 3) == 0) return edges[random.Between(0, 6)];
  return static_cast<int32_t>(random.Next());
}

int16_t Int16Sample(Random& random) {
  switch (random.Between(0, 3)) {
    case 0: return -32768;
    case 1: return 32767;
    default: return static_cast<int16_t>(random.Next());
  }
}

int32_t Int32Sample(Random& random) {
  switch (random.Between(0, 5)) {
    case 0: return INT32_MIN;
    case 1: return INT32_MAX;
    default: return static_cast<int32_t>(random.Next());
  }
}

float FloatSample(Random& random) {
  static const float edges[] = {std::numeric_limits<float>::quiet_NaN(),
                                SignallingNaNf,
                                INFINITY,
                                -INFINITY,
                                FLT_TRUE_MIN,
                                -FLT_MIN / 3,
                                FLT_MAX,
                                -0.0f,
                                0.0f};
  if (random.Between(0, 4) == 0) return edges[random.Between(0, 8)];
  return static_cast<float>((random.Unit() - 0.5) * std::ldexp(1.0, random.Between(-20, 40)));
}

double DoubleSample(Random& random) {
  if (random.Between(0, 4) == 0) return AnyDelayed(random);
  return (random.Unit() - 0.5) * std::ldexp(1.0, random.Between(-20, 40));
}

// Equal bits, or both not a number: the payload of a NaN energy never reaches a pin.
bool SameEnergy(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
  std::vector<uint8_t> bytes(v.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

// Where the outputs of a chunk are: their own buffers, null, or the input's.
enum class Layout {
  Apart,
  NullOutput,
  NullDecision,
  BothNull,
  OutputIsInput,
  DecisionIsInput,
  OutputIsDecision
};
constexpr Layout Layouts[] = {
    Layout::Apart,         Layout::NullOutput,      Layout::NullDecision,    Layout::BothNull,
    Layout::OutputIsInput, Layout::DecisionIsInput, Layout::OutputIsDecision};
constexpr int32_t Counts[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 100, 511, 512};

// One side of a comparison: its own copies of every buffer a chunk touches.
template <typename Sample>
struct Side {
  std::vector<Sample> input, output, decision;
  std::vector<double> frame, delayed;
  Layout layout;

  Chunk<Sample> ChunkOf(int32_t count, Sample flag) {
    Sample* out = output.data();
    Sample* vad = decision.data();
    switch (layout) {
      case Layout::Apart: break;
      case Layout::NullOutput: out = nullptr; break;
      case Layout::NullDecision: vad = nullptr; break;
      case Layout::BothNull: out = vad = nullptr; break;
      case Layout::OutputIsInput: out = input.data(); break;
      case Layout::DecisionIsInput: vad = input.data(); break;
      case Layout::OutputIsDecision: vad = out; break;
    }
    return {input.data(), out, vad, frame.data(), delayed.data(), count, flag};
  }
};

template <typename Sample, typename MakeSample, typename MakeDelayed>
Side<Sample> MakeSide(Random& random, int32_t count, Layout layout, MakeSample sample,
                      MakeDelayed delayed) {
  Side<Sample> side{std::vector<Sample>(count),
                    std::vector<Sample>(count, Sample(77)),
                    std::vector<Sample>(count, Sample(55)),
                    std::vector<double>(count, -123.0),
                    std::vector<double>(count),
                    layout};
  for (int32_t i = 0; i < count; ++i) {
    side.input[i] = sample(random);
    side.delayed[i] = delayed(random);
  }
  return side;
}

// What must agree between the plain form (a) and the fast form (b), and the
// fast form's delayed frame, which now holds the new values.
template <typename Sample>
void ExpectSameMove(const Side<Sample>& a, const Side<Sample>& b) {
  EXPECT_EQ(Bytes(a.input), Bytes(b.input)) << "input (or an output sharing it)";
  EXPECT_EQ(Bytes(a.output), Bytes(b.output)) << "Output";
  EXPECT_EQ(Bytes(a.decision), Bytes(b.decision)) << "VAD";
  EXPECT_EQ(Bytes(a.frame), Bytes(b.frame)) << "frame";
  EXPECT_EQ(Bytes(b.delayed), Bytes(b.frame))
      << "the fast form leaves the new values in the delayed frame";
}

template <typename Sample, typename Plain, typename Fast, typename MakeSample, typename MakeDelayed>
void CompareChainForms(Plain plain, Fast fast, MakeSample sample, MakeDelayed delayed,
                       uint32_t seed) {
  Random random(seed);
  for (int32_t count : Counts) {
    for (Layout layout : Layouts) {
      SCOPED_TRACE(testing::Message() << count << " samples, layout " << static_cast<int>(layout));
      Side<Sample> a = MakeSide<Sample>(random, count, layout, sample, delayed), b = a;
      const Sample flag = Sample(random.Between(0, 1));
      double energyA = random.Between(0, 3) ? 12345.678 : 0.0, energyB = energyA;
      plain(a.ChunkOf(count, flag), energyA);
      fast(b.ChunkOf(count, flag), energyB);
      ExpectSameMove(a, b);
      EXPECT_TRUE(SameEnergy(energyA, energyB)) << energyA << " vs " << energyB;
    }
  }
}

TEST(FastForms, Int32MatchesThePlainFormWithAndWithoutTheInt32Promise) {
  for (bool promise : {true, false}) {
    SCOPED_TRACE(promise ? "delayed values are 32-bit integers" : "any delayed values");
    CompareChainForms<int32_t>(
        vad::MoveInt32Plain,
        [promise](const Chunk<int32_t>& c, double& e) { vad::MoveInt32Fast(c, promise, e); },
        Int32Sample, promise ? Int32Delayed : AnyDelayed, promise ? 11 : 12);
  }
}

TEST(FastForms, FloatMatchesThePlainForm) {
  CompareChainForms<float>(vad::MoveFloatPlain, vad::MoveFloatFast, FloatSample, AnyDelayed, 21);
}

TEST(FastForms, DoubleMatchesThePlainFormAndKeepsEveryBit) {
  CompareChainForms<double>(vad::MoveDoublePlain, vad::MoveDoubleFast, DoubleSample, AnyDelayed,
                            31);
}

TEST(FastForms, Int16MatchesThePlainFormForEveryWayOfMakingOutput) {
  struct Row {
    Int16Out outputs;
    double (*delayed)(Random&);
  };
  const Row rows[] = {{Int16Out::FromShadow, [](Random& r) { return double(Int16Sample(r)); }},
                      {Int16Out::FromInt32, Int32Delayed},
                      {Int16Out::Converted, AnyDelayed}};
  Random random(41);
  for (const Row& row : rows) {
    for (int32_t count : Counts) {
      for (Layout layout : Layouts) {
        SCOPED_TRACE(testing::Message()
                     << "outputs " << static_cast<int>(row.outputs) << ", " << count
                     << " samples, layout " << static_cast<int>(layout));
        Side<int16_t> a = MakeSide<int16_t>(random, count, layout, Int16Sample, row.delayed), b = a;
        // The delayed frame's own 16-bit samples, where it came from 16-bit pins.
        std::vector<int16_t> delayedShadow(count);
        for (int32_t i = 0; i < count; ++i) delayedShadow[i] = static_cast<int16_t>(a.delayed[i]);
        std::vector<int16_t> shadowA(count, 9), shadowB(count, 9);
        const int16_t flag = int16_t(random.Between(0, 1));
        const std::vector<int16_t> input = a.input;
        const uint64_t sumA = vad::MoveInt16Plain(a.ChunkOf(count, flag), shadowA.data());
        const uint64_t sumB = vad::MoveInt16Fast(
            b.ChunkOf(count, flag), {shadowB.data(), delayedShadow.data()}, row.outputs);
        ExpectSameMove(a, b);
        EXPECT_EQ(sumA, sumB);
        EXPECT_EQ(shadowA, input);
        EXPECT_EQ(shadowB, input);
      }
    }
  }
}

TEST(ExactEnergy, EqualsTheSequentialSumForIntegerFramesUpToTheBound) {
  // All -32768: 512 × 2^30 = 2^39, the largest 16-bit frame; then extremes and random values.
  Random random(51);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> frame(512);
    for (double& x : frame) x = trial == 0 ? -32768.0 : trial == 1 ? 32767.0 : Int16Sample(random);
    double sequential = 0.0, exact = -1.0;
    vad::ContinueEnergy(sequential, frame.data(), 512);
    vad::ExactSumToDouble(vad::SquareSumOfInt16Values(frame.data(), 512), exact);
    ASSERT_EQ(exact, sequential) << "trial " << trial;
    if (trial == 0) {
      EXPECT_EQ(exact, std::ldexp(1.0, 39));
    }
  }
}

TEST(ExactEnergy, TheShadowSumIsTheSumOfTheSquares) {
  Random random(53);
  for (int trial = 0; trial < 50; ++trial) {
    std::array<int16_t, 512> shadow;
    std::vector<double> values(512);
    for (int i = 0; i < 512; ++i) {
      shadow[i] = trial == 0 ? -32768 : Int16Sample(random);
      values[i] = shadow[i];
    }
    ASSERT_EQ(vad::SquareSumOfShadow(shadow.data()),
              vad::SquareSumOfInt16Values(values.data(), 512))
        << "trial " << trial;
  }
}

TEST(FastForms, SummingWhileCopyingKeepsTheChainAndEveryBit) {
  Random random(57);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<double> frame(512), copy(512, -1.0);
    for (double& x : frame) x = trial == 0 ? 4.9e-324 : DoubleSample(random);
    double chained = 0.0, fused = 0.0;
    vad::ContinueEnergy(chained, frame.data(), 512);
    vad::SumAndCopyFrame(fused, frame.data(), copy.data());
    EXPECT_TRUE(SameEnergy(chained, fused))
        << "trial " << trial << ": " << chained << " vs " << fused;
    ASSERT_EQ(Bytes(copy), Bytes(frame)) << "trial " << trial;
  }
}

TEST(FastForms, PinsMoveAsBlocksOnlyWhenApartOrSharedWhole) {
  alignas(8) uint8_t memory[64];
  uint8_t* const in = memory + 16;
  struct Row {
    const void* output;
    const void* decision;
    bool asBlocks;
  };
  const Row rows[] = {
      {memory + 32, memory + 48, true},
      {nullptr, nullptr, true},
      {in, nullptr, true},
      {nullptr, in, true},
      {in, in, true},
      {memory + 32, memory + 32, true},
      {memory, memory + 32, true},
      {in + 2, nullptr, false},
      {nullptr, in - 2, false},
      {memory + 32, memory + 34, false},
      {in + 15, memory + 40, false},
      {memory + 40, memory + 34, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(vad::PinsMoveAsBlocks(in, row.output, row.decision, 8, 2), row.asBlocks)
        << static_cast<const uint8_t*>(row.output) - memory << ", "
        << static_cast<const uint8_t*>(row.decision) - memory;
  }
  // A count whose byte size overflows 32 bits is never taken for apart.
  EXPECT_FALSE(vad::PinsMoveAsBlocks(in, memory + 32, nullptr, INT32_MAX, 8));
}

// ---- Through the module, against the stream model, sample for sample and
// with the noise level compared bit for bit after every block, so a wrong
// energy shows even where it would not flip a decision.

void LoadMxcsr(uint32_t value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }

struct StreamCase {
  const char* name;
  std::vector<uint32_t> words;   // one picked at random per block
  std::vector<int32_t> lengths;  // one picked at random per block; empty: 1 to 700
  int frames;
  int32_t initBlockLength;  // sets the starting noise level: high enough that frames feed it
  int32_t sampleType;
  bool oddPins = false;       // random null outputs and in-place pins
  bool unusualMxcsr = false;  // every other call under FTZ, DAZ and rounding up
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

void StoreSample(vad::SampleFormat format, uint8_t* at, Random& random) {
  switch (format) {
    case vad::FormatInt16: {
      const int16_t v = Int16Sample(random);
      std::memcpy(at, &v, 2);
      break;
    }
    case vad::FormatInt32: {
      const int32_t v = Int32Sample(random);
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatFloat: {
      const float v = FloatSample(random);
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatDouble: {
      const double v = DoubleSample(random);
      std::memcpy(at, &v, 8);
      break;
    }
    case vad::FormatNone: *at = 0x7F; break;  // bytes the module must not read
  }
}

class FastPathsAgainstModel : public EffectTest,
                              public ::testing::WithParamInterface<StreamCase> {};

TEST_P(FastPathsAgainstModel, OutputsDecisionsAndNoiseLevelMatchBitForBit) {
  const StreamCase& c = GetParam();
  Start(c.initBlockLength, c.sampleType);
  vadhost::StreamModel model;
  model.Init(c.initBlockLength, c.sampleType);
  Random random(7000 + c.frames);
  constexpr uint32_t Unusual = 0x1F80 | 0x8000 | 0x0040 | 0x4000;  // FTZ, DAZ, round up
  const int64_t total = int64_t(c.frames) * 512;
  // Host buffers against guard pages, one set per size.
  std::map<size_t, std::array<std::unique_ptr<vadhost::GuardedBuffer>, 3>> guarded;
  for (int64_t done = 0, block = 0; done < total; ++block) {
    const int32_t count = c.lengths.empty()
                              ? random.Between(1, 700)
                              : c.lengths[random.Between(0, int32_t(c.lengths.size()) - 1)];
    const uint32_t word = c.words[random.Between(0, int32_t(c.words.size()) - 1)];
    const vad::SampleFormat format = vadhost::StreamModel::FormatOf(word);
    const int size = std::max(vad::BytesPerSample(format), 1);
    auto& buffers = guarded[size_t(count) * size];
    if (!buffers[0]) {
      for (auto& b : buffers) b = std::make_unique<vadhost::GuardedBuffer>(size_t(count) * size);
    }
    vadhost::GuardedBuffer &in = *buffers[0], &out = *buffers[1], &decision = *buffers[2];
    for (int32_t i = 0; i < count; ++i) StoreSample(format, in.data() + i * size, random);
    const std::vector<uint8_t> input(in.data(), in.data() + in.size());
    std::memset(out.data(), 0xEE, out.size());
    std::memset(decision.data(), 0xEE, decision.size());
    const int pins = c.oddPins ? random.Between(0, 5) : 0;  // 1, 2: null; 3, 4: in place
    void* const o = pins == 1 ? nullptr : pins == 3 ? in.data() : out.data();
    void* const v = pins == 2 ? nullptr : pins == 4 ? in.data() : decision.data();
    vad::PinBuffer inputPin{in.data(), word, 1, {}, count, count, {}},
        outputPin{o, 2, 0, {}, count, count, {}}, vadPin{v, 2, 0, {}, count, count, {}};
    vad::PinBuffer* inputs[] = {&inputPin};
    vad::PinBuffer* outputs[] = {&outputPin, &vadPin};
    const bool unusual = c.unusualMxcsr && block % 2 == 1;
    const uint32_t hostMxcsr = vadhost::ReadMxcsr();
    if (unusual) LoadMxcsr(Unusual);
    const SlotOutcome outcome =
        vadhost::CallSlot(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0});
    LoadMxcsr(hostMxcsr);
    ASSERT_TRUE(outcome.Clean()) << outcome.Problems();
    if (unusual) {
      ASSERT_EQ(outcome.mxcsrAfter, Unusual);
    }

    const auto expected = model.Process(format, input.data(), count);
    const std::vector<uint8_t> untouched(in.size(), 0xEE);
    const auto bytes = [](void* p, size_t n) {
      return std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
    };
    SCOPED_TRACE(testing::Message() << "block " << block << ": " << count << " samples, word "
                                    << word << ", pins " << pins);
    if (!expected.written) {
      ASSERT_EQ(bytes(in.data(), in.size()), input);
    } else if (pins == 3) {
      ASSERT_EQ(bytes(in.data(), in.size()), expected.output);
    } else if (pins == 4) {
      ASSERT_EQ(bytes(in.data(), in.size()), expected.vad);
    }
    if (pins != 1 && pins != 3) {
      ASSERT_EQ(bytes(out.data(), out.size()), expected.written ? expected.output : untouched);
    }
    if (pins != 2 && pins != 4) {
      ASSERT_EQ(bytes(decision.data(), decision.size()),
                expected.written ? expected.vad : untouched);
    }
    ASSERT_TRUE(in.GuardsIntact() && out.GuardsIntact() && decision.GuardsIntact());
    ASSERT_EQ(At<int32_t>(effect, offsets::vadFlag), model.Decision());
    ASSERT_TRUE(SameEnergy(At<double>(effect, offsets::noiseLevel), model.NoiseLevel()))
        << At<double>(effect, offsets::noiseLevel) << " vs " << model.NoiseLevel();
    done += count;
  }
}

const uint32_t Int16 = 9, Int32 = 5, Float = 0x21, Double = 2;

INSTANTIATE_TEST_SUITE_P(
    FastPaths, FastPathsAgainstModel,
    ::testing::Values(
        // Frames of 16-bit extremes take the exact sum; a large starting
        // level lets every frame feed the noise estimate, so its bits show the energy's.
        StreamCase{"Int16ExtremesAtEveryBlockLength",
                   {Int16, 0x0D},
                   {1, 7, 8, 333, 512, 513, 4096},
                   300,
                   1000000,
                   1},
        StreamCase{"Int16BlocksOfOneAndOddLengths",
                   {Int16},
                   {1, 1, 1, 3, 5, 77},
                   60,
                   1000000,
                   1,
                   true,
                   true},
        // Formats mixed within frames, unmatched words mid-frame, multi-pattern words.
        StreamCase{"FormatsMixedWithinFrames",
                   {Int16, Int32, Float, Double, 0x10, 0x0F, 0x61},
                   {},
                   400,
                   512,
                   0,
                   true},
        StreamCase{"FormatChangesMidFrame",
                   {Int16, Int16, Int16, Float, Int32},
                   {100, 212, 300, 511},
                   300,
                   1000000,
                   1},
        StreamCase{"ChainTypesAtEveryBlockLength",
                   {Int32, Float, Double},
                   {1, 2, 63, 64, 512, 1023},
                   300,
                   1,
                   0,
                   true},
        // Single samples skip MXCSR only where that cannot change a bit: under
        // FTZ, DAZ and rounding up, subnormal and signalling floats must still come out right.
        StreamCase{"BlocksOfOneUnderUnusualMxcsr",
                   {Int16, Int32, Float, Double, 0x10},
                   {1},
                   40,
                   1,
                   0,
                   true,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vadtest
