// `vadhost validate`, the requests group: what each operation sends, in
// which order, and what it writes; ids, pin indices and directions it does
// not know write nothing and send nothing.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "effect/sample_format.h"
#include "host/boundary_expectations.h"
#include "host/module.h"
#include "host/pe_image.h"
#include "host/recording_host.h"
#include "host/session.h"
#include "host/stream_model.h"
#include "tools/vadhost/validate/checks.h"

namespace vadhost {

using vad::PinBuffer;
using vad::VelmEffect;

namespace {

// The requests the host recorded: exactly `expected`, in order, all from `effect`.
bool SameRequests(const RecordingHost& host, const VelmEffect* effect,
                  const ExpectedRequest* expected, size_t count) {
  // The count is compared first, so an extra request fails as surely as a missing one and the loop
  // can index both lists without a bounds check.
  if (host.requests.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const RecordedRequest& got = host.requests[i];
    // Only sender, code and index are compared. Pointers, records and descriptors are left to the
    // callers, which test them after this has returned true.
    if (got.effect != effect || !(ExpectedRequest{got.code, got.index} == expected[i]))
      return false;
  }
  return true;
}
// Takes the count from the array type, so a table and its length cannot drift apart. The pointer
// form above remains for lists built at run time, as in Declarations.
template <size_t N>
bool SameRequests(const RecordingHost& host, const VelmEffect* effect,
                  const ExpectedRequest (&expected)[N]) {
  return SameRequests(host, effect, expected, N);
}

// Gives code/index pairs in the order received: codes 11 and 17, each with index 0, read "sent
// 11/0, 17/0".
std::string Describe(const RecordingHost& host) {
  if (host.requests.empty()) return "no request";
  std::string text;
  for (const RecordedRequest& request : host.requests) {
    text += (text.empty() ? "" : ", ") + std::to_string(request.code) + "/" +
            std::to_string(request.index);
  }
  return "sent " + text;
}

// Compares the bytes because == would take -0.0 for 0.0, and a ratio stored with the wrong sign
// would pass. Two NaNs count as the same whatever their payload bits.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Where `got` first differs from `wanted`, for a failure message.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& wanted) {
  // Must come before std::mismatch, which is given no end for `wanted` and would read past it if
  // `got` were longer.
  if (got.size() != wanted.size())
    return std::to_string(got.size()) + " bytes, expected " + std::to_string(wanted.size());
  const size_t at = std::mismatch(got.begin(), got.end(), wanted.begin()).first - got.begin();
  // Equal vectors, two empty ones included, leave `at` one past the last byte, so this case has to
  // be caught before got[at] is read.
  return at == got.size() ? "equal"
                          : "byte " + std::to_string(at) + " is " + Hex(got[at]) + ", expected " +
                                Hex(wanted[at]);
}

// The requests group on one effect: each function below checks one kind of
// expectation, each call with the requests of the calls before cleared.
struct OneEffect {
  // The struct borrows all it refers to and owns nothing. One instance passes through all the
  // checks of a round, so what one check does to the effect or the host is still there for the
  // next.
  CheckLog& log;
  GroupRandom& random;
  RecordingHost& host;
  VelmEffect* effect;
  int strictness;

