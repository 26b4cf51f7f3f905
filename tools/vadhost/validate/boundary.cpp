// `vadhost validate`, the boundary groups: the module file, loading and
// unloading, every slot through the raw table, and the requests each
// operation sends (and the ones it must not send).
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

// MXCSR holds sticky exception flags beside its control bits, and ordinary SSE arithmetic sets
// them. Masking MxcsrStatusFlags out of both words leaves rounding, exception masks and the
// denormal bits to compare, so a call that merely rounded a result does not count as having
// changed the settings.
bool SameSettings(uint32_t mxcsr, uint32_t other) {
  return (mxcsr & ~MxcsrStatusFlags) == (other & ~MxcsrStatusFlags);
}

}  // namespace

// A failed load is recorded as a failed check and comes back as null, so each group that calls
// this has to test the pointer and return before it touches the module.
std::unique_ptr<Module> OpenChecked(const ValidateOptions& options, CheckLog& log) {
  std::string error;
  // The inner braces end the watch as soon as Module::Open is back, so the logging below is not
  // part of the watched call. The module pointer is declared outside them to outlive the watch.
  std::unique_ptr<Module> module;
  {
    WatchedCall watch("loading the module");
    module = Module::Open(options.module, &error);
  }
  log.Expect(module != nullptr, "module loads and exports LoadEffect, GetInfoEffect, UnLoadEffect",
             [&] { return error; });
  return module;
}

// The result can be null when LoadEffect fails. Nothing is logged here, so the caller decides
// whether that is a failed check or a step to skip.
VelmEffect* Create(RecordingHost& host, const Module& module) {
  WatchedCall watch("LoadEffect");
  return host.Create(module);
}

// The host drops the effect while the pointer still names a live object, and then the module takes
// it back. The pointer must not be used after this call.
void Destroy(RecordingHost& host, const Module& module, VelmEffect* effect) {
  host.Forget(effect);
  WatchedCall watch("UnLoadEffect");
  module.unloadEffect(effect);
}

