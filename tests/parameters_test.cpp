// The parameter declarations, parameter access, pin names and pin formats,
// as the host sees them: request logs and the records' bytes during each request.
#include <cmath>
#include <limits>

#include "tests/support.h"

namespace vadtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A record image built from the layout tables, independently of the module.
struct Image {
  Bytes bytes;
  explicit Image(size_t size) : bytes(size, 0) {}
  Image& Text(size_t at, const char* text) {
    std::memcpy(&bytes[at], text, std::strlen(text));
    return *this;
  }
  template <typename T>
  Image& Put(size_t at, T value) {
    std::memcpy(&bytes[at], &value, sizeof value);
    return *this;
  }
};

Bytes Declaration(const char* name, uint8_t flagA, uint8_t flagB, int32_t type, int32_t size,
                  int32_t id) {
  return Image(300)
      .Text(0, name)
      .Put(280, flagA)
      .Put(281, flagB)
      .Put(284, type)
      .Put(288, size)
      .Put(292, id)
      .bytes;
}

class Parameters : public EffectTest {
 protected:
  void Declare() { Call(effect, vad::SlotDeclareParameters, {}); }
  double Threshold() {
    double value = -123;
    EXPECT_EQ(Call(effect, vad::SlotGetParameter, {vad::ParamThreshold, Word(&value)}), 0u);
    return value;
  }
  void SetThreshold(double value) {
    Call(effect, vad::SlotSetParameter, {vad::ParamThreshold, Word(&value), 0});
  }
};

TEST_F(Parameters, DeclaresThreeRecordsByteForByteWhateverTheHostAnswers) {
  const Bytes range =
      Image(32).Put(0, 1).Put(4, 32).Put<uint8_t>(8, 1).Put(16, 100.0).Put(24, 0.0).bytes;
  const Bytes labels =
      Image(572).Put(0, 4).Put(4, 572).Text(8, "Data Present").Text(288, "No Data").bytes;
  const Bytes expected[] = {Declaration("Threshold Dedcision", 1, 0, 7, 8, 1),
                            Declaration("VAD Status", 0, 1, 9, 4, 0),
                            Declaration("Pin Type", 1, 0, 10, 60, 2)};
  const Bytes* descriptors[] = {&range, &labels, nullptr};
  const int32_t indices[] = {1, 0, 0};
  std::vector<std::vector<vadhost::RecordedRequest>> calls;
  for (int32_t answer : {0, -1, 0x7FFFFFFF}) {  // error values change nothing
    host.answer = answer;
    Declare();
    calls.push_back(host.requests);
    host.requests.clear();
  }
  Start();
  Declare();  // after Init, too
  calls.push_back(host.requests);
  for (const auto& requests : calls) {
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const auto& request = requests[i];
      EXPECT_EQ(request.code, vad::RequestDeclareParameter);
      EXPECT_EQ(request.index, indices[i]);
      EXPECT_EQ(request.effect, effect);
      Bytes record = request.record;
      ASSERT_EQ(record.size(), 300u);
      const uint32_t descriptor = At<uint32_t>(record.data(), 296);
      std::fill(record.begin() + 296, record.end(), 0);
      EXPECT_EQ(record, expected[i]) << "declaration " << i;
      if (descriptors[i]) {
        EXPECT_NE(descriptor, 0u);
        EXPECT_EQ(request.descriptor, *descriptors[i]) << "descriptor of declaration " << i;
      } else {
        EXPECT_EQ(descriptor, 0u);
      }
    }
  }
}

