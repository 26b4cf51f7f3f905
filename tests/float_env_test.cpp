// A host may run with any x87 precision, rounding mode, flush-to-zero or
// denormals-are-zero. The module must give the same bits as under the default
// settings, and hand the host its own settings back, sticky flags included.
#include <cfloat>

#include "host/stream_model.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

void LoadMxcsr(uint32_t value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }
void LoadX87ControlWord(uint16_t value) { __asm__ __volatile__("fldcw %0" : : "m"(value)); }

struct HostSettings {
  const char* name;
  uint32_t mxcsr;
  uint16_t x87;
};
void PrintTo(const HostSettings& s, std::ostream* os) { *os << s.name; }

class UnusualHostSettings : public EffectTest, public ::testing::WithParamInterface<HostSettings> {
 protected:
  // One checked call with the host's settings in force around it only.
  uint32_t CallUnder(int slot, std::initializer_list<uint32_t> words) {
    const uint32_t mxcsr = vadhost::ReadMxcsr();
    const uint16_t x87 = vadhost::ReadX87ControlWord();
    LoadMxcsr(GetParam().mxcsr);
    LoadX87ControlWord(GetParam().x87);
    const SlotOutcome outcome = vadhost::CallSlot(effect, slot, words);
    LoadMxcsr(mxcsr);
    LoadX87ControlWord(x87);
    EXPECT_TRUE(outcome.Clean()) << GetParam().name << ", slot " << slot << ": "
                                 << outcome.Problems();
    EXPECT_EQ(outcome.mxcsrBefore, GetParam().mxcsr);
    return outcome.result;
  }
};

TEST_P(UnusualHostSettings, StreamsStayBitExactAndTheSettingsComeBack) {
  host.blockLength = 700;
  host.sampleType = 0;
  CallUnder(vad::SlotInit, {});
  vadhost::StreamModel model;
  model.Init(700, 0);
  double ratio = 3.0;
  CallUnder(vad::SlotSetParameter, {vad::ParamThreshold, Word(&ratio), 0});
  model.SetThreshold(ratio);
  ratio = -4.9e-324;  // a negative subnormal: below zero, stored as 0.0 even under DAZ
  CallUnder(vad::SlotSetParameter, {vad::ParamThreshold, Word(&ratio), 0});
  model.SetThreshold(ratio);
  double stored = -1;
  CallUnder(vad::SlotGetParameter, {vad::ParamThreshold, Word(&stored)});
  EXPECT_EQ(stored, 0.0);
  EXPECT_FALSE(std::signbit(stored));
  ratio = 3.0;
  CallUnder(vad::SlotSetParameter, {vad::ParamThreshold, Word(&ratio), 0});
  model.SetThreshold(ratio);

  SpeechLikeSignal signal(7);
  for (int block = 0; block < 300; ++block) {
    const bool useFloat = block % 3 == 1;
    std::vector<uint8_t> in(700 * (useFloat ? 4 : 8)), out(in.size()), vad(in.size());
    for (int i = 0; i < 700; ++i) {
      // Loud speech-like values with subnormals and odd fractions among them,
      // so rounding, flushing and DAZ would all show.
      double value = signal.Next() * 65536.0 + signal.random().Unit();
      if (i % 7 == 0) value = (i % 2 ? 1 : -1) * 4.9e-324 * (1 + i);
      if (useFloat) {
        const float f = i % 11 == 0 ? FLT_TRUE_MIN * float(i) : static_cast<float>(value);
        std::memcpy(&in[4 * i], &f, 4);
      } else {
        std::memcpy(&in[8 * i], &value, 8);
      }
    }
    const uint32_t word = useFloat ? 0x21 : 2;
    vad::PinBuffer input{in.data(), word, 1, {}, 700, 700, {}}, o{out.data(), 0, 0, {}, 0, 0, {}},
        v{vad.data(), 0, 0, {}, 0, 0, {}};
    vad::PinBuffer* inputs[] = {&input};
    vad::PinBuffer* outputs[] = {&o, &v};
    EXPECT_EQ(CallUnder(vad::SlotProcess, {Word(inputs), Word(outputs), 0}), 1u);
    const auto expected =
        model.Process(useFloat ? vad::FormatFloat : vad::FormatDouble, in.data(), 700);
    ASSERT_EQ(out, expected.output) << GetParam().name << ", block " << block;
    ASSERT_EQ(vad, expected.vad) << GetParam().name << ", block " << block;
  }
  EXPECT_EQ(At<double>(effect, offsets::noiseLevel), model.NoiseLevel());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UnusualHostSettings,
    ::testing::Values(HostSettings{"Default", 0x1F80, 0x037F},
                      HostSettings{"FlushToZeroAndDenormalsAreZero", 0x9FC0, 0x037F},
                      HostSettings{"RoundUpWithStickyFlagsSet", 0x5FBF, 0x037F},
                      HostSettings{"RoundTowardZeroUnmaskedPrecision", 0x7780, 0x037F},
                      HostSettings{"X87SinglePrecisionRoundDown", 0x1F80, 0x047F},
                      HostSettings{"Everything", 0xDFC0, 0x0C7F}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vadtest