// The module file as a host sees it before loading it.
void ValidateExports(const ValidateOptions& options, CheckLog& log, GroupRandom&) {
  PeImage image;
  std::string error;
  // On Windows an unreadable PE image fails the check. Elsewhere the module may be a native shared
  // object loaded with dlopen, so only a note is left. In both cases the function goes on to the
  // export calls below, which need no PE data.
  if (!ReadPeImage(options.module, &image, &error)) {
#ifdef _WIN32
    log.Expect(false, "module file is a 32-bit x86 PE DLL", [&] { return error; });
#else
    log.Note("PE checks (exports, ordinals, version resource) skipped: " + error);
#endif
  } else {
    // Both lists are sorted by name and then ordinal, so the order in the file and in the
    // expectation table plays no part. Comparing whole vectors catches an extra, missing,
    // repeated, renamed or renumbered export in one check.
    std::vector<std::pair<std::string, uint32_t>> exports;
    for (const PeExport& entry : image.exports) exports.emplace_back(entry.name, entry.ordinal);
    std::sort(exports.begin(), exports.end());
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const ExpectedExport& entry : ExpectedExports)
      expected.emplace_back(entry.name, entry.ordinal);
    std::sort(expected.begin(), expected.end());
    log.Expect(exports == expected,
               "exports exactly LoadEffect @1, GetInfoEffect @2, UnLoadEffect @3", [&] {
                 std::string text = "exports:";
                 for (auto& [name, ordinal] : exports)
                   text +=
                       " " + (name.empty() ? "(no name)" : name) + " @" + std::to_string(ordinal);
                 return text;
               });
    log.Expect(image.hasVersion && VersionText(image.fileVersion) == ModuleVersion &&
                   VersionText(image.productVersion) == ModuleVersion,
               std::string("version resource gives file and product version ") + ModuleVersion,
               [&] {
                 return image.hasVersion ? "file " + VersionText(image.fileVersion) + ", product " +
                                               VersionText(image.productVersion)
                                         : std::string("no version resource");
               });
  }

  auto module = OpenChecked(options, log);
  if (!module) return;
  // The count keeps running across groups, so the last check of this function judges the
  // difference from this starting value and not the count itself.
  const int straysBefore = StrayRequestCount();

  // GetInfoEffect: 12 bytes of name, the info code, four of the five info words.
  uint8_t expectedName[16];
  // The fill makes untouched bytes recognisable. The name covers bytes 0 to 11, so bytes 12 to 15
  // must still read 0xFF after the call, which shows a write past the name.
  std::memset(expectedName, 0xFF, sizeof expectedName);
  std::memcpy(expectedName, EffectName, sizeof EffectName);
  int32_t expectedInfo[6];
  std::memset(expectedInfo, 0xFF, sizeof expectedInfo);
  // Words not marked as written stay at -1 here, as they do in the buffer handed to the module.
  // The sixth word lies beyond the five info words and serves as a guard behind them.
  for (size_t i = 0; i < std::size(InfoWords); ++i) {
    if (InfoWords[i].written) expectedInfo[i] = InfoWords[i].value;
  }
  // The second pass hands in a null info pointer. Name and info code must come out the same as
  // before, and the info comparison is left out because the module was given no buffer to fill.
  for (bool withInfo : {true, false}) {
    uint8_t name[16];
    std::memset(name, 0xFF, sizeof name);
    int32_t infoCode = -1;
    int32_t info[6];
    std::memset(info, 0xFF, sizeof info);
    log.calls.Export(GetInfoEffectLabel, reinterpret_cast<const void*>(module->getInfoEffect),
                     {Word(name), Word(&infoCode), withInfo ? Word(info) : 0u});
    log.Expect(std::memcmp(name, expectedName, 16) == 0,
               "GetInfoEffect writes exactly \"VAD\" and nine zeros",
               "the 16-byte buffer differs from \"VAD\", nine zero bytes and its untouched tail");
    log.Expect(infoCode == InfoCode,
               "GetInfoEffect stores " + std::to_string(InfoCode) + " behind infoCode",
               [&] { return std::to_string(infoCode); });
    if (withInfo) {
      log.Expect(std::memcmp(info, expectedInfo, sizeof info) == 0,
                 "GetInfoEffect writes infoA 1, infoB 2, infoD 7, infoE 1 and leaves infoC", [&] {
                   return "words " + std::to_string(info[0]) + " " + std::to_string(info[1]) + " " +
                          std::to_string(info[2]) + " " + std::to_string(info[3]) + " " +
                          std::to_string(info[4]) + " " + std::to_string(info[5]);
                 });
    }
  }

  // LoadEffect keeps its arguments in the base members; UnLoadEffect gives 1.
  RecordingHost host;
  const int32_t values[][2] = {{0, 0}, {-1, 7}, {INT32_MIN, INT32_MAX}};
  // All objects stay alive until every load has been made. If each were unloaded at once, the
  // allocator could hand out the same address again and the check for distinct objects would fail
  // without cause.
  std::vector<VelmEffect*> effects;
  for (auto& pair : values) {
    const SlotOutcome outcome =
        log.calls.Export(LoadEffectLabel, reinterpret_cast<const void*>(module->loadEffect),
                         {Word(RecordingHost::Callback()), Word(pair[0]), Word(pair[1])});
    auto* effect = reinterpret_cast<VelmEffect*>(static_cast<uintptr_t>(outcome.result));
    // A null object skips the member checks for this pair and is not stored, so the unload loop
    // below gets real objects only.
    if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) continue;
    std::string wrong;
    for (const ExpectedMember& member : LoadEffectMembers) {
      const uint32_t got = MemberValue(member, effect),
                     want = ExpectedMemberValue(member, Word(RecordingHost::Callback()), pair[0],
                                                pair[1]);
      // Only the first wrong member is kept for the message. An empty string therefore means that
      // every member in the table matched.
      if (got != want && wrong.empty())
        wrong = std::string(member.name) + " " + Hex(got) + ", expected " + Hex(want);
    }
    log.Expect(wrong.empty(),
               "LoadEffect sets hostCallback, hostFlag 0, loadValueA, hostWordA/B 0, loadValueB, "
               "hostWordC 2",
               wrong);
    log.Expect(std::find(effects.begin(), effects.end(), effect) == effects.end(),
               "LoadEffect returns a distinct object each time", "an object was returned twice");
    effects.push_back(effect);
  }
  for (VelmEffect* effect : effects) {
    const SlotOutcome outcome = log.calls.Export(
        UnLoadEffectLabel, reinterpret_cast<const void*>(module->unloadEffect), {Word(effect)});
    log.Expect(outcome.result == 1, "UnLoadEffect returns 1",
               [&] { return "result " + std::to_string(outcome.result); });
  }
  const SlotOutcome null =
      log.calls.Export(UnLoadNullLabel, reinterpret_cast<const void*>(module->unloadEffect), {0u});
  log.Expect(null.result == 1, "UnLoadEffect(null) returns 1",
             [&] { return "result " + std::to_string(null.result); });
  // This covers all the export calls above, the unloads and the null unload included, since the
  // starting count was taken before the first of them.
  log.Expect(StrayRequestCount() == straysBefore, "the exports send no request",
             [&] { return std::to_string(StrayRequestCount() - straysBefore) + " requests"; });
}

