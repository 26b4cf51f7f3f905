// The fast path against the plain path, bit for bit. The same calls go to
// three detectors: the module itself (slot 3 through its table, with the
// single-sample assembly entry), the detector code in-process with both
// paths, and in-process with the plain path alone, the oracle. After every
// call every byte of the pins and the detector's state must agree. The
// scenarios reach each way into and out of the steady states: one format
// throughout, single samples between blocks, format changes and unmatched
// words, mixed frames, every placement of the pins, extreme values, and the
// host's unusual floating-point settings.
#include "detector/fast_path.h"

#include <xmmintrin.h>

#include <functional>
#include <memory>

#include "detector/detector.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

// Where a call's outputs are, relative to its input.
enum class Placement {
  Apart,
  NullOutput,
  NullDecision,
  BothNull,
  OutputIsInput,
  DecisionIsInput,
  OutputIsDecision,
  OutputOverlapsInput,     // one sample further on
  DecisionOverlapsOutput,  // one sample further on
};
constexpr int PlacementCount = 9;

struct HostCall {
  uint32_t word;
  int32_t count;
  Placement placement = Placement::Apart;
};

struct Scenario {
  const char* name;
  int32_t sampleType;
  Signal signal;
  const FloatSetting* settings;
  std::function<std::vector<HostCall>(Random&)> calls;
};
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

constexpr uint32_t Words[] = {9, 5, 0x21, 2, 0x41, 0x0F, 0x40};  // 0x40 matches no pattern
constexpr int32_t Counts[] = {1, 2, 3, 7, 8, 64, 160, 511, 512, 513, 1300};

std::vector<HostCall> Repeat(uint32_t word, int32_t count, int calls) {
  return std::vector<HostCall>(calls, HostCall{word, count, Placement::Apart});
}

// `groups` runs of `size` calls, each run in one word of Words[0, lastWord],
// with random counts and placements.
std::vector<HostCall> PlacedGroups(Random& random, int groups, int size, int lastWord) {
  std::vector<HostCall> calls;
  for (int i = 0; i < groups; ++i) {
    const uint32_t word = Words[random.Between(0, lastWord)];
    for (int j = 0; j < size; ++j) {
      calls.push_back({word, Counts[random.Between(0, 10)],
                       static_cast<Placement>(random.Between(0, PlacementCount - 1))});
    }
  }
  return calls;
}

const FloatSetting& Settings(const char* name) {
  for (const FloatSetting& settings : vadhost::FloatSettings) {
    if (std::string(settings.name) == name) return settings;
  }
  return vadhost::FloatSettings[0];
}

const Scenario Scenarios[] = {
    {"Int16BlocksOf512", vad::SampleTypeInt16, Signal::Speech, &vadhost::FloatSettings[0],
     [](Random&) { return Repeat(9, 512, 12); }},
    {"Int16AtTheEnergyBound", vad::SampleTypeInt16, Signal::Extremes, &vadhost::FloatSettings[0],
     [](Random&) { return Repeat(9, 160, 20); }},
    {"EachFormatOddBlocks", 0, Signal::SpeechWithSpecials, &vadhost::FloatSettings[0],
     [](Random& random) {
       std::vector<HostCall> calls;
       for (uint32_t word : {9u, 5u, 0x21u, 2u}) {
         for (int i = 0; i < 25; ++i) calls.push_back({word, Counts[random.Between(0, 10)]});
       }
       return calls;
     }},
    {"SingleSamplesBetweenBlocks", 0, Signal::SpeechWithSubnormals, &vadhost::FloatSettings[0],
     [](Random& random) {
       std::vector<HostCall> calls;
       for (uint32_t word : {0x21u, 9u, 5u, 2u, 0x41u}) {
         for (int i = 0; i < 1700; ++i) {
           const bool block = random.Between(0, 200) == 0;
           calls.push_back({word, block ? Counts[random.Between(0, 10)] : 1,
                            static_cast<Placement>(random.Between(0, 3))});
         }
       }
       return calls;
     }},
    {"FormatChangesAndUnmatchedWords", 0, Signal::Extremes, &vadhost::FloatSettings[0],
     [](Random& random) {
       std::vector<HostCall> calls;
       for (int i = 0; i < 300; ++i) {
         calls.push_back({Words[random.Between(0, 6)], Counts[random.Between(0, 10)]});
       }
       return calls;
     }},
    {"EveryPlacement", 0, Signal::SpeechWithSpecials, &vadhost::FloatSettings[0],
     [](Random& random) { return PlacedGroups(random, 300, 4, 4); }},
    {"FormatChangesUnderFlushToZero", 0, Signal::SpeechWithSubnormals, &Settings("SSE FTZ+DAZ"),
     [](Random& random) {
       std::vector<HostCall> calls;
       for (int i = 0; i < 200; ++i) {
         const uint32_t word = Words[random.Between(0, 4)];
         const int32_t count = random.Between(0, 3) ? 1 : Counts[random.Between(0, 10)];
         for (int j = 0; j < 30; ++j) calls.push_back({word, count});
       }
       return calls;
     }},
    {"EverythingUnusual", vad::SampleTypeInt16, Signal::Extremes, &Settings("Everything"),
     [](Random& random) { return PlacedGroups(random, 200, 8, 6); }},
};

