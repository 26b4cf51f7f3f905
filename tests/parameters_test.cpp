// The parameter declarations, parameter access, pin names and pin formats,
// as the host sees them: request logs and the records' bytes during each
// request, against the tables of host/boundary_expectations.h.
#include <cmath>
#include <limits>

#include "tests/support.h"

namespace vadtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A record image built from the layout, independently of the module.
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
    ASSERT_EQ(requests.size(), std::size(vadhost::ExpectedParameters));
    for (size_t i = 0; i < requests.size(); ++i) {
      const auto& request = requests[i];
      const vadhost::ExpectedParameter& parameter = vadhost::ExpectedParameters[i];
      EXPECT_EQ(request.code, vadhost::DeclarationCode);
      EXPECT_EQ(request.index, parameter.requestIndex);
      EXPECT_EQ(request.effect, effect);
      Bytes record = request.record;
      ASSERT_EQ(record.size(), 300u);
      const uint32_t descriptor = At<uint32_t>(record.data(), 296);
      std::fill(record.begin() + 296, record.end(), 0);
      EXPECT_EQ(record, vadhost::DeclarationBytes(parameter)) << parameter.name;
      EXPECT_EQ(descriptor != 0, parameter.descriptor != vadhost::ExpectedParameter::NoDescriptor)
          << parameter.name;
      if (descriptor) {
        EXPECT_EQ(request.descriptor, vadhost::DescriptorBytes(parameter)) << parameter.name;
      }
    }
  }
}

TEST_F(Parameters, FreshEffectReadsRatioFourAndDecisionZeroWithoutRequests) {
  int32_t decision = -1;
  EXPECT_EQ(Threshold(), vadhost::NewEffectRatio);
  EXPECT_EQ(Call(effect, vad::SlotGetParameter, {vad::ParamVadStatus, Word(&decision)}), 0u);
  EXPECT_EQ(decision, 0);
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(Parameters, UnknownIdsWriteNothingAndSendNothing) {
  for (int32_t id : vadhost::UnknownParameterIds) {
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
  EXPECT_EQ(Threshold(), vadhost::NewEffectRatio);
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
    ASSERT_EQ(Sent(host, effect), Requests(vadhost::PinTypeRequests));
    EXPECT_NE(host.requests[0].pointer, nullptr);
    EXPECT_EQ(Bytes(destination, destination + 60),
              Bytes(host.pinFormat.begin(), host.pinFormat.end()));
    EXPECT_EQ(Bytes(destination + 60, destination + 64), Bytes(4, 0xCC));
  }
}

TEST_F(Parameters, RatioStoresWithTheLowerLimitAndNotifiesOnlyOnChange) {
  for (const vadhost::RatioStep& step : vadhost::RatioSteps) {
    host.requests.clear();
    SetThreshold(step.set);
    const double stored = Threshold();
    EXPECT_TRUE(std::memcmp(&stored, &step.stored, 8) == 0 ||
                (std::isnan(stored) && std::isnan(step.stored)))
        << "set " << step.set << ": stored " << stored;
    EXPECT_EQ(Sent(host, effect), step.notifies ? Requests(vadhost::RatioChangedRequests)
                                                : std::vector<vadhost::ExpectedRequest>{})
        << "set " << step.set;
    for (const auto& request : host.requests) EXPECT_EQ(request.pointer, nullptr);
  }
}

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
  for (const vadhost::ExpectedPinName& row : vadhost::ExpectedPinNames) {
    uint8_t name[16];
    std::memset(name, 0xFF, sizeof name);
    const uint32_t result =
        Call(effect, vad::SlotGetPinName, {Word(row.pin), Word(row.direction), Word(name)});
    EXPECT_NE(result & 0xFF, 0u) << "true in every case";
    Bytes expected(16, 0xFF);
    if (row.name) std::memcpy(expected.data(), row.name, std::strlen(row.name) + 1);
    EXPECT_EQ(Bytes(name, name + 16), expected) << row.direction << "/" << row.pin;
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
      ASSERT_EQ(Sent(host, effect), Requests(vadhost::PinFormatRequests));
      EXPECT_EQ(host.requests[0].pointer, reinterpret_cast<void*>(1));
    }
  }
  host.requests.clear();
  for (int32_t direction : vadhost::UnknownDirections) {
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
  for (const vadhost::ExpectedFormatWord& format : vadhost::ExpectedFormatWords) {
    if (format.first != vad::FormatNone) continue;
    const uint32_t word = format.word;
    Bytes record = Offered(word);
    Make(record.data());
    EXPECT_EQ(record, Offered(word)) << word;
  }
  EXPECT_TRUE(host.requests.empty());
}

TEST_P(FormatOffer, AcceptedWordsGoBackForAllThreePinsThenNotify) {
  for (const vadhost::ExpectedFormatWord& format : vadhost::ExpectedFormatWords) {
    if (format.first == vad::FormatNone) continue;
    const uint32_t word = format.word;
    host.requests.clear();
    Bytes record = Offered(word);
    Make(record.data());
    ASSERT_EQ(Sent(host, effect), Requests(vadhost::AcceptedFormatRequests)) << word;
    Bytes during = Offered(word);
    during[8] = 1;
    EXPECT_EQ(host.requests[0].record, during) << "request 6 sees isInput 1";
    during[8] = 0;
    EXPECT_EQ(host.requests[1].record, during) << "requests 7 see isInput 0";
    EXPECT_EQ(host.requests[2].record, during);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(host.requests[i].pointer, record.data()) << "the host's own record";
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