// LoadLibrary and FreeLibrary (dlopen/dlclose) leave the caller's FP settings
// and C locale alone, whatever they are; so does everything between.
void ValidateLoading(const ValidateOptions& options, CheckLog& log, GroupRandom&) {
  // The added one gives at least one round even at strictness 0; strictness 2 gives three rounds,
  // each going through all the host settings.
  const int rounds = 1 + options.strictness;
  for (int round = 0; round < rounds; ++round) {
    for (const FloatSetting& setting : HostFloatSettings) {
      const std::string locale = LocaleName();
      const std::string where = std::string(" (") + setting.name + ")";
      // The setting is in force just for the load. Both control registers are read straight after
      // it, before any other work could disturb them, and the default is restored before the
      // checks, whose own code should not run under an unusual rounding or exception mask.
      SetFloatSetting(setting);
      std::string error;
      BeginCall("LoadLibrary");
      auto module = Module::Open(options.module, &error);
      EndCall();
      const uint16_t x87 = X87ControlWord();
      const uint32_t mxcsr = Mxcsr();
      SetFloatSetting(DefaultSetting);
      if (!log.Expect(module != nullptr, "module loads", [&] { return error; })) return;
      log.Expect(x87 == setting.x87 && SameSettings(mxcsr, setting.mxcsr),
                 "loading keeps the x87 control word and MXCSR" + where, [&] {
                   return "x87 " + Hex(setting.x87) + " -> " + Hex(x87) + ", MXCSR " +
                          Hex(setting.mxcsr) + " -> " + Hex(mxcsr);
                 });
      log.Expect(LocaleName() == locale, "loading keeps the C locale",
                 [&] { return locale + " -> " + LocaleName(); });

      RecordingHost host;
      VelmEffect* effect = Create(host, *module);
      // A missing effect skips this short life cycle but not the unload check that follows. An
      // existing one has to be destroyed before the module is reset, because its code lives in the
      // library about to be unloaded.
      if (effect) {
        log.calls.Slot(effect, vad::SlotInit, {});
        log.calls.Slot(effect, vad::SlotRelease, {});
        Destroy(host, *module, effect);
      }
      // The unload is measured the same way as the load: setting on, call, registers read, default
      // back, and only then the checks. The where text names the setting, so a failure tells which
      // one was lost.
      SetFloatSetting(setting);
      BeginCall("FreeLibrary");
      module.reset();
      EndCall();
      const uint16_t x87After = X87ControlWord();
      const uint32_t mxcsrAfter = Mxcsr();
      SetFloatSetting(DefaultSetting);
      log.Expect(x87After == setting.x87 && SameSettings(mxcsrAfter, setting.mxcsr),
                 "unloading keeps the x87 control word and MXCSR" + where, [&] {
                   return "x87 " + Hex(setting.x87) + " -> " + Hex(x87After) + ", MXCSR " +
                          Hex(setting.mxcsr) + " -> " + Hex(mxcsrAfter);
                 });
      log.Expect(LocaleName() == locale, "unloading keeps the C locale",
                 [&] { return locale + " -> " + LocaleName(); });
    }
  }
}

