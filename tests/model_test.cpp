// Process against the stream model, an independent statement of what the
// pins must carry: one body over a table of format words, block lengths,
// signals and pin layouts, under the host's floating-point settings as the
// test program starts and under unusual ones. After every block it compares
// every buffer the block touched, the decision, the position and the noise
// level bit for bit, with each host buffer against a guard page, so a wrong
// energy shows even where it would not flip a decision.
#include <iterator>
#include <memory>
#include <tuple>

#include "effect/sample_format.h"
#include "host/guarded_buffer.h"
#include "host/stream_model.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

using vad::SampleFormat;
using vadhost::GuardedBuffer;

constexpr uint8_t Poison = 0xEE;
constexpr uint32_t Double = 2, Int16 = 9, Int32 = 5, Float = 0x21;

// Where a pin's data points: a buffer of its own, nowhere, or a buffer it shares.
enum Buffer { InputBuffer, OutputBuffer, DecisionBuffer, Nowhere };
struct Layout {
  Buffer output, decision;
};
// Apart twice, so that most blocks see the common case.
constexpr Layout VariedLayouts[] = {{OutputBuffer, DecisionBuffer},
                                    {OutputBuffer, DecisionBuffer},
                                    {Nowhere, DecisionBuffer},
                                    {OutputBuffer, Nowhere},
                                    {Nowhere, Nowhere},
                                    {InputBuffer, DecisionBuffer},
                                    {OutputBuffer, InputBuffer},
                                    {OutputBuffer, OutputBuffer},
                                    {InputBuffer, InputBuffer}};

struct ModelCase {
  // By default Init hears the block length (the first one listed, or 512)
  // and sample type 1 when every word reads as 16-bit, as vadhost answers.
  ModelCase(const char* caseName, std::vector<uint32_t> formatWords, std::vector<int32_t> blocks,
            int frameCount)
      : name(caseName),
        words(std::move(formatWords)),
        lengths(std::move(blocks)),
        frames(frameCount),
        initBlockLength(lengths.size() == 1 ? lengths[0] : 512) {
    sampleType = 1;
    for (uint32_t word : words) {
      if (vad::ClassifyFormat(word) != vad::FormatInt16) sampleType = 0;
    }
  }
  ModelCase& With(Signal s) { return signal = s, *this; }
  // Init's answers set the starting noise level: a high one lets every frame
  // feed the estimate, so its bits show every frame's energy.
  ModelCase& Init(int32_t blockLength, int32_t type) {
    initBlockLength = blockLength, sampleType = type;
    return *this;
  }
  ModelCase& RandomLengthsUpTo(int32_t n) { return longest = n, *this; }
  ModelCase& VariedPins() { return variedPins = true, *this; }
  ModelCase& Ratio(double r) { return ratio = r, *this; }
  // The host switches between its settings and the defaults from call to call.
  ModelCase& SettingsEveryOtherBlock() { return settingsEveryOtherBlock = true, *this; }