TEST_F(Parameters, FreshEffectReadsRatioFourAndDecisionZeroWithoutRequests) {
  int32_t decision = -1;
  EXPECT_EQ(Threshold(), 4.0);
  EXPECT_EQ(Call(effect, vad::SlotGetParameter, {vad::ParamVadStatus, Word(&decision)}), 0u);
  EXPECT_EQ(decision, 0);
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(Parameters, UnknownIdsWriteNothingAndSendNothing) {
  for (int32_t id : {3, -1, 1000, INT32_MIN}) {
    uint8_t destination[64];
    std::memset(destination, 0xCC, sizeof destination);
    EXPECT_EQ(Call(effect, vad::SlotGetParameter, {Word(id), Word(destination)}), 0u);
    EXPECT_EQ(Bytes(destination, destination + 64), Bytes(64, 0xCC));
    Call(effect, vad::SlotSetParameter, {Word(id), Word(destination), 0});
  }
  int32_t active = 1;
  Call(effect, vad::SlotSetParameter, {vad::ParamVadStatus, Word(&active), 0});  // read-only
  int32_t decision = -1;
  Call(effect, vad::SlotGetParameter, {vad::ParamVadStatus, Word(&decision)});
  EXPECT_EQ(decision, 0);
  EXPECT_EQ(Threshold(), 4.0);
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(Parameters, PinTypeCopiesExactlySixtyBytesTheHostWroteWhateverItAnswered) {
  for (size_t i = 0; i < host.pinFormat.size(); ++i) host.pinFormat[i] = uint8_t(i * 7 + 1);
  for (int32_t answer : {0, -1}) {
    host.answer = answer;
    host.requests.clear();
    uint8_t destination[64];
    std::memset(destination, 0xCC, sizeof destination);
    EXPECT_EQ(Call(effect, vad::SlotGetParameter, {vad::ParamPinType, Word(destination)}), 0u);
    ASSERT_EQ(host.Codes(), std::vector<int32_t>{vad::RequestGetPinFormat});
    EXPECT_EQ(host.requests[0].index, 0);
    EXPECT_NE(host.requests[0].pointer, nullptr);
    EXPECT_EQ(Bytes(destination, destination + 60),
              Bytes(host.pinFormat.begin(), host.pinFormat.end()));
    EXPECT_EQ(Bytes(destination + 60, destination + 64), Bytes(4, 0xCC));
  }
}

struct RatioStep {
  double set;
  double stored;  // compared bit for bit
  bool notified;
};

struct RatioCase {
  const char* name;
  double start;
  std::vector<RatioStep> steps;
};
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class Ratio : public Parameters, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(Ratio, StoresWithTheLowerLimitAndNotifiesOnlyOnChange) {
  SetThreshold(GetParam().start);
  for (const RatioStep& step : GetParam().steps) {
    host.requests.clear();
    SetThreshold(step.set);
    const double stored = Threshold();
    EXPECT_EQ(std::memcmp(&stored, &step.stored, 8), 0)
        << "set " << step.set << ": stored " << stored;
    if (step.notified) {
      ASSERT_EQ(host.Codes(), std::vector<int32_t>{vad::RequestNotify}) << "set " << step.set;
      EXPECT_EQ(host.requests[0].index, vad::NotifyParameterChanged);
      EXPECT_EQ(host.requests[0].pointer, nullptr);
    } else {
      EXPECT_TRUE(host.requests.empty()) << "set " << step.set;
    }
  }
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
INSTANTIATE_TEST_SUITE_P(
    Part, Ratio,
    ::testing::Values(RatioCase{"FromFour",
                                4.0,
                                {{7.5, 7.5, true},
                                 {7.5, 7.5, false},
                                 {4.0, 4.0, true},
                                 {4.0, 4.0, false},
                                 {-1.0, 0.0, true},
                                 {250.0, 250.0, true},
                                 {1e300, 1e300, true},
                                 {INFINITY, INFINITY, true}}},
                      RatioCase{"FromZero",
                                0.0,
                                {{-1.0, 0.0, true},
                                 {-0.0, 0.0, false},
                                 {0.0, 0.0, false},
                                 {-INFINITY, 0.0, true},
                                 {-4.9e-324, 0.0, true}}},
                      RatioCase{
                          "NegativeZeroIsKept", 4.0, {{-0.0, -0.0, true}, {0.0, -0.0, false}}},
                      RatioCase{"NotANumberEqualsNothing",
                                4.0,
                                {{NaN, NaN, true}, {NaN, NaN, true}, {4.0, 4.0, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Parameters, NewRatioIsStoredBeforeTheNotificationAndUsedFromTheNextFrame) {
  double seen = 0;
  host.during = [&](const vadhost::RecordedRequest& request) {
    if (request.code == vad::RequestNotify) {
      vadhost::CallSlot(effect, vad::SlotGetParameter, {vad::ParamThreshold, Word(&seen)});
    }
  };
  SetThreshold(6.25);
  EXPECT_EQ(seen, 6.25);
  host.during = nullptr;
  Start();
  EXPECT_EQ(Threshold(), 6.25) << "Init keeps the ratio";
  SetThreshold(0.0);
  std::vector<int16_t> silence(512, 0), out(512), vad(512);
  Pins(9, 512, silence.data(), out.data(), vad.data()).Process(effect);
  int32_t decision = 0;
  Call(effect, vad::SlotGetParameter, {vad::ParamVadStatus, Word(&decision)});
  EXPECT_EQ(decision, 1) << "ratio 0 makes silence active";
}

class PinNamesAndFormats : public EffectTest {};

TEST_F(PinNamesAndFormats, NamesByDirectionAndIndex) {
  struct Row {
    int32_t direction, index;
    const char* name;  // null: nothing written
  };
  const Row table[] = {{0, 0, "Input"},  {0, 5, "Input"}, {0, -1, "Input"},
                       {1, 0, "Output"}, {1, 1, "VAD"},   {1, 2, nullptr},
                       {1, -1, nullptr}, {2, 0, nullptr}, {-1, 1, nullptr}};
  for (const Row& row : table) {
    uint8_t name[16];
    std::memset(name, 0xFF, sizeof name);
    const uint32_t result =
        Call(effect, vad::SlotGetPinName, {Word(row.index), Word(row.direction), Word(name)});
    EXPECT_NE(result & 0xFF, 0u) << "true in every case";
    Bytes expected(16, 0xFF);
    if (row.name) std::memcpy(expected.data(), row.name, std::strlen(row.name) + 1);
    EXPECT_EQ(Bytes(name, name + 16), expected) << row.direction << "/" << row.index;
  }
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(PinNamesAndFormats, ProposedFormatFillsOnlyItsFieldsWithTheHostsBlockLength) {
  for (int32_t blockLength : {256, 0, -5}) {
    for (int32_t direction : {0, 1}) {
      host.blockLength = blockLength;
      host.requests.clear();
      uint8_t pin[60];
      std::memset(pin, 0xFF, sizeof pin);
      EXPECT_EQ(Call(effect, vad::SlotGetPinFormat, {0xDEAD, Word(direction), Word(pin)}),
                uint32_t(direction));
      Bytes expected(60, 0xFF);
      Image image(60);
      image.bytes = expected;
      image.Put(4, 2u)
          .Put<uint8_t>(8, direction == 0 ? 1 : 0)
          .Put(12, blockLength)
          .Put(16, blockLength);
      EXPECT_EQ(Bytes(pin, pin + 60), image.bytes)
          << "direction " << direction << ", block " << blockLength;
      ASSERT_EQ(host.Codes(), std::vector<int32_t>{vad::RequestGetBlockLength});
      EXPECT_EQ(host.requests[0].index, 0);
      EXPECT_EQ(host.requests[0].pointer, reinterpret_cast<void*>(1));
    }
  }
  host.requests.clear();
  for (int32_t direction : {2, -1, 100}) {
    uint8_t pin[60];
    std::memset(pin, 0xFF, sizeof pin);
    EXPECT_EQ(Call(effect, vad::SlotGetPinFormat, {0, Word(direction), Word(pin)}), uint32_t(-1));
    EXPECT_EQ(Bytes(pin, pin + 60), Bytes(60, 0xFF));
  }
  EXPECT_TRUE(host.requests.empty());
}

// ApplyPinFormat and SetParameter(ParamPinType) must behave identically.
enum class Offer { ApplyPinFormat, SetParameter };

class FormatOffer : public EffectTest, public ::testing::WithParamInterface<Offer> {
 protected:
  void Make(uint8_t* record) {
    if (GetParam() == Offer::ApplyPinFormat) {
      EXPECT_EQ(Call(effect, vad::SlotApplyPinFormat, {7, 8, Word(record)}), 0u);
    } else {
      Call(effect, vad::SlotSetParameter, {vad::ParamPinType, Word(record), 0});
    }
  }
  static Bytes Offered(uint32_t word) {
    Bytes record(60);
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(0x30 + i);
    std::memcpy(&record[4], &word, 4);
    return record;
  }
};

TEST_P(FormatOffer, RefusedWordsSendNothingAndTouchNothing) {
  for (uint32_t word :
       {0x0u, 0x1u, 0x4u, 0x8u, 0x10u, 0x11u, 0x20u, 0x40u, 0x80u, 0x100u, 0xFFFFFF90u}) {
    Bytes record = Offered(word);
    Make(record.data());
    EXPECT_EQ(record, Offered(word)) << word;
  }
  EXPECT_TRUE(host.requests.empty());
}

TEST_P(FormatOffer, AcceptedWordsGoBackForAllThreePinsThenNotify) {
  for (uint32_t word :
       {0x2u, 0x3u, 0x6u, 0x41u, 0x43u, 0x102u, 0x9u, 0x5u, 0x21u, 0xFu, 0xDu, 0x61u, ~0u}) {
    host.requests.clear();
    Bytes record = Offered(word);
    Make(record.data());
    ASSERT_EQ(host.Codes(),
              (std::vector<int32_t>{vad::RequestSetInputFormat, vad::RequestSetOutputFormat,
                                    vad::RequestSetOutputFormat, vad::RequestNotify}))
        << word;
    Bytes during = Offered(word);
    during[8] = 1;
    EXPECT_EQ(host.requests[0].record, during) << "request 6 sees isInput 1";
    during[8] = 0;
    EXPECT_EQ(host.requests[1].record, during) << "requests 7 see isInput 0";
    EXPECT_EQ(host.requests[2].record, during);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(host.requests[i].pointer, record.data()) << "the host's own record";
    EXPECT_EQ(host.requests[0].index, 0);
    EXPECT_EQ(host.requests[1].index, 0);
    EXPECT_EQ(host.requests[2].index, 1);
    EXPECT_EQ(host.requests[3].index, vad::NotifyFormatChanged);
    EXPECT_EQ(host.requests[3].pointer, nullptr);
    EXPECT_EQ(record, during) << "only isInput changed, to 0";
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, FormatOffer,
                         ::testing::Values(Offer::ApplyPinFormat, Offer::SetParameter),
                         [](const auto& info) {
                           return info.param == Offer::ApplyPinFormat ? "ApplyPinFormat"
                                                                      : "SetParameter";
                         });

}  // namespace
}  // namespace vadtest
