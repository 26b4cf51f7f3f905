/*
 * Makes calls into an effect or an export under a chosen floating-point setting and turns what
 * each call left behind into verdicts. A call takes the locale's name first, announces itself,
 * loads the setting, runs, returns to the default setting and only then is judged, so the judging
 * code does not run under the setting being tested. The counted form also adds up allocations,
 * leaving out the stretches in which the host answers requests. Request lists recorded by the host
 * are compared separately, after the call.
 */
#include "host/judged_call.h"

#include <clocale>
#include <cstdio>
#include <iterator>

#include "host/allocation_counter.h"

namespace vadhost {
namespace {

constexpr size_t ChecksPerLabel = std::size(CallRules) + 1;  // the rules, the C locale

// Built once, living as long as the process: "slot 3 (Process)", then its
// checks, "slot 3 (Process) keeps the x87 control word", ..., "... keeps the
// C locale".
const std::string& CheckName(int label, size_t check) {
  // Check names are handed out as c_str() pointers, which stay valid because the vector is never
  // changed after this initializer has run.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int each = 0; each < CallLabelCount; ++each) {
      const std::string label = each < vad::SlotCount
                                    ? "slot " + std::to_string(each) + " (" + SlotNames[each] + ")"
                                : each == LoadEffectLabel    ? "LoadEffect"
                                : each == UnLoadEffectLabel  ? "UnLoadEffect"
                                : each == GetInfoEffectLabel ? "GetInfoEffect"
                                                             : "UnLoadEffect(null)";
      all.push_back(label);
      for (CallRule rule : CallRules) all.push_back(label + " " + RuleName(rule));
      all.push_back(label + " keeps the C locale");
    }
    return all;
  }();
  // Each label takes one entry for its own name plus its checks. With five rules, say, the stride
  // is 7: label 3 starts at 21, its rules are 22 to 26 and its locale check is 27.
  return names[label * (ChecksPerLabel + 1) + check];
}

}  // namespace

bool Verdicts::CountsAllocations() { return AllocationCounter::Supported(); }
void Verdicts::StartCounting() { AllocationCounter::Start(); }
long Verdicts::StopCounting() { return AllocationCounter::Stop(); }

const char* CallName(int label) { return CheckName(label, 0).c_str(); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string LocaleName() {
  // A null locale argument only queries. The result is copied into a string because a later
  // setlocale may overwrite the C library's buffer.
  const char* name = std::setlocale(LC_ALL, nullptr);
  return name ? name : "(null)";
}

SlotOutcome JudgedCalls::Watched(vad::VelmEffect* effect, int slot, ArgumentWords words,
                                 int32_t blockLength) {
  verdicts.BeginCall(CallName(slot), blockLength);
  // Loaded as late as possible and undone right after the call, so that BeginCall and EndCall both
  // run under the default setting.
  SetFloatSetting(setting);
  const SlotOutcome outcome = CallSlot(effect, slot, words);
  SetFloatSetting(DefaultSetting);
  verdicts.EndCall();
  return outcome;
}

SlotOutcome JudgedCalls::Slot(vad::VelmEffect* effect, int slot, ArgumentWords words,
                              int32_t blockLength, const char* context) {
  // Has to be read before the call, as it is the baseline that Judge compares the locale with
  // afterwards.
  const std::string locale = LocaleName();
  const SlotOutcome outcome = Watched(effect, slot, words, blockLength);
  Judge(slot, outcome, context, locale);
  return outcome;
}

SlotOutcome JudgedCalls::CountedSlot(RecordingHost& host, vad::VelmEffect* effect, int slot,
                                     ArgumentWords words, long* allocations, int32_t blockLength,
                                     const char* context) {
  const std::string locale = LocaleName();
  long counted = 0;
  firstCounted_.clear();
  // The entry point of the first allocation, kept across the pauses.
  auto stop = [&] {
    // Stretches that count 0, 2 and 1 give a total of 3, and the name comes from the second, the
    // first one that allocated anything.
    const long more = verdicts.StopCounting();
    if (counted == 0 && more > 0) firstCounted_ = verdicts.FirstCounted();
    counted += more;
  };
  // Nothing of the host's own runs while counting but its answers, which pause it.
  const bool counts = verdicts.CountsAllocations();
  if (counts) {
    // Called with true when the host begins an answer and with false when it is done. The lambda
    // refers to locals of this method, so it must be taken off the host before returning.
    host.around = [&](bool answering) {
      if (answering) {
        stop();
      } else {
        verdicts.StartCounting();
      }
    };
  }
  verdicts.BeginCall(CallName(slot), blockLength);
  // The counting window opens after BeginCall and closes before EndCall, so allocations made by
  // the verdict code are not charged to the module. Where counting is unsupported the result stays
  // 0.
  if (counts) verdicts.StartCounting();
  SetFloatSetting(setting);
  const SlotOutcome outcome = CallSlot(effect, slot, words);
  SetFloatSetting(DefaultSetting);
  if (counts) stop();
  verdicts.EndCall();
  host.around = nullptr;
  Judge(slot, outcome, context, locale);
  *allocations = counted;
  return outcome;
}

// The slot must be one of the table's, not an export's label, because it indexes names. The entry
// point in the message is the one kept by the latest CountedSlot, so call this before counting
// another call.
void JudgedCalls::Allocations(int slot, long allocations) {
  // "slot 12 (GetPinFormat) allocates nothing", built once.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int each = 0; each < vad::SlotCount; ++each)
      all.push_back(std::string(CallName(each)) + " allocates nothing");
    return all;
  }();
  auto detail = [&] {
    return std::to_string(allocations) + " allocations in one call to " + CallName(slot) +
           (firstCounted_.empty() ? "" : ", the first through " + firstCounted_);
  };
  // For Process this is a plain expectation; for the other slots it is reported as a promise,
  // under a name of its own.
  if (slot == vad::SlotProcess) {
    verdicts.Expect(allocations == 0, "Process allocates nothing", detail);
  } else {
    verdicts.ExpectPromise(allocations == 0, names[slot].c_str(), detail);
  }
}