namespace {

// Random words, as many as `slot` takes: for slots whose words carry no
// pointer the module uses.
ArgumentWords RandomWords(GroupRandom& random, int slot, uint32_t (&words)[11]) {
  // All eleven words are filled whatever the slot takes, and the table then gives the count to
  // pass, which must not exceed eleven. The array belongs to the caller, so its storage is still
  // there while the call uses the returned words.
  for (uint32_t& each : words) each = random.Word();
  return ArgumentWords(words, ExpectedArgumentWords[slot]);
}

// The words after the object for `slot`, with buffers that stay valid.
struct SlotArguments {
  uint8_t name[64];
  PinBuffer record{};
  PinBuffer input{}, output{}, decision{};
  // These arrays point at members of the same object. A copy of the struct would still point into
  // the original, so one instance is made and then handed on by reference.
  PinBuffer* inputs[1] = {&input};
  PinBuffer* outputs[2] = {&output, &decision};
  double samples[3][64] = {};
  double value = 4.0;
  uint8_t destination[64];
  int32_t direction = 0;  // the one GetPinFormat was given
  uint32_t words[11];
};

// Slots that take pointers get them from the argument struct, which outlives the call; the others
// get random words. The buffers are zeroed before each call, so no text or value from an earlier
// slot is left in them. The word r goes into positions whose value should not matter to the
// result.
SlotOutcome CallWithArguments(CheckLog& log, VelmEffect* effect, int slot, SlotArguments& a,
                              GroupRandom& random) {
  std::memset(a.name, 0, sizeof a.name);
  std::memset(a.destination, 0, sizeof a.destination);
  const uint32_t r = random.Word();
  switch (slot) {
    case vad::SlotGetName: return log.calls.Slot(effect, slot, {Word(a.name)});
    case vad::SlotProcess:
      // The three records each describe 64 samples, which is the length of the arrays in
      // a.samples. A larger count here needs larger arrays, or Process would run past their ends.
      // The input is marked with isInput 1, the output and the decision with 0.
      a.input = {a.samples[0], 2, 1, {}, 64, 64, {}};
      a.output = {a.samples[1], 2, 0, {}, 64, 64, {}};
      a.decision = {a.samples[2], 2, 0, {}, 64, 64, {}};
      return log.calls.Slot(effect, slot, {Word(a.inputs), Word(a.outputs), r}, 64);
    case vad::SlotGetPinName:
      return log.calls.Slot(effect, slot,
                            {static_cast<uint32_t>(random.Between(-1, 2)),
                             static_cast<uint32_t>(random.Between(-1, 2)), Word(a.name)});
    case vad::SlotSetParameter:
      // Two values are enough to mix writes that change the ratio with writes that repeat the
      // stored one, so the result is checked on both paths.
      a.value = random.OneIn(2) ? 4.0 : 7.5;
      return log.calls.Slot(effect, slot, {1u, Word(&a.value), r});
    case vad::SlotGetParameter:
      return log.calls.Slot(effect, slot,
                            {static_cast<uint32_t>(random.Between(0, 1)), Word(a.destination)});
    case vad::SlotGetPinFormat:
      // The direction is kept in the struct because the expected result depends on it:
      // ExpectResult needs the value that was passed to tell an echoed direction from the -1 given
      // for an unknown one.
      a.direction = random.Between(-1, 2);
      return log.calls.Slot(effect, slot, {r, Word(a.direction), Word(&a.record)});
    case vad::SlotApplyPinFormat:
      // Masking with 0x7F keeps the format word small, so the draws can hit accepted words as well
      // as refused ones. The record carries no sample pointer, since this slot is only offered a
      // format.
      a.record = {nullptr, random.Word() & 0x7F, 0, {}, 512, 512, {}};
      return log.calls.Slot(effect, slot, {r, random.Word(), Word(&a.record)});
    default: break;
  }
  return log.calls.Slot(effect, slot, RandomWords(random, slot, a.words));
}

// "slot 3 (Process) returns 1": the check of a slot's documented result.
std::string ResultCheck(int slot, const ExpectedSlotResult& expected) {
  // The text names the rule and not the value seen, so an address or a host answer does not appear
  // in it. The actual result goes into the failure detail built by ExpectResult.
  const std::string label = CallName(slot);
  switch (expected.kind) {
    case ResultFixed: return label + " returns " + std::to_string(expected.value);
    case ResultTruth: return label + " returns " + (expected.value ? "true" : "false");
    case ResultHostAnswer: return label + " returns the host's answer";
    case ResultObject: return label + " returns the object's address";
    case ResultByDirection: return label + " returns the direction it was given, -1 for another";
    case ResultNone: break;
  }
  return label + " returns";
}

// After slot 0 the effect is already destroyed when it arrives here, so the pointer may serve as
// an address to compare but must not be followed.
void ExpectResult(CheckLog& log, int slot, const SlotOutcome& outcome, const RecordingHost& host,
                  const VelmEffect* effect, int32_t direction) {
  const ExpectedSlotResult& expected = PlugInSlotResults[slot];
  if (expected.kind == ResultNone) return;
  log.Expect(IsExpectedResult(expected, outcome.result, host.answer, effect, direction),
             ResultCheck(slot, expected), [&] {
               // A bool result occupies just the low byte of the return register and the bits
               // above it may hold leftovers. The message therefore shows that byte alone for
               // truth results and the full word for the others.
               return expected.kind == ResultTruth
                          ? "low byte " + std::to_string(outcome.result & 0xFF)
                          : "returned " + std::to_string(static_cast<int32_t>(outcome.result)) +
                                " (" + Hex(outcome.result) + ")";
             });
}

}  // namespace