  // Clearing comes before the call, so afterwards the host holds just what this call sent. A check
  // that wants several calls judged together makes the later ones through log.calls.Slot, which
  // skips the clearing.
  SlotOutcome Call(int slot, ArgumentWords words) {
    host.requests.clear();
    return log.calls.Slot(effect, slot, words);
  }
  template <size_t N>
  bool Sent(const ExpectedRequest (&expected)[N]) const {
    return SameRequests(host, effect, expected);
  }
  // Reads parameter 1 without clearing the recorded requests, so a check can read the ratio after
  // a Call and still judge what that Call sent. Should the read itself send something, it is added
  // to the same list. If nothing is written, the result is 0.
  double Ratio() {
    double ratio = 0;
    log.calls.Slot(effect, vad::SlotGetParameter, {1u, Word(&ratio)});
    return ratio;
  }
};

// A fresh object reads the default ratio and decision 0, and sends nothing.
void NewEffectReadings(OneEffect& e) {
  // Drops whatever was recorded while the effect was created. Both reads below bypass Call, so the
  // check for silence at the end covers the two together.
  e.host.requests.clear();
  const double ratio = e.Ratio();
  // Starts at a value the check rejects, so a call that writes nothing is not mistaken for a
  // decision of 0.
  int32_t decision = -1;
  e.log.calls.Slot(e.effect, vad::SlotGetParameter, {0u, Word(&decision)});
  e.log.Expect(
      ratio == NewEffectRatio && decision == 0, "a new effect reads ratio 4.0 and decision 0",
      [&] { return "ratio " + std::to_string(ratio) + ", decision " + std::to_string(decision); });
  e.log.Expect(e.host.requests.empty(), "GetParameter for ids 0 and 1 sends nothing",
               [&] { return Describe(e.host); });
}

void InitRequestOrder(OneEffect& e) {
  // The range takes in zero and negative block lengths on purpose: the requests expected of Init
  // are the same whatever the host would answer.
  e.host.blockLength = e.random.Between(-4, 4096);
  e.host.sampleType = e.random.Between(0, 3);
  e.Call(vad::SlotInit, {});
  // Sent compares codes and indices only, so the null pointers need a test of their own.
  e.log.Expect(e.Sent(InitRequests) && std::all_of(e.host.requests.begin(), e.host.requests.end(),
                                                   [](auto& r) { return !r.pointer; }),
               "Init sends 29/NotifyInit, 11, 17 with null pointers, in this order",
               [&] { return Describe(e.host); });
}

// One request per parameter, its record and descriptor byte for byte (the
// descriptor's address, the record's last word, is the module's own).
void Declarations(OneEffect& e) {
  e.Call(vad::SlotDeclareParameters, {});
  std::vector<ExpectedRequest> expected;
  for (const ExpectedParameter& parameter : ExpectedParameters)
    expected.push_back({DeclarationCode, parameter.requestIndex});
  std::string problem;
  // A wrong number or order of requests is reported as a whole and skips the loop below, which
  // relies on one recorded request for each expected parameter.
  if (!SameRequests(e.host, e.effect, expected.data(), expected.size())) problem = Describe(e.host);
  for (size_t i = 0; problem.empty() && i < expected.size(); ++i) {
    const ExpectedParameter& parameter = ExpectedParameters[i];
    const RecordedRequest& request = e.host.requests[i];
    std::vector<uint8_t> record = request.record;
    uint32_t descriptor = 0;
    // The address in bytes 296 to 299 is kept for the null test and then zeroed in the copy, since
    // its value cannot be known in advance. The other 296 bytes are compared as sent. A record of
    // another size stays as it is, with `descriptor` at 0.
    if (record.size() == 300) {
      std::memcpy(&descriptor, &record[296], 4);
      std::fill(record.begin() + 296, record.end(), 0);
    }
    // Empty bytes mean the parameter has no descriptor. The address must then be null, and
    // non-null otherwise; only when that holds are the descriptor's contents compared.
    const std::vector<uint8_t> wanted = DescriptorBytes(parameter);
    if (record != DeclarationBytes(parameter)) {
      problem = FirstDifference(record, DeclarationBytes(parameter));
    } else if ((descriptor != 0) != !wanted.empty()) {
      problem = wanted.empty() ? "a descriptor where none belongs" : "no descriptor";
    } else if (request.descriptor != wanted) {
      problem = "descriptor: " + FirstDifference(request.descriptor, wanted);
    }
    // Puts the parameter's name in front. A non-empty problem also ends the loop, so the message
    // is about the first parameter that differs.
    if (!problem.empty()) problem = std::string("\"") + parameter.name + "\": " + problem;
  }
  e.log.Expect(problem.empty(),
               "DeclareParameters sends the three documented declarations, 27 with index 1, 0, 0",
               problem);
}

// Known pins get their names and the zero byte; the rest of the buffer stays.
void PinNames(OneEffect& e) {
  for (const ExpectedPinName& pin : ExpectedPinNames) {
    uint8_t buffer[16], expected[16];
    // The fill makes writes beyond the name visible. For a name of three letters, bytes 0 to 3
    // change and bytes 4 to 15 must still be 0xCC.
    std::memset(buffer, 0xCC, sizeof buffer);
    std::memcpy(expected, buffer, sizeof buffer);
    // A null name stands for an unknown pin or direction: the expected buffer then stays all fill,
    // and the same comparison proves that nothing was written.
    if (pin.name) std::memcpy(expected, pin.name, std::strlen(pin.name) + 1);
    e.Call(vad::SlotGetPinName, {Word(pin.pin), Word(pin.direction), Word(buffer)});
    e.log.Expect(
        std::memcmp(buffer, expected, sizeof buffer) == 0 && e.host.requests.empty(),
        pin.name ? "GetPinName writes the pin's name with its zero byte and nothing more, sends "
                   "nothing"
                 : "GetPinName for an unknown pin or direction writes nothing and sends nothing",
        [&] {
          return "pin " + std::to_string(pin.pin) + ", direction " + std::to_string(pin.direction) +
                 ": " + Describe(e.host);
        });
  }
}

// GetPinFormat: request 11 with the integer 1 as pointer, and four fields.
void ProposedFormats(OneEffect& e) {
  for (int32_t direction : {0, 1}) {
    e.host.blockLength = e.random.Between(-10, 20000);
    PinBuffer record;
    // Both records start from the same fill, so comparing them whole shows the four fields set
    // below to be the only ones changed.
    std::memset(&record, 0xFF, sizeof record);
    PinBuffer expected = record;
    expected.format = ProposedFormatWord;
    expected.isInput = direction == 0 ? 1 : 0;
    // The host's block length is expected unaltered in both counts, even when the draw is zero or
    // negative: -7 must come back as -7.
    expected.sampleCount = expected.blockLength = e.host.blockLength;
    const SlotOutcome outcome =
        e.Call(vad::SlotGetPinFormat, {e.random.Word(), Word(direction), Word(&record)});
    // Sent has to be tested first: it guarantees that requests[0] exists before its pointer is
    // read. The result must repeat the direction, 0 or 1, whatever the random first argument was.
    e.log.Expect(
        e.Sent(PinFormatRequests) && e.host.requests[0].pointer == reinterpret_cast<void*>(1) &&
            std::memcmp(&record, &expected, sizeof record) == 0 &&
            static_cast<int32_t>(outcome.result) == direction,
        "GetPinFormat sends 11 (pointer 1) and writes format 2, isInput, both counts only", [&] {
          return "direction " + std::to_string(direction) + ": " + Describe(e.host) + ", result " +
                 std::to_string(static_cast<int32_t>(outcome.result));
        });
  }
  for (int32_t direction : UnknownDirections) {
    PinBuffer record, before;
    std::memset(&record, 0xFF, sizeof record);
    // Taken before the call, as the reference for a record that must come back unchanged.
    before = record;
    const SlotOutcome outcome =
        e.Call(vad::SlotGetPinFormat, {e.random.Word(), Word(direction), Word(&record)});
    e.log.Expect(e.host.requests.empty() && std::memcmp(&record, &before, sizeof record) == 0 &&
                     static_cast<int32_t>(outcome.result) == -1,
                 "GetPinFormat for an unknown direction returns -1, writes and sends nothing", [&] {
                   return "direction " + std::to_string(direction) + ": " + Describe(e.host);
                 });
  }
}

// GetParameter: the pin type is the host's record; unknown ids write nothing.
void ParameterReads(OneEffect& e) {
  // Random bytes, so the destination can match only if the module really passed on what the host
  // supplied.
  for (auto& byte : e.host.pinFormat) byte = static_cast<uint8_t>(e.random.Word());
  // 60 bytes for the record and 12 more as a guard: untouched(60) checks bytes 60 to 71,
  // untouched(0) the whole buffer.
  uint8_t destination[72];
  auto untouched = [&](size_t from) {
    return std::all_of(destination + from, destination + 72, [](uint8_t b) { return b == 0xCC; });
  };
  std::memset(destination, 0xCC, sizeof destination);
  const SlotOutcome pinType = e.Call(vad::SlotGetParameter, {2u, Word(destination)});
  e.log.Expect(e.Sent(PinTypeRequests) && e.host.requests[0].pointer != nullptr &&
                   std::memcmp(destination, e.host.pinFormat.data(), 60) == 0 && untouched(60) &&
                   pinType.result == 0,
               "GetParameter for the pin type sends 8 and copies exactly the host's 60 bytes",
               [&] { return Describe(e.host); });
  // The request carries a record of the effect's own, which it then copies.
  if (e.Sent(PinTypeRequests)) {
    // Compared as integers, because the two pointers may belong to unrelated objects. The address
    // must lie outside the 72 bytes of the destination, and must be neither null nor the marker 1
    // that GetPinFormat sends.
    const auto at = reinterpret_cast<uintptr_t>(e.host.requests[0].pointer);
    const auto from = reinterpret_cast<uintptr_t>(destination);
    e.log.Expect(at > 1 && (at < from || at >= from + sizeof destination),
                 "GetParameter for the pin type sends 8 with a record of the effect's own", [&] {
                   return "its pointer lies " + std::to_string(at - from) +
                          " bytes into the caller's destination";
                 });
  }
  for (int32_t id : UnknownParameterIds) {
    // Filled again for each id, so a stray write is blamed on the id that caused it.
    std::memset(destination, 0xCC, sizeof destination);
    const SlotOutcome outcome = e.Call(vad::SlotGetParameter, {Word(id), Word(destination)});
    e.log.Expect(e.host.requests.empty() && outcome.result == 0 && untouched(0),
                 "GetParameter for an unknown id returns 0, writes and sends nothing",
                 [&] { return "id " + std::to_string(id) + ": " + Describe(e.host); });
  }
}

// SetParameter on the ratio, step by step: numeric equality, the lower
// limit, one notification on a change. The steps end where they began.
void RatioChanges(OneEffect& e) {
  // The order of the table matters: whether a step notifies depends on the ratio the step before
  // it left behind.
  for (const RatioStep& step : RatioSteps) {
    e.Call(vad::SlotSetParameter, {1u, Word(&step.set), e.random.Word()});
    // Evaluated before the ratio is read back, since that read adds to the same list if it sends
    // anything.
    const bool sent = step.notifies ? e.Sent(RatioChangedRequests) : e.host.requests.empty();
    const double now = e.Ratio();
    e.log.Expect(
        sent && SameBits(now, step.stored),
        "SetParameter stores the ratio (negatives as 0) and notifies 29/1 only on a change", [&] {
          return "set " + std::to_string(step.set) + ": reads " + std::to_string(now) + ", " +
                 Describe(e.host);
        });
  }
}

// SetParameter for the read-only decision or an unknown id.
void IgnoredWrites(OneEffect& e) {
  std::vector<int32_t> ids = {0};
  ids.insert(ids.end(), std::begin(UnknownParameterIds), std::end(UnknownParameterIds));
  for (int32_t id : ids) {
    // The ratio is read before Call, which clears the list. If the write reached the ratio by
    // mistake, it would read 9.25 afterwards.
    const double before = e.Ratio(), value = 9.25;
    e.Call(vad::SlotSetParameter, {Word(id), Word(&value), 0u});
    const double now = e.Ratio();
    // Either decision is allowed here, but -1 is not, so the read must really write. Both reads
    // after the Call count towards the silence demanded below.
    int32_t flag = -1;
    e.log.calls.Slot(e.effect, vad::SlotGetParameter, {0u, Word(&flag)});
    e.log.Expect(e.host.requests.empty() && SameBits(now, before) && (flag == 0 || flag == 1),
                 "SetParameter for the decision or an unknown id changes and sends nothing", [&] {
                   return "id " + std::to_string(id) + ": " + Describe(e.host) + ", ratio " +
                          std::to_string(now);
                 });
  }
}

// One format offer through ApplyPinFormat or SetParameter(2), which share
// the acceptance: an accepted word hands the host's record back for the
// three pins and notifies; a refused one writes and sends nothing.
void FormatOffer(OneEffect& e, uint32_t word, bool accepted) {
  PinBuffer record;
  // Random content in all fields shows that the record is passed on whole. The format word goes in
  // afterwards, or the fill would overwrite it.
  for (size_t i = 0; i < sizeof record; ++i)
    reinterpret_cast<uint8_t*>(&record)[i] = static_cast<uint8_t>(e.random.Word());
  record.format = word;
  const PinBuffer before = record;
  // Drawn anew for each offer, so a word is tried by one of the two routes at a time, and the
  // expectations below must hold for both.
  const bool viaParameter = e.random.OneIn(2);
  const SlotOutcome outcome =
      viaParameter
          ? e.Call(vad::SlotSetParameter, {2u, Word(&record), 0u})
          : e.Call(vad::SlotApplyPinFormat, {e.random.Word(), e.random.Word(), Word(&record)});
  PinBuffer expected = before;
  // The effect sets isInput to 1 for the first request and to 0 for the next two, working in the
  // caller's own record, so 0 is what remains there.
  if (accepted) expected.isInput = 0;
  // The result is judged for ApplyPinFormat alone; SetParameter's is not looked at.
  bool ok =
      std::memcmp(&record, &expected, sizeof record) == 0 && (viaParameter || outcome.result == 0);
  if (accepted) {
    ok = ok && e.Sent(AcceptedFormatRequests);
    // Covers the first three requests, which carry the record. The fourth, the notification 29/2,
    // is checked by code and index only.
    for (size_t i = 0; ok && i < 3; ++i) {
      PinBuffer seen;
      // Uses the bytes recorded with the request. The live record already holds the final isInput
      // of 0 and could not show the 1 that went with request 6.
      std::memcpy(&seen, e.host.requests[i].record.data(), sizeof seen);
      PinBuffer wanted = before;
      wanted.isInput = i == 0 ? 1 : 0;
      ok = e.host.requests[i].pointer == &record && std::memcmp(&seen, &wanted, sizeof seen) == 0;
    }
  } else {
    ok = ok && e.host.requests.empty();
  }
  // Nothing here depends on earlier offers: a word accepted twice running must send all four
  // requests both times.
  e.log.Expect(ok,
               accepted ? "an accepted format sends 6, 7/0, 7/1, 29/2 with the host's record, "
                          "isInput 1 then 0"
                        : "a refused format word writes and sends nothing",
               [&] {
                 return std::string(viaParameter ? "SetParameter" : "ApplyPinFormat") + " format " +
                        Hex(word) + ": " + Describe(e.host);
               });
}

// Every word of the table, then random ones judged by the stream model.
void FormatOffers(OneEffect& e) {
  for (const ExpectedFormatWord& row : ExpectedFormatWords)
    FormatOffer(e, row.word, row.first != vad::FormatNone);
  for (int offer = 0; offer < 40 * e.strictness; ++offer) {
    // Half the draws stay within 0 to 127. Of the rest, about a quarter use all 32 bits, and the
    // others are multiples of 16 up to 0x1F0, which leave the low four bits clear.
    const uint32_t word = e.random.OneIn(2)   ? e.random.Word() & 0x7F
                          : e.random.OneIn(4) ? e.random.Word()
                                              : e.random.Word() & 0x1F0;
    FormatOffer(e, word, StreamModel::FormatOf(word) != vad::FormatNone);
  }
}

// The signalling hooks: their code with index 0 and null, the host's answer back.
void Signals(OneEffect& e) {
  for (const ExpectedSignal& signal : HookSignals) {
    uint32_t words[11];
    const SlotOutcome outcome = e.Call(signal.slot, RandomWords(e.random, signal.slot, words));
    const ExpectedRequest sent[] = {{signal.code, 0}};
    // The answer compared is the one ValidateRequests gave the host, so a hook that returns a
    // constant of its own, such as 0, fails.
    e.log.Expect(
        e.Sent(sent) && !e.host.requests[0].pointer && outcome.result == Word(e.host.answer),
        std::string(CallName(signal.slot)) + " sends " + std::to_string(signal.code) +
            " and returns the host's answer",
        [&] { return Describe(e.host) + ", result " + Hex(outcome.result); });
  }
}

// GetName, the hooks without a behaviour and Release send nothing.
void Silence(OneEffect& e) {
  uint8_t name[16], expected[16];
  std::memset(name, 0xCC, sizeof name);
  std::memcpy(expected, name, sizeof name);
  // Twelve bytes are due, three letters and nine zeros, so the last four of the sixteen must keep
  // the fill.
  std::memcpy(expected, EffectName, sizeof EffectName);
  e.Call(vad::SlotGetName, {Word(name)});
  e.log.Expect(std::memcmp(name, expected, 16) == 0 && e.host.requests.empty(),
               "GetName writes \"VAD\" and nine zeros, sends nothing",
               [&] { return Describe(e.host); });
  for (int slot : SilentHooks) {
    uint32_t words[11];
    e.Call(slot, RandomWords(e.random, slot, words));
    e.log.Expect(e.host.requests.empty(), std::string(CallName(slot)) + " sends nothing",
                 [&] { return Describe(e.host); });
  }
  e.Call(vad::SlotRelease, {});
  // Bypasses Call so that the list is not cleared between the two releases, and the check below
  // covers both.
  e.log.calls.Slot(e.effect, vad::SlotRelease, {});
  e.log.Expect(e.host.requests.empty(), "Release sends nothing and may run twice",
               [&] { return Describe(e.host); });
}

}  // namespace

// What each operation sends, in which order, and what it writes; ids, pin
// indices and directions it does not know write nothing and send nothing.
void ValidateRequests(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  RecordingHost host;
  // A distinctive value, so Signals can tell the host's answer from a plain 0 or 1.
  host.answer = 0x0BADF00D;
  // Each round takes a fresh effect, while the host and the random sequence carry on, so later
  // rounds see different arguments.
  for (int round = 0; round < options.strictness; ++round) {
    VelmEffect* effect = Create(host, *module);
    if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
    OneEffect e{log, random, host, effect, options.strictness};
    // The order is part of the test. NewEffectReadings must come first, before anything sets the
    // ratio or the format, and Silence last, because it releases the effect.
    for (void (*check)(OneEffect&) :
         {NewEffectReadings, InitRequestOrder, Declarations, PinNames, ProposedFormats,
          ParameterReads, RatioChanges, IgnoredWrites, FormatOffers, Signals, Silence}) {
      check(e);
    }
    // Runs after Silence has already released the effect twice, and while the host it was created
    // with is still alive.
    Destroy(host, *module, effect);
  }
}

}  // namespace vadhost