SlotOutcome JudgedCalls::Export(int label, const void* function, ArgumentWords words) {
  const std::string locale = LocaleName();
  // Exports have no block length to report, so -1 is passed.
  verdicts.BeginCall(CallName(label), -1);
  SetFloatSetting(setting);
  const SlotOutcome outcome = CallExport(function, words);
  SetFloatSetting(DefaultSetting);
  verdicts.EndCall();
  Judge(label, outcome, "", locale);
  return outcome;
}

// Takes the locale as it is now for the baseline, so this form does not show a change made during
// the call; use the other one with a name read beforehand for that.
void JudgedCalls::Judge(int label, const SlotOutcome& outcome, const char* context) {
  Judge(label, outcome, context, LocaleName());
}

// Each call rule a check of its own; changed status flags are a note.
void JudgedCalls::Judge(int label, const SlotOutcome& outcome, const char* context,
                        const std::string& locale) {
  // Entry 0 of a label is its bare name, so the rules start at 1; after the loop, 1 + index is the
  // locale check.
  size_t index = 0;
  for (CallRule rule : CallRules) {
    verdicts.Expect(outcome.Kept(rule), CheckName(label, 1 + index++).c_str(),
                    [&] { return outcome.Problem(rule) + context; });
  }
  const std::string now = LocaleName();
  if (!verdicts.Expect(now == locale, CheckName(label, 1 + index).c_str(),
                       [&] { return locale + " -> " + now; })) {
    std::setlocale(LC_ALL, locale.c_str());  // so that the next call is judged on its own
  }
  // Checks the host side: if the setting had not been in force on entry, the results above would
  // belong to some other setting.
  verdicts.Expect(outcome.mxcsrBefore == setting.mxcsr, "the host's MXCSR reaches the call", [&] {
    return Hex(outcome.mxcsrBefore) + " instead of " + Hex(setting.mxcsr) + " in " +
           CallName(label);
  });
  // One bit per label, so label 3 uses the value 8 and labels must stay below 64. fetch_or returns
  // the bits from before, so only the first call that changed flags writes the note, even if
  // several threads get here together.
  const uint64_t bit = uint64_t{1} << label;
  if (outcome.StatusFlagsChanged() && !(noted_.fetch_or(bit) & bit)) {
    verdicts.Note(std::string(CallName(label)) + " status flags",
                  std::string(CallName(label)) + " changed " + outcome.StatusFlagsNote() +
                      ": flags raised by arithmetic are no fault, the settings are kept");
  }
}

namespace {

// Not null, not the integer 1, and not inside the caller's record (a
// PinBuffer's 60 bytes from `caller` on, where there is one).
bool OwnRecord(const void* pointer, const void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(pointer), from = reinterpret_cast<uintptr_t>(caller);
  // With a record at address 1000, the addresses 1000 to 1059 are refused and 1060 is accepted.
  return at > 1 && (!caller || at < from || at >= from + sizeof(vad::PinBuffer));
}

}  // namespace

void JudgedCalls::Requests(const RecordingHost& host, const vad::VelmEffect* effect,
                           const std::vector<ExpectedRequest>& expected, const char* check,
                           const void* record) {
  const std::vector<RecordedRequest>& got = host.requests;
  // Number and order of requests both count, and the comparison stops at the first difference. A
  // request made for another object fails even if its code and index match.
  bool same = got.size() == expected.size();
  for (size_t i = 0; same && i < expected.size(); ++i) {
    const RecordedRequest& r = got[i];
    const ExpectedRequest& want = expected[i];
    // Own also ends up with null here, but that value is not used: the comparison below asks
    // OwnRecord instead.
    const void* pointer = want.pointer == RequestPointer::Record ? record
                          : want.pointer == RequestPointer::One  ? reinterpret_cast<const void*>(1)
                                                                 : nullptr;
    same =
        r.effect == effect && r.code == want.code && r.index == want.index &&
        (want.pointer == RequestPointer::Own ? OwnRecord(r.pointer, record) : r.pointer == pointer);
  }
  verdicts.Expect(same, check, [&] {
    std::string text = std::to_string(got.size()) + " requests";
    for (const RecordedRequest& r : got) {
      char one[64];
      // Text too long for the array is cut off by snprintf, which affects the message but not the
      // verdict.
      std::snprintf(one, sizeof one, " %d/%d (pointer %p%s)", r.code, r.index, r.pointer,
                    r.effect == effect ? "" : ", another object");
      text += one;
    }
    return text;
  });
}

}  // namespace vadhost