// Every slot through the raw table, on a fresh and on a started effect,
// under every FP setting: stack, registers, FP state, locale, results.
void ValidateSlots(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  RecordingHost host;
  // A distinctive nonzero answer keeps a hook that returns 0 or a small constant of its own from
  // passing as one that hands back the host's answer.
  host.answer = 0x5EED1234;
  SlotArguments arguments;
  for (int round = 0; round < 2 * options.strictness; ++round) {
    for (const FloatSetting& setting : HostFloatSettings) {
      log.calls.setting = setting;  // the calls judge the C locale too
      VelmEffect* effect = Create(host, *module);
      if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
      // Pass 0 calls the slots on the fresh object, pass 1 on the same object after Init. Init and
      // Release are called around the inner loop, and the loop itself starts at 1 because slot 0
      // would destroy the object in mid-pass.
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) log.calls.Slot(effect, vad::SlotInit, {});
        for (int slot = 1; slot < vad::SlotCount; ++slot) {
          if (slot == vad::SlotInit || slot == vad::SlotRelease)
            continue;                                           // keep the state of the pass
          if (slot == vad::SlotProcess && pass == 0) continue;  // Process needs Init first
          host.requests.clear();
          const SlotOutcome outcome = CallWithArguments(log, effect, slot, arguments, random);
          ExpectResult(log, slot, outcome, host, effect, arguments.direction);
        }
        if (pass == 1) log.calls.Slot(effect, vad::SlotRelease, {});
      }
      // Slot 0 last: a member call with the object in ECX and one flags word.
      host.Forget(effect);
      // This call takes the place of Destroy: the object is gone afterwards, so UnLoadEffect must
      // not be called on it as well. Forget has to come first for the same reason as there.
      const SlotOutcome destroyed = log.calls.Slot(effect, vad::SlotDestroy, {1u});
      ExpectResult(log, vad::SlotDestroy, destroyed, host, effect, 0);
    }
  }
  // The log belongs to the caller and outlives this group, so without this line the groups after
  // it would make their calls under the last setting of the loop.
  log.calls.setting = DefaultSetting;
}