// One call's buffers: the input and both outputs in one arena, so that the
// placements can share and overlap.
struct Arena {
  std::vector<uint8_t> bytes;
  const void* in;
  void* out;
  void* decision;

  Arena(const std::vector<uint8_t>& contents, const HostCall& call) : bytes(contents) {
    const size_t size = vad::BytesPerSample(vad::ClassifyFormat(call.word));
    const size_t stride = size * call.count + 16;
    uint8_t* const base = bytes.data();
    in = base;
    uint8_t* output = base + stride;
    uint8_t* vad = base + 2 * stride;
    switch (call.placement) {
      case Placement::Apart: break;
      case Placement::NullOutput: output = nullptr; break;
      case Placement::NullDecision: vad = nullptr; break;
      case Placement::BothNull: output = vad = nullptr; break;
      case Placement::OutputIsInput: output = base; break;
      case Placement::DecisionIsInput: vad = base; break;
      case Placement::OutputIsDecision: vad = output; break;
      case Placement::OutputOverlapsInput: output = base + size; break;
      case Placement::DecisionOverlapsOutput: vad = output + size; break;
    }
    out = output;
    decision = vad;
  }
};

std::vector<uint8_t> Contents(const Scenario& scenario, const HostCall& call,
                              SpeechLikeSignal& speech) {
  const vad::SampleFormat format = vad::ClassifyFormat(call.word);
  const size_t size = std::max(vad::BytesPerSample(format), 1);
  std::vector<uint8_t> bytes(3 * (size * call.count + 16));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
  FillBlock(scenario.signal, format, bytes.data(), call.count, speech);
  if (std::string(scenario.name) == "Int16AtTheEnergyBound" && speech.random().Between(0, 1)) {
    // Whole frames of -32768: 512 × 2^30 = 2^39, the largest 16-bit energy.
    for (int32_t i = 0; i < call.count; ++i) std::memcpy(&bytes[2 * i], "\x00\x80", 2);
  }
  return bytes;
}

void ProcessInProcess(vad::Detector& detector, const Pins& pins, const FloatSetting& settings) {
  const uint32_t mxcsr = _mm_getcsr();
  _mm_setcsr(settings.mxcsr);
  detector.Process(&pins.input, pins.outputs);
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(mxcsr);
  EXPECT_EQ(after, settings.mxcsr) << "the host's MXCSR changed";
}

struct StateBits {
  uint64_t noiseLevel;
  int32_t vadFlag, frameFill;
  bool operator==(const StateBits& o) const {
    return noiseLevel == o.noiseLevel && vadFlag == o.vadFlag && frameFill == o.frameFill;
  }
};
std::ostream& operator<<(std::ostream& os, const StateBits& s) {
  return os << "noiseLevel bits " << s.noiseLevel << ", vadFlag " << s.vadFlag << ", frameFill "
            << s.frameFill;
}
StateBits BitsOf(const vad::Detector& d) {
  uint64_t level;
  std::memcpy(&level, &d.noiseLevel, sizeof level);
  return {level, d.vadFlag, d.frameFill};
}
StateBits BitsOf(const VelmEffect* effect) {
  return {At<uint64_t>(effect, offsets::noiseLevel), At<int32_t>(effect, offsets::vadFlag),
          At<int32_t>(effect, offsets::frameFill)};
}

class FastPath : public EffectTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(FastPath, GivesThePlainPathsBitsInTheModuleAndInProcess) {
  const Scenario& scenario = GetParam();
  constexpr int32_t BlockLength = 160;
  Start(BlockLength, scenario.sampleType);
  auto fast = std::make_unique<vad::Detector>();
  auto plain = std::make_unique<vad::Detector>(vad::PlainOnly{});
  fast->Start(BlockLength, scenario.sampleType);
  plain->Start(BlockLength, scenario.sampleType);
  ASSERT_TRUE(fast->frameBuffer && plain->frameBuffer);

