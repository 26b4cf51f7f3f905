// The session engine's calls that describe the effect: pin formats and
// names, the declarations, the effect's name, the hooks.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/session.h"

namespace vadhost {

using vad::PinBuffer;

namespace {

constexpr uint8_t Untouched = 0xCD;  // host bytes the module must leave alone

}  // namespace

void SessionEngine::GetPinFormat(Cohort& cohort) {
  static const int32_t directions[] = {0, 1, 0, 1, 2, -1, INT32_MIN};
  const int32_t direction =
      choices_.OneIn(16) ? static_cast<int32_t>(choices_.Word()) : choices_.Pick(directions);
  static const int32_t answers[] = {512, 160, 1, 0, -1, -512, 1024, 44100, INT32_MAX, INT32_MIN};
  const int32_t blockLength = choices_.Pick(answers);
  PinBuffer host;
  FillBytes(reinterpret_cast<uint8_t*>(&host), sizeof host);
  const uint32_t unused = choices_.Word();
  const bool known = direction == 0 || direction == 1;
  // Starting from the host's own bytes makes the comparison of the whole record below catch a
  // write to a field that the module should leave alone. For an unknown direction want stays a
  // plain copy.
  PinBuffer want = host;
  // isInput is the direction turned round: direction 0 is the input pin and must give 1. The
  // length goes into both counts just as the host answers it, zero and negative values included.
  if (known) {
    want.format = ProposedFormatWord;
    want.isInput = direction == 0 ? 1 : 0;
    want.sampleCount = want.blockLength = blockLength;
  }
  for (auto& e : cohort.effects) {
    // This is the host's answer to the block length request, so it has to be in place before the
    // call.
    e->host.blockLength = blockLength;
    PinBuffer pin = host;
    const SlotOutcome outcome =
        Call(*e, vad::SlotGetPinFormat, {unused, Word(direction), Word(&pin)}, true);
    if (known) {
      Requests(*e, PinFormatRequests, "GetPinFormat sends 11 (pointer 1) for directions 0 and 1");
    } else {
      Requests(*e, {}, "GetPinFormat for another direction sends nothing");
    }
    // The result arrives as an unsigned word, so it is cast before it can equal -1.
    Expect(static_cast<int32_t>(outcome.result) == (known ? direction : -1),
           "GetPinFormat returns the direction, -1 for another", [&] {
             return std::to_string(direction) + ": " +
                    std::to_string(static_cast<int32_t>(outcome.result));
           });
    Expect(std::memcmp(&pin, &want, sizeof pin) == 0,
           "GetPinFormat writes format 2, isInput and both counts only",
           [&] { return "direction " + std::to_string(direction); });
  }
}

void SessionEngine::GetPinName(Cohort& cohort) {
  const ExpectedPinName& want = choices_.Pick(ExpectedPinNames);
  // Counts the terminating zero, so a name of three letters takes 4 bytes. An entry without a name
  // gives 0, which leaves all 16 bytes of the buffer to the check for untouched ones.
  const size_t written = want.name ? std::strlen(want.name) + 1 : 0;
  for (auto& e : cohort.effects) {
    char name[16];
    std::memset(name, Untouched, sizeof name);
    const SlotOutcome outcome =
        Call(*e, vad::SlotGetPinName, {Word(want.pin), Word(want.direction), Word(name)}, true);
    Requests(*e, {}, "GetPinName sends nothing");
    // A bool result fills only the low byte of the return register, so the bits above it are not
    // judged.
    Expect((outcome.result & 0xFF) == 1, "GetPinName returns true",
           [&] { return "low byte " + std::to_string(outcome.result & 0xFF); });
    Expect((!want.name || std::memcmp(name, want.name, written) == 0) &&
               std::all_of(name + written, std::end(name),
                           [](char c) { return static_cast<uint8_t>(c) == Untouched; }),
           "GetPinName writes the pin's name and nothing else", [&] {
             return "pin " + std::to_string(want.pin) + ", direction " +
                    std::to_string(want.direction);
           });
  }
}

void SessionEngine::DeclareParameters(Cohort& cohort) {
  const int32_t answer = static_cast<int32_t>(choices_.Word());
  for (auto& e : cohort.effects) {
    e->host.answer = answer;
    Call(*e, vad::SlotDeclareParameters, {}, true);
    std::vector<ExpectedRequest> declared;  // each with the module's record as its pointer
    for (const ExpectedParameter& parameter : ExpectedParameters)
      declared.push_back({DeclarationCode, parameter.requestIndex, RequestPointer::Own});
    Requests(*e, declared, "DeclareParameters sends 27 with index 1, 0, 0");
    // Bounded by both lists: Requests has already reported a wrong number, and the loop then
    // compares only the declarations that exist.
    for (size_t i = 0; i < e->host.requests.size() && i < std::size(ExpectedParameters); ++i) {
      const ExpectedParameter& want = ExpectedParameters[i];
      const std::vector<uint8_t>& record = e->host.requests[i].record;
      // Filled only from a record of the right size. Otherwise it stays zero and the check below
      // fails on the size before it looks at a field. strncmp stops at the end of paramName, so a
      // name that fills it needs no terminator.
      vad::ParameterDecl decl{};
      if (record.size() == sizeof decl) std::memcpy(&decl, record.data(), sizeof decl);
      Expect(record.size() == sizeof decl &&
                 std::strncmp(decl.paramName, want.name, sizeof decl.paramName) == 0 &&
                 decl.paramId == want.paramId && decl.valueSize == want.valueSize,
             "DeclareParameters declares \"Threshold Dedcision\", \"VAD Status\", \"Pin Type\"",
             [&] { return "declaration " + std::to_string(i + 1) + " is not " + want.name; });
    }
  }
}

void SessionEngine::GetName(Cohort& cohort) {
  for (auto& e : cohort.effects) {
    char name[16];
    std::memset(name, Untouched, sizeof name);
    Call(*e, vad::SlotGetName, {Word(name)}, true);
    Requests(*e, {}, "GetName sends nothing");
    // The language fills the rest of the array with zeros, so comparing its 12 bytes checks the
    // three letters and the nine zeros at once; name[12] is the first byte that must stay
    // untouched.
    static constexpr char want[12] = "VAD";
    Expect(std::memcmp(name, want, sizeof want) == 0 && static_cast<uint8_t>(name[12]) == Untouched,
           "GetName writes \"VAD\" and nine zeros", "other bytes");
  }
}

// The hooks: 6 and 8 signal 129, 7 and 9 signal 130 and return the host's
// answer; the rest keep their defaults and send nothing. Eleven words for
// every slot: each must remove only its own.
void SessionEngine::Hooks(Cohort& cohort) {
  // One draw spans both tables, the signalling hooks first. With four of those, a draw of 5 picks
  // SilentHooks[1].
  const uint32_t which = choices_.Below(std::size(HookSignals) + std::size(SilentHooks));
  const bool signals = which < std::size(HookSignals);
  const int slot = signals ? HookSignals[which].slot : SilentHooks[which - std::size(HookSignals)];
  const int32_t answer = static_cast<int32_t>(choices_.Word());
  uint32_t w[11];
  FillBytes(reinterpret_cast<uint8_t*>(w), sizeof w);
  for (auto& e : cohort.effects) {
    // Some hooks hand this answer back, so it is set before the call and passed to
    // IsExpectedResult afterwards. Being random, it is unlikely to match a fixed result by chance.
    e->host.answer = answer;
    const SlotOutcome outcome = Call(*e, slot, ArgumentWords(w, std::size(w)), true);
    if (signals) {
      Requests(*e, {{HookSignals[which].code, 0}}, "Hook6 and Hook8 send 129, Hook7 and Hook9 130");
    } else {
      Requests(*e, {}, "the hooks other than 6 to 9 send nothing");
    }
    Expect(IsExpectedResult(PlugInSlotResults[slot], outcome.result, answer, e->effect, 0),
           "every hook returns its documented result", [&] {
             return std::string(CallName(slot)) + " returned " +
                    std::to_string(static_cast<int32_t>(outcome.result));
           });
  }
}

}  // namespace vadhost