namespace {

// The requests the host recorded: exactly `expected`, in order, all from `effect`.
bool SameRequests(const RecordingHost& host, const VelmEffect* effect,
                  const ExpectedRequest* expected, size_t count) {
  // Comparing the counts first keeps the indexing in range and makes a surplus or missing request
  // a mismatch. Only sender, code and index are compared here; pointers and record contents are
  // left to the callers.
  if (host.requests.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const RecordedRequest& got = host.requests[i];
    if (got.effect != effect || !(ExpectedRequest{got.code, got.index} == expected[i]))
      return false;
  }
  return true;
}
// Deducing N from the table means that the count cannot drift from the array when a request is
// added. The four-argument call inside picks the pointer overload.
template <size_t N>
bool SameRequests(const RecordingHost& host, const VelmEffect* effect,
                  const ExpectedRequest (&expected)[N]) {
  return SameRequests(host, effect, expected, N);
}

// Each request is written as code/index, so an effect that sent code 11 and then code 17, both
// with index 0, gives "sent 11/0, 17/0".
std::string Describe(const RecordingHost& host) {
  if (host.requests.empty()) return "no request";
  std::string text;
  for (const RecordedRequest& request : host.requests) {
    text += (text.empty() ? "" : ", ") + std::to_string(request.code) + "/" +
            std::to_string(request.index);
  }
  return "sent " + text;
}

// Comparing bytes tells 0.0 from -0.0, which == would treat as equal. Two NaNs count as the same
// even if their payload bits differ.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Where `got` first differs from `wanted`, for a failure message.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& wanted) {
  // The size test must come first, because std::mismatch walks the second range for the whole
  // length of the first and would read past a shorter one. For 1 2 3 against 1 2 5 it stops at
  // index 2, so the message names byte 2.
  if (got.size() != wanted.size())
    return std::to_string(got.size()) + " bytes, expected " + std::to_string(wanted.size());
  const size_t at = std::mismatch(got.begin(), got.end(), wanted.begin()).first - got.begin();
  return at == got.size() ? "equal"
                          : "byte " + std::to_string(at) + " is " + Hex(got[at]) + ", expected " +
                                Hex(wanted[at]);
}

// The requests group on one effect: each function below checks one kind of
// expectation, each call with the requests of the calls before cleared.
struct OneEffect {
  // The struct owns nothing: it borrows the log, the random source and the host, and the effect is
  // destroyed by ValidateRequests. It must not be kept beyond the round that made it.
  CheckLog& log;
  GroupRandom& random;
  RecordingHost& host;
  VelmEffect* effect;
  int strictness;

  SlotOutcome Call(int slot, ArgumentWords words) {
    // Clearing here makes the recorded list belong to this one call. Checks that want to judge
    // several calls together make the later ones through log.calls.Slot, which leaves the list as
    // it is.
    host.requests.clear();
    return log.calls.Slot(effect, slot, words);
  }
  template <size_t N>
  bool Sent(const ExpectedRequest (&expected)[N]) const {
    return SameRequests(host, effect, expected);
  }
  // This read does not clear the recorded requests, so anything it sends is added to those of the
  // call before. A caller that judges an earlier call alone has to look at the list before reading
  // the ratio.
  double Ratio() {
    double ratio = 0;
    log.calls.Slot(effect, vad::SlotGetParameter, {1u, Word(&ratio)});
    return ratio;
  }
};

// A fresh object reads the default ratio and decision 0, and sends nothing.
void NewEffectReadings(OneEffect& e) {
  // The list is cleared once and both reads go past Call, so the empty check at the end covers the
  // two together. The decision starts at -1 and the ratio at 0, values which the check rejects if
  // GetParameter writes nothing.
  e.host.requests.clear();
  const double ratio = e.Ratio();
  int32_t decision = -1;
  e.log.calls.Slot(e.effect, vad::SlotGetParameter, {0u, Word(&decision)});
  e.log.Expect(
      ratio == NewEffectRatio && decision == 0, "a new effect reads ratio 4.0 and decision 0",
      [&] { return "ratio " + std::to_string(ratio) + ", decision " + std::to_string(decision); });
  e.log.Expect(e.host.requests.empty(), "GetParameter for ids 0 and 1 sends nothing",
               [&] { return Describe(e.host); });
}