  const char* name;
  std::vector<uint32_t> words;   // one picked at random per block
  std::vector<int32_t> lengths;  // one picked at random per block; none: 1 to `longest`
  int frames;
  int32_t initBlockLength, sampleType;
  Signal signal = Signal::Speech;
  int32_t longest = 3000;
  bool variedPins = false;
  double ratio = 4.0;
  bool settingsEveryOtherBlock = false;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

uint32_t Seed(const char* name) {
  uint32_t seed = 2166136261u;
  for (; *name; ++name) seed = (seed ^ uint8_t(*name)) * 16777619u;
  return seed;
}

// The host's settings for the whole run, or none: the test program's own.
using ModelParam = std::tuple<ModelCase, const FloatSetting*>;

class ModelComparison : public EffectTest, public ::testing::WithParamInterface<ModelParam> {
 protected:
  SlotOutcome CallSlot(int slot, std::initializer_list<uint32_t> words, bool underSettings) {
    const FloatSetting* settings = std::get<1>(GetParam());
    if (settings && underSettings) return CallUnder(*settings, effect, slot, words);
    const SlotOutcome outcome = vadhost::CallSlot(effect, slot, words);
    EXPECT_TRUE(outcome.Clean()) << "slot " << slot << ": " << outcome.Problems();
    return outcome;
  }
};

TEST_P(ModelComparison, PinsDecisionAndNoiseLevelMatchBitForBit) {
  const ModelCase& c = std::get<0>(GetParam());
  host.blockLength = c.initBlockLength;
  host.sampleType = c.sampleType;
  CallSlot(vad::SlotInit, {}, true);
  vadhost::StreamModel model;
  model.Init(c.initBlockLength, c.sampleType);
  if (c.ratio != model.Threshold()) {
    CallSlot(vad::SlotSetParameter, {vad::ParamThreshold, Word(&c.ratio), 0}, true);
    model.SetThreshold(c.ratio);
  }

  SpeechLikeSignal speech(Seed(c.name));
  Random& random = speech.random();
  const int64_t total = int64_t(c.frames) * 512 + 100;
  std::unique_ptr<GuardedBuffer> buffers[3];  // indexed by Buffer
  int decided[2] = {0, 0};
  for (int64_t done = 0, block = 0; done < total; ++block) {
    const int32_t count = c.lengths.empty() ? random.Between(1, c.longest)
                                            : c.lengths[random.Below(int32_t(c.lengths.size()))];
    const uint32_t word = c.words[random.Below(int32_t(c.words.size()))];
    const SampleFormat format = vadhost::StreamModel::FormatOf(word);
    const size_t size = std::max(vad::BytesPerSample(format), 1) * size_t(count);
    if (!buffers[0] || buffers[0]->size() != size) {
      for (auto& buffer : buffers) buffer = std::make_unique<GuardedBuffer>(size);
    }
    FillBlock(c.signal, format, buffers[InputBuffer]->data(), count, speech);
    const std::vector<uint8_t> input(buffers[0]->data(), buffers[0]->data() + size);
    std::memset(buffers[OutputBuffer]->data(), Poison, size);
    std::memset(buffers[DecisionBuffer]->data(), Poison, size);
    const Layout layout = c.variedPins
                              ? VariedLayouts[random.Below(int32_t(std::size(VariedLayouts)))]
                              : VariedLayouts[0];
    auto data = [&](Buffer b) { return b == Nowhere ? nullptr : buffers[b]->data(); };
    const Pins pins(word, count, buffers[InputBuffer]->data(), data(layout.output),
                    data(layout.decision));
    const bool underSettings = !c.settingsEveryOtherBlock || block % 2 == 1;
    ASSERT_EQ(CallSlot(vad::SlotProcess, {Word(pins.inputs), Word(pins.outputs), 0}, underSettings)
                  .result,
              1u);

    // What each buffer must hold: the input until written over, the poison
    // where nothing writes, "Output" and then "VAD" where their data points.
    const auto expected = model.Process(format, input.data(), count);
    std::vector<uint8_t> want[3] = {input, std::vector<uint8_t>(size, Poison),
                                    std::vector<uint8_t>(size, Poison)};
    if (expected.written && layout.output != Nowhere) want[layout.output] = expected.output;
    if (expected.written && layout.decision != Nowhere) want[layout.decision] = expected.vad;
    SCOPED_TRACE(testing::Message()
                 << "block " << block << ": " << count << " samples, word " << word
                 << ", pins on buffers " << layout.output << " and " << layout.decision);
    const char* names[] = {"input", "Output", "VAD"};
    for (int b = 0; b < 3; ++b) {
      ASSERT_EQ(std::vector<uint8_t>(buffers[b]->data(), buffers[b]->data() + size), want[b])
          << names[b] << " buffer";
      ASSERT_TRUE(buffers[b]->GuardsIntact()) << names[b] << " buffer";
    }
    ASSERT_EQ(At<int32_t>(effect, offsets::vadFlag), model.Decision());
    ASSERT_EQ(At<int32_t>(effect, offsets::readPos), 0);
    ASSERT_TRUE(SameEnergy(At<double>(effect, offsets::noiseLevel), model.NoiseLevel()))
        << At<double>(effect, offsets::noiseLevel) << " vs " << model.NoiseLevel();
    ++decided[model.Decision()];
    done += count;
  }
  // A long speech-like run must see both decisions, or the comparison proves little.
  if (c.frames >= 300 && c.signal != Signal::Extremes) {
    EXPECT_GT(decided[0], 0);
    EXPECT_GT(decided[1], 0);
  }
}

std::string Name(const ::testing::TestParamInfo<ModelParam>& info) {
  const FloatSetting* settings = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + (settings ? "_" : "") +
         (settings ? TestName(*settings) : "");
}

// Formats and block lengths, under the settings the test program runs with.
INSTANTIATE_TEST_SUITE_P(
    Formats, ModelComparison,
    ::testing::Combine(
        ::testing::Values(
            ModelCase("Int16Blocks512", {Int16}, {512}, 3000),
            ModelCase("Int32Blocks512", {Int32}, {512}, 1000),
            ModelCase("FloatBlocks512", {Float}, {512}, 1000),
            ModelCase("DoubleBlocks512", {Double}, {512}, 1000),
            ModelCase("Int16Blocks1", {Int16}, {1}, 40),
            ModelCase("DoubleBlocks1", {0x41}, {1}, 20),
            ModelCase("Int16Blocks160", {Int16}, {160}, 500),
            ModelCase("FloatBlocks160", {Float}, {160}, 300),
            ModelCase("Int32Blocks511", {Int32}, {511}, 500),
            ModelCase("DoubleBlocks513", {Double}, {513}, 500),
            ModelCase("Int16Blocks1300", {Int16}, {1300}, 500),
            ModelCase("Int16Blocks4096", {Int16}, {4096}, 500),
            ModelCase("Int16RandomBlocks", {Int16}, {}, 2000),
            ModelCase("Int32RandomBlocks", {Int32}, {}, 1000),
            ModelCase("FloatRandomBlocks", {Float}, {}, 1000),
            ModelCase("DoubleRandomBlocks", {Double}, {}, 1000),
            // Words that match several patterns count as the first: 0x0F and
            // 0x61 as double, 0x0D and 0x2D as 16-bit. Guard pages catch a wider access.
            ModelCase("MultiPatternWords", {0x0F, 0x61, 0x0D, 0x2D, 0x43, 0x102}, {}, 600),
            ModelCase("FormatChangesAndUnmatchedWords",
                      {Double, Int16, Int32, Float, 0, 0x10, 0x40, 0x80}, {}, 1500)
                .With(Signal::SpeechWithSpecials),
            ModelCase("VariedPins", {Double, Int16, Int32, Float}, {}, 1000).VariedPins(),
            // Frames of 16-bit extremes take the exact sum of the fast path.
            ModelCase("Int16ExtremesAtEveryBlockLength", {Int16, 0x0D},
                      {1, 7, 8, 333, 512, 513, 4096}, 300)
                .With(Signal::Extremes)
                .Init(1000000, 1),
            // Formats mixed within frames, unmatched words mid-frame, multi-pattern words.
            ModelCase("FormatsMixedWithinFrames", {Int16, Int32, Float, Double, 0x10, 0x0F, 0x61},
                      {}, 400)
                .With(Signal::Extremes)
                .RandomLengthsUpTo(700)
                .VariedPins(),
            ModelCase("FormatChangesMidFrame", {Int16, Int16, Int16, Float, Int32},
                      {100, 212, 300, 511}, 300)
                .With(Signal::Extremes)
                .Init(1000000, 1),
            ModelCase("ChainTypesAtEveryBlockLength", {Int32, Float, Double},
                      {1, 2, 63, 64, 512, 1023}, 300)
                .With(Signal::Extremes)
                .Init(1, 0)
                .VariedPins()),
        ::testing::Values(static_cast<const FloatSetting*>(nullptr))),
    Name);

std::vector<const FloatSetting*> AllHostSettings() {
  std::vector<const FloatSetting*> all;
  for (const FloatSetting& settings : vadhost::FloatSettings) all.push_back(&settings);
  return all;
}

// Every call under each of the host settings, or every other call where the
// host switches: the module must give the same bits and hand the settings back.
INSTANTIATE_TEST_SUITE_P(
    UnusualHosts, ModelComparison,
    ::testing::Combine(::testing::Values(
                           // Loud values with subnormals and odd fractions among them, so
                           // rounding, flushing and DAZ would all show.
                           ModelCase("DoubleAndFloatBlocks700", {Double, Double, Float}, {700}, 410)
                               .With(Signal::SpeechWithSubnormals)
                               .Init(700, 0)
                               .Ratio(3.0),
                           // Single samples skip the MXCSR save only where that cannot change
                           // a bit: subnormal and signalling floats must still come out right.
                           ModelCase("BlocksOfOne", {Int16, Int32, Float, Double, 0x10}, {1}, 40)
                               .With(Signal::Extremes)
                               .Init(1, 0)
                               .VariedPins()
                               .SettingsEveryOtherBlock(),
                           ModelCase("Int16BlocksOfOneAndOddLengths", {Int16}, {1, 1, 1, 3, 5, 77},
                                     60)
                               .With(Signal::Extremes)
                               .Init(1000000, 1)
                               .VariedPins()
                               .SettingsEveryOtherBlock()),
                       ::testing::ValuesIn(AllHostSettings())),
    Name);

}  // namespace
}  // namespace vadtest