  Random random(0x5EED);
  SpeechLikeSignal speech(17);
  const std::vector<HostCall> calls = scenario.calls(random);
  int steadyCalls = 0;
  for (size_t n = 0; n < calls.size(); ++n) {
    const HostCall& call = calls[n];
    const std::vector<uint8_t> contents = Contents(scenario, call, speech);
    Arena module(contents, call), inProcess(contents, call), oracle(contents, call);
    const Pins modulePins(call.word, call.count, module.in, module.out, module.decision);
    const Pins fastPins(call.word, call.count, inProcess.in, inProcess.out, inProcess.decision);
    const Pins plainPins(call.word, call.count, oracle.in, oracle.out, oracle.decision);
    CallUnder(*scenario.settings, effect, vad::SlotProcess,
              {Word(modulePins.inputs), Word(modulePins.outputs), 0});
    ProcessInProcess(*fast, fastPins, *scenario.settings);
    ProcessInProcess(*plain, plainPins, *scenario.settings);
    steadyCalls += fast->Steady() != vad::FormatNone;

    ASSERT_EQ(module.bytes, oracle.bytes)
        << "the module, call " << n << " (word " << call.word << ", " << call.count
        << " samples, placement " << static_cast<int>(call.placement) << ")";
    ASSERT_EQ(inProcess.bytes, oracle.bytes) << "in-process, call " << n;
    ASSERT_EQ(BitsOf(effect), BitsOf(*plain)) << "the module, call " << n;
    ASSERT_EQ(BitsOf(*fast), BitsOf(*plain)) << "in-process, call " << n;
    ASSERT_EQ(plain->Steady(), vad::FormatNone) << "the oracle took the fast path";
  }
  // The comparison means something only where the fast path ran.
  EXPECT_GT(steadyCalls, 0);
  fast->Stop();
  plain->Stop();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FastPath, ::testing::ValuesIn(Scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A state steady in one format leaves it for the plain path on anything the
// fast forms do not cover, and is steady again once one frame of a single
// format has gone through: at most the next two frames are plain.
TEST(SteadyState, ReturnsWithinTwoFramesAfterAFormatChangeOrOverlappingPins) {
  auto detector = std::make_unique<vad::Detector>();
  detector->Start(512, vad::SampleTypeInt16);
  std::vector<double> in(1024, 0.25), out(1024), vad(1024);
  const auto run = [&](uint32_t word, void* output, int32_t count) {
    const Pins pins(word, count, in.data(), output, vad.data());
    detector->Process(&pins.input, pins.outputs);
  };
  run(9, out.data(), 512);  // the first frame: its delayed frame came from no format
  EXPECT_EQ(detector->Steady(), vad::FormatInt16);
  run(9, out.data(), 100);
  run(2, out.data(), 100);  // a format change in the middle of a frame
  EXPECT_EQ(detector->Steady(), vad::FormatNone);
  run(2, out.data(), 312);  // completes the mixed frame
  EXPECT_EQ(detector->Steady(), vad::FormatNone);
  run(2, out.data(), 512);  // one frame of doubles alone
  EXPECT_EQ(detector->Steady(), vad::FormatDouble);
  run(2, reinterpret_cast<uint8_t*>(in.data()) + 8, 8);  // "Output" overlaps the input
  EXPECT_EQ(detector->Steady(), vad::FormatNone);
  run(2, out.data(), 504);
  EXPECT_EQ(detector->Steady(), vad::FormatDouble);
  detector->Stop();
  EXPECT_EQ(detector->Steady(), vad::FormatNone) << "no fast form without frames";
}

TEST(SteadyState, PinsApartOnlyWhenApartOrSharedWhole) {
  alignas(8) uint8_t memory[64];
  uint8_t* const in = memory + 16;
  struct Row {
    const void* output;
    const void* decision;
    bool apart;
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
    EXPECT_EQ(vad::PinsApart(in, row.output, row.decision, 8, 2), row.apart)
        << static_cast<const uint8_t*>(row.output) - memory << ", "
        << static_cast<const uint8_t*>(row.decision) - memory;
  }
  // A count whose byte size overflows 32 bits is never taken for apart.
  EXPECT_FALSE(vad::PinsApart(in, memory + 32, nullptr, INT32_MAX, 8));
}

}  // namespace
}  // namespace vadtest