void InitRequestOrder(OneEffect& e) {
  // The host's block length may be zero or negative here, and its sample type varies too. The
  // order of the Init requests must be the same whatever the host answers.
  e.host.blockLength = e.random.Between(-4, 4096);
  e.host.sampleType = e.random.Between(0, 3);
  e.Call(vad::SlotInit, {});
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
  // If the codes or indices do not match, problem is set and the loop does not start. That is what
  // makes indexing the host's requests by i valid inside it.
  if (!SameRequests(e.host, e.effect, expected.data(), expected.size())) problem = Describe(e.host);
  for (size_t i = 0; problem.empty() && i < expected.size(); ++i) {
    const ExpectedParameter& parameter = ExpectedParameters[i];
    const RecordedRequest& request = e.host.requests[i];
    std::vector<uint8_t> record = request.record;
    uint32_t descriptor = 0;
    // Bytes 296 to 299 hold an address that the expectation cannot know in advance. It is taken
    // out for the null test below and zeroed, so the other 296 bytes can be compared exactly. A
    // record of another size is left alone and reported by its length.
    if (record.size() == 300) {
      std::memcpy(&descriptor, &record[296], 4);
      std::fill(record.begin() + 296, record.end(), 0);
    }
    const std::vector<uint8_t> wanted = DescriptorBytes(parameter);
    if (record != DeclarationBytes(parameter)) {
      problem = FirstDifference(record, DeclarationBytes(parameter));
    } else if ((descriptor != 0) != !wanted.empty()) {
      problem = wanted.empty() ? "a descriptor where none belongs" : "no descriptor";
    } else if (request.descriptor != wanted) {
      problem = "descriptor: " + FirstDifference(request.descriptor, wanted);
    }
    // Adding the name leaves problem non-empty, which ends the loop, so the message describes the
    // first wrong declaration.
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
    std::memset(buffer, 0xCC, sizeof buffer);
    std::memcpy(expected, buffer, sizeof buffer);
    // The added one copies the terminating zero. A three-letter name sets bytes 0 to 3 and leaves
    // 4 to 15 at 0xCC; without a name the whole buffer is expected to stay 0xCC. Names in the
    // table must fit the 16 bytes with their zero.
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
    std::memset(&record, 0xFF, sizeof record);
    // The expected record starts as a copy of the filled one, and only the documented fields are
    // then changed. Comparing the whole record thus also shows a write to a field the module
    // should leave alone. Direction 0 gives isInput 1, direction 1 gives 0.
    PinBuffer expected = record;
    expected.format = ProposedFormatWord;
    expected.isInput = direction == 0 ? 1 : 0;
    expected.sampleCount = expected.blockLength = e.host.blockLength;
    const SlotOutcome outcome =
        e.Call(vad::SlotGetPinFormat, {e.random.Word(), Word(direction), Word(&record)});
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
  for (auto& byte : e.host.pinFormat) byte = static_cast<uint8_t>(e.random.Word());
  // The destination is 12 bytes longer than the 60 that are copied, and untouched(60) demands that
  // those 12 still hold 0xCC. For unknown ids untouched(0) demands it of all 72.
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
  for (int32_t id : UnknownParameterIds) {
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
  // Each row relies on the ratio that the row before it left behind, since notifies says whether
  // the new value differs from that one. Inserting or moving a row means checking its neighbours
  // too.
  for (const RatioStep& step : RatioSteps) {
    e.Call(vad::SlotSetParameter, {1u, Word(&step.set), e.random.Word()});
    // The requests are judged before Ratio reads the value back, because that read shares the same
    // recorded list.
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
  // Id 0 is the decision, which can be read but not written; the unknown ids are expected to
  // behave alike.
  std::vector<int32_t> ids = {0};
  ids.insert(ids.end(), std::begin(UnknownParameterIds), std::end(UnknownParameterIds));
  for (int32_t id : ids) {
    const double before = e.Ratio(), value = 9.25;
    e.Call(vad::SlotSetParameter, {Word(id), Word(&value), 0u});
    const double now = e.Ratio();
    int32_t flag = -1;
    e.log.calls.Slot(e.effect, vad::SlotGetParameter, {0u, Word(&flag)});
    // The list was last cleared before SetParameter, so the empty check also covers the reads
    // after it. The decision need only be 0 or 1, and its start value -1 fails the test if nothing
    // was written.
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
  // Every byte is random, padding included, so the byte comparisons below can notice any field the
  // module changes. The format word is put in afterwards.
  for (size_t i = 0; i < sizeof record; ++i)
    reinterpret_cast<uint8_t*>(&record)[i] = static_cast<uint8_t>(e.random.Word());
  record.format = word;
  const PinBuffer before = record;
  // Either entry may carry the offer, chosen at random, because both must accept and refuse the
  // same words. Only ApplyPinFormat has its result checked, as viaParameter skips that test.
  const bool viaParameter = e.random.OneIn(2);
  const SlotOutcome outcome =
      viaParameter
          ? e.Call(vad::SlotSetParameter, {2u, Word(&record), 0u})
          : e.Call(vad::SlotApplyPinFormat, {e.random.Word(), e.random.Word(), Word(&record)});
  PinBuffer expected = before;
  // The record is passed on in place and its isInput is 1 for the first pin and 0 for the two
  // after it, so 0 is what remains once the call is over. The other bytes must be as offered.
  if (accepted) expected.isInput = 0;
  bool ok =
      std::memcmp(&record, &expected, sizeof record) == 0 && (viaParameter || outcome.result == 0);
  if (accepted) {
    ok = ok && e.Sent(AcceptedFormatRequests);
    // The loop covers the three pin requests; the fourth, 29/2, is the notification and carries no
    // record to compare. Each recorded copy shows the record at the time of its request, and the
    // pointer must be the host's own record and not a duplicate.
    for (size_t i = 0; ok && i < 3; ++i) {
      PinBuffer seen;
      std::memcpy(&seen, e.host.requests[i].record.data(), sizeof seen);
      PinBuffer wanted = before;
      wanted.isInput = i == 0 ? 1 : 0;
      ok = e.host.requests[i].pointer == &record && std::memcmp(&seen, &wanted, sizeof seen) == 0;
    }
  } else {
    ok = ok && e.host.requests.empty();
  }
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
    // Half of the draws keep the low seven bits, where small format words lie. Of the rest, a
    // quarter are full 32-bit words and the others use bits 4 to 8 alone, so their low four bits
    // are zero. Strictness 2 makes 80 offers.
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
    // The hooks get random arguments, yet the request must have index 0 and a null pointer, so an
    // argument leaking into it would be noticed.
    const SlotOutcome outcome = e.Call(signal.slot, RandomWords(e.random, signal.slot, words));
    const ExpectedRequest sent[] = {{signal.code, 0}};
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
  // The second Release bypasses Call so that the requests of the first are not cleared, and the
  // check below judges both.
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
  host.answer = 0x0BADF00D;
  // A new effect is made for each round because the first check reads the defaults, which the
  // later checks overwrite.
  for (int round = 0; round < options.strictness; ++round) {
    VelmEffect* effect = Create(host, *module);
    if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
    OneEffect e{log, random, host, effect, options.strictness};
    // The order matters. NewEffectReadings needs an object nothing has touched, InitRequestOrder
    // starts the effect for the checks after it, and Silence ends with Release, so it has to stay
    // last. A new check belongs between the second and the last.
    for (void (*check)(OneEffect&) :
         {NewEffectReadings, InitRequestOrder, Declarations, PinNames, ProposedFormats,
          ParameterReads, RatioChanges, IgnoredWrites, FormatOffers, Signals, Silence}) {
      check(e);
    }
    Destroy(host, *module, effect);
  }
}

}  // namespace vadhost
