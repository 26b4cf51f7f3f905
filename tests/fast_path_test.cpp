// The fast forms of Process against the plain ones: SSE2 chunk moves, the
// exact integer energy of 16-bit frames and the energy chain kept during the
// moves. Each must give the same bits as the plain algorithm on random and
// adversarial values, whatever the pins; through the module, against the
// stream model, they are compared in model_test.cpp.
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

#include "detector/frame_chunks.h"
#include "detector/frame_energy.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

using vad::Chunk;
using vad::Int16Out;

double Int32Delayed(Random& random) {
  static const double edges[] = {2147483647.0, -2147483648.0, 0.0,    -1.0,
                                 32767.0,      -32768.0,      65536.0};
  if (random.Between(0, 3) == 0) return edges[random.Between(0, 6)];
  return static_cast<int32_t>(random.Next());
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

}  // namespace
}  // namespace vadtest
