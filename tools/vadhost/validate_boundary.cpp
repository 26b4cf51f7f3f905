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
#include "host/module.h"
#include "host/pe_image.h"
#include "host/recording_host.h"
#include "tools/vadhost/validate_checks.h"

namespace vadhost {

using vad::PinBuffer;
using vad::VelmEffect;

namespace {

// Indexed by slot number, so the order here is the order of the effect's function table: entry 10
// is SetParameter, entry 22 is ApplyPinFormat. The array is sized by SlotCount, so a name left out
// in the middle would shift the later labels and leave a null pointer at the end, which SlotLabel
// would then format.
const char* const SlotNames[vad::SlotCount] = {
    "destructor",       "GetName",      "Init",           "Process", "Release",
    "GetPinName",       "Hook6",        "Hook7",          "Hook8",   "Hook9",
    "SetParameter",     "GetParameter", "GetPinFormat",   "Hook13",  "Hook14",
    "Hook15",           "Hook16",       "Hook17",         "Hook18",  "Hook19",
    "Hook20",           "Hook21",       "ApplyPinFormat", "Hook23",  "Hook24",
    "DeclareParameters"};

// Compares rounding, masks, FTZ and DAZ but not the sticky status flags, which ordinary arithmetic
// raises. So 0x1F80 and 0x1FA0, which differ only in the inexact flag, count as the same settings.
bool SameSettings(uint32_t mxcsr, uint32_t other) {
  return (mxcsr & ~MxcsrStatusFlags) == (other & ~MxcsrStatusFlags);
}

// Passing null to setlocale asks for the current locale without changing it. The answer is copied
// into a string because a later setlocale call may overwrite the C library's buffer, and callers
// compare the text from before a call with the text after it.
std::string Locale() {
  const char* name = std::setlocale(LC_ALL, nullptr);
  return name ? name : "(null)";
}

// The unusual settings a host may call with: x87 at 24-bit precision with
// rounding toward zero or upward, SSE with flush-to-zero, denormals-are-zero
// and another rounding mode. Unmasked exceptions are left out: they would be
// the host's own faults.
struct FloatSetting {
  // ValidateLoading puts this name into the name of the check itself, so each setting is judged
  // under its own heading there.
  const char* name;
  uint16_t x87;
  uint32_t mxcsr;
};
// Both words follow the hardware layout. In 0x087F the x87 precision bits are 00 (24-bit) and the
// rounding bits 10 (upward); 0x9FC0 is the default 0x1F80 plus bit 15 (FTZ) and bit 6 (DAZ). A new
// row must keep the exception mask bits set, as all of these do, or plain arithmetic could trap.
const FloatSetting FloatSettings[] = {
    {"default", 0x037F, 0x1F80},
    {"x87 24-bit toward zero", 0x0C7F, 0x1F80},
    {"x87 24-bit upward, SSE FTZ+DAZ", 0x087F, 0x9FC0},
    {"SSE toward zero, FTZ+DAZ", 0x037F, 0xFFC0},
    {"SSE upward, x87 53-bit downward", 0x067F, 0x5F80},
};

}  // namespace

// Gives null when the module does not open, after recording that as a failed check. Callers
// therefore only test the pointer and return, without a report of their own.
std::unique_ptr<Module> OpenChecked(const ValidateOptions& options, CheckLog& log) {
  std::string error;
  std::unique_ptr<Module> module;
  {
    // The inner block ends the watch as soon as Open returns, so the check that follows is not
    // counted as part of loading.
    WatchedCall watch("loading the module");
    module = Module::Open(options.module, &error);
  }
  log.Expect(module != nullptr, "module loads and exports LoadEffect, GetInfoEffect, UnLoadEffect",
             [&] { return error; });
  return module;
}

// The text lives in a static buffer for each slot because BeginCall stores the bare pointer as the
// current action, and a crash or hang report may read it later. A temporary string would be gone
// by then. The longest label, "slot 25 (DeclareParameters)", takes 27 of the 40 characters.
const char* SlotLabel(int slot) {
  static char labels[vad::SlotCount][40];
  if (slot < 0 || slot >= vad::SlotCount) return "slot ?";
  // An empty first character means this slot has not been asked for yet, so each label is
  // formatted once and afterwards the same pointer comes back.
  if (!labels[slot][0])
    std::snprintf(labels[slot], sizeof labels[slot], "slot %d (%s)", slot, SlotNames[slot]);
  return labels[slot];
}

VelmEffect* Create(RecordingHost& host, const Module& module) {
  WatchedCall watch("LoadEffect");
  return host.Create(module);
}

// The host forgets the effect while the object still exists. After the unload its address is dead,
// and a later LoadEffect may hand out the same one for a new object.
void Destroy(RecordingHost& host, const Module& module, VelmEffect* effect) {
  host.Forget(effect);
  WatchedCall watch("UnLoadEffect");
  module.unloadEffect(effect);
}

// Prints without leading zeros, so the control word 0x037F appears in a report as 0x37F.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Turns one call's outcome into one check for each boundary rule. The check name is built from the
// label and the rule alone, while the context goes only into the failure text, so the same rule
// keeps one name however different the calls were.
void JudgeCall(CheckLog& log, const std::string& label, const SlotOutcome& outcome,
               const std::string& context) {
  for (CallRule rule : CallRules) {
    log.Expect(outcome.Kept(rule), label + " " + RuleName(rule),
               [&] { return outcome.Problem(rule) + context; });
  }
  // Raised status flags are reported as a note, not as a failure, and the note is keyed by label
  // so that a slot called thousands of times does not repeat it.
  if (outcome.StatusFlagsChanged()) {
    log.NoteOnce(label + " status flags",
                 label + " changed " + outcome.StatusFlagsNote() +
                     ": flags raised by arithmetic are no fault, the settings are kept");
  }
}

// The watch exists for exactly the length of this function, so a crash or hang inside the slot is
// reported with its label. The block length is there for that report too, where -1 means the call
// has none and the text leaves it out.
SlotOutcome WatchedSlot(VelmEffect* effect, int slot, ArgumentWords words, int32_t blockLength) {
  WatchedCall watch(SlotLabel(slot), blockLength);
  return CallSlot(effect, slot, words);
}

// The usual way to call a slot in these groups: WatchedSlot has returned, and its watch has ended,
// before anything is judged. The outcome goes back to the caller because the rules cover only the
// boundary; what the result should be depends on the slot and its arguments.
SlotOutcome CheckedCall(CheckLog& log, VelmEffect* effect, int slot, ArgumentWords words,
                        int32_t blockLength) {
  const SlotOutcome outcome = WatchedSlot(effect, slot, words, blockLength);
  JudgeCall(log, SlotLabel(slot), outcome);
  return outcome;
}

// The module file as a host sees it before loading it.
void ValidateExports(const ValidateOptions& options, CheckLog& log, Random&) {
  PeImage image;
  std::string error;
  // Failing to read the file as a PE image is a failed check on Windows. Elsewhere it is only a
  // note, and the run goes on with the checks that call the loaded module.
  if (!ReadPeImage(options.module, &image, &error)) {
#ifdef _WIN32
    log.Expect(false, "module file is a 32-bit x86 PE DLL", [&] { return error; });
#else
    log.Note("PE checks (exports, ordinals, version resource) skipped: " + error);
#endif
  } else {
    std::vector<std::pair<std::string, uint32_t>> exports;
    for (const PeExport& entry : image.exports) exports.emplace_back(entry.name, entry.ordinal);
    // Sorted by name, so the order of the module's export table does not matter. The expected list
    // must be written in the same order, since the vectors are compared element by element; an
    // extra, missing or renumbered export then makes them unequal.
    std::sort(exports.begin(), exports.end());
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"GetInfoEffect", 2}, {"LoadEffect", 1}, {"UnLoadEffect", 3}};
    log.Expect(exports == expected,
               "exports exactly LoadEffect @1, GetInfoEffect @2, UnLoadEffect @3", [&] {
                 std::string text = "exports:";
                 for (auto& [name, ordinal] : exports)
                   text +=
                       " " + (name.empty() ? "(no name)" : name) + " @" + std::to_string(ordinal);
                 return text;
               });
    log.Expect(image.hasVersion && VersionText(image.fileVersion) == "2.3.0.4" &&
                   VersionText(image.productVersion) == "2.3.0.4",
               "version resource gives file and product version 2.3.0.4", [&] {
                 return image.hasVersion ? "file " + VersionText(image.fileVersion) + ", product " +
                                               VersionText(image.productVersion)
                                         : std::string("no version resource");
               });
  }

  auto module = OpenChecked(options, log);
  if (!module) return;
  // The count taken here is subtracted at the end, so only requests sent while the exports are
  // being called are held against them.
  const int straysBefore = StrayRequestCount();

  // GetInfoEffect: 12 bytes of name, 75, four of the five info words.
  for (bool withInfo : {true, false}) {
    uint8_t name[16];
    // Filled with a byte that the name does not contain, so the last four bytes show whether the
    // export wrote past its twelve.
    std::memset(name, 0xFF, sizeof name);
    int32_t infoCode = -1;
    int32_t info[6];
    // All bits set reads as -1 in every word. A -1 left in info[2] shows that infoC was skipped,
    // and one in info[5] shows that nothing was written beyond the fifth word.
    std::memset(info, 0xFF, sizeof info);
    BeginCall("GetInfoEffect");
    // The second time round the info pointer is null. The name and the code 75 are still required
    // then, so a null info must not make the export give up early.
    const SlotOutcome outcome =
        CallExport(reinterpret_cast<const void*>(module->getInfoEffect),
                   {Word(name), Word(&infoCode), withInfo ? Word(info) : 0u});
    EndCall();
    JudgeCall(log, "GetInfoEffect", outcome);
    static const uint8_t expectedName[16] = {'V', 'A', 'D', 0, 0,    0,    0,    0,
                                             0,   0,   0,   0, 0xFF, 0xFF, 0xFF, 0xFF};
    log.Expect(std::memcmp(name, expectedName, 16) == 0,
               "GetInfoEffect writes exactly \"VAD\" and nine zeros",
               "the 16-byte buffer differs from \"VAD\", nine zero bytes and its untouched tail");
    log.Expect(infoCode == 75, "GetInfoEffect stores 75 behind infoCode",
               [&] { return std::to_string(infoCode); });
    if (withInfo) {
      log.Expect(info[0] == 1 && info[1] == 2 && info[2] == -1 && info[3] == 7 && info[4] == 1 &&
                     info[5] == -1,
                 "GetInfoEffect writes infoA 1, infoB 2, infoD 7, infoE 1 and leaves infoC", [&] {
                   return "words " + std::to_string(info[0]) + " " + std::to_string(info[1]) + " " +
                          std::to_string(info[2]) + " " + std::to_string(info[3]) + " " +
                          std::to_string(info[4]) + " " + std::to_string(info[5]);
                 });
    }
  }

  // LoadEffect keeps its arguments in the base members; UnLoadEffect gives 1.
  RecordingHost host;
  // Zero, minus one and both ends of the 32-bit range, so an argument that is truncated, swapped
  // with the other or treated as a flag does not read back right.
  const int32_t values[][2] = {{0, 0}, {-1, 7}, {INT32_MIN, INT32_MAX}};
  std::vector<VelmEffect*> effects;
  for (auto& pair : values) {
    BeginCall("LoadEffect");
    const SlotOutcome outcome =
        CallExport(reinterpret_cast<const void*>(module->loadEffect),
                   {Word(RecordingHost::Callback()), Word(pair[0]), Word(pair[1])});
    EndCall();
    JudgeCall(log, "LoadEffect", outcome);
    auto* effect = reinterpret_cast<VelmEffect*>(static_cast<uintptr_t>(outcome.result));
    if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(effect);
    // Reads a member by its byte offset through memcpy, which makes the check one of the object's
    // binary layout and not of how a C++ declaration names it.
    auto word = [&](size_t at) {
      int32_t value;
      std::memcpy(&value, bytes + at, 4);
      return value;
    };
    // The flag at offset 20 is compared as a single byte; the three bytes between it and the word
    // at 24 are not judged. The two load arguments are expected at 24 and 36.
    log.Expect(word(4) == static_cast<int32_t>(Word(RecordingHost::Callback())) && bytes[20] == 0 &&
                   word(24) == pair[0] && word(28) == 0 && word(32) == 0 && word(36) == pair[1] &&
                   word(40) == 2,
               "LoadEffect sets hostCallback, hostFlag 0, loadValueA, hostWordA/B 0, loadValueB, "
               "hostWordC 2",
               [&] {
                 return "loadValueA " + std::to_string(word(24)) + ", loadValueB " +
                        std::to_string(word(36)) + ", hostWordC " + std::to_string(word(40));
               });
    // The comparison means something only because every effect made so far is still loaded. Had
    // the earlier ones been unloaded, the module could rightly return the same address again.
    log.Expect(std::find(effects.begin(), effects.end(), effect) == effects.end(),
               "LoadEffect returns a distinct object each time", "an object was returned twice");
    effects.push_back(effect);
  }
  for (VelmEffect* effect : effects) {
    BeginCall("UnLoadEffect");
    const SlotOutcome outcome =
        CallExport(reinterpret_cast<const void*>(module->unloadEffect), {Word(effect)});
    EndCall();
    JudgeCall(log, "UnLoadEffect", outcome);
    log.Expect(outcome.result == 1, "UnLoadEffect returns 1",
               [&] { return "result " + std::to_string(outcome.result); });
  }
  // Unloading nothing must still obey the calling rules and give 1, the same result as unloading a
  // real effect.
  BeginCall("UnLoadEffect(null)");
  const SlotOutcome null = CallExport(reinterpret_cast<const void*>(module->unloadEffect), {0u});
  EndCall();
  JudgeCall(log, "UnLoadEffect(null)", null);
  log.Expect(null.result == 1, "UnLoadEffect(null) returns 1",
             [&] { return "result " + std::to_string(null.result); });
  log.Expect(StrayRequestCount() == straysBefore, "the exports send no request",
             [&] { return std::to_string(StrayRequestCount() - straysBefore) + " requests"; });
}

// LoadLibrary and FreeLibrary (dlopen/dlclose) leave the caller's FP settings
// and C locale alone, whatever they are; so does everything between.
void ValidateLoading(const ValidateOptions& options, CheckLog& log, Random&) {
  // At strictness 3 this makes four rounds over five settings, so twenty loads and unloads in one
  // process.
  const int rounds = 1 + options.strictness;
  for (int round = 0; round < rounds; ++round) {
    for (const FloatSetting& setting : FloatSettings) {
      // Taken anew before each load, so a locale changed in one pass is not blamed on the next one
      // as well.
      const std::string locale = Locale();
      const std::string where = std::string(" (") + setting.name + ")";
      SetX87ControlWord(setting.x87);
      SetMxcsr(setting.mxcsr);
      std::string error;
      BeginCall("LoadLibrary");
      auto module = Module::Open(options.module, &error);
      EndCall();
      // Both registers are read at once and then put back to the defaults, so that neither the
      // comparisons nor the text formatting below run with unusual rounding. The order matters:
      // restoring first would erase what is being measured.
      const uint16_t x87 = X87ControlWord();
      const uint32_t mxcsr = Mxcsr();
      SetX87ControlWord(0x037F);
      SetMxcsr(0x1F80);
      if (!log.Expect(module != nullptr, "module loads", [&] { return error; })) return;
      log.Expect(x87 == setting.x87 && SameSettings(mxcsr, setting.mxcsr),
                 "loading keeps the x87 control word and MXCSR" + where, [&] {
                   return "x87 " + Hex(setting.x87) + " -> " + Hex(x87) + ", MXCSR " +
                          Hex(setting.mxcsr) + " -> " + Hex(mxcsr);
                 });
      log.Expect(Locale() == locale, "loading keeps the C locale",
                 [&] { return locale + " -> " + Locale(); });

      RecordingHost host;
      VelmEffect* effect = Create(host, *module);
      // A short effect life between load and unload, under default settings, so that the unload is
      // judged for a module that has done some work. The effect must be destroyed before the
      // module goes, because its code lives there.
      if (effect) {
        CheckedCall(log, effect, vad::SlotInit, {});
        CheckedCall(log, effect, vad::SlotRelease, {});
        Destroy(host, *module, effect);
      }
      SetX87ControlWord(setting.x87);
      SetMxcsr(setting.mxcsr);
      BeginCall("FreeLibrary");
      // Resetting the pointer is the unload itself. It stands between BeginCall and EndCall, with
      // the unusual settings loaded just before, so that the registers read next show what
      // unloading did to them.
      module.reset();
      EndCall();
      const uint16_t x87After = X87ControlWord();
      const uint32_t mxcsrAfter = Mxcsr();
      SetX87ControlWord(0x037F);
      SetMxcsr(0x1F80);
      log.Expect(x87After == setting.x87 && SameSettings(mxcsrAfter, setting.mxcsr),
                 "unloading keeps the x87 control word and MXCSR" + where, [&] {
                   return "x87 " + Hex(setting.x87) + " -> " + Hex(x87After) + ", MXCSR " +
                          Hex(setting.mxcsr) + " -> " + Hex(mxcsrAfter);
                 });
      log.Expect(Locale() == locale, "unloading keeps the C locale",
                 [&] { return locale + " -> " + Locale(); });
    }
  }
}

namespace {

// The words after the object for `slot`, with buffers that stay valid.
struct SlotArguments {
  uint8_t name[64];
  PinBuffer record{};
  PinBuffer input{}, output{}, decision{};
  // These pointers refer to members of the same struct, so it has to be passed by reference. A
  // copy would still point into the original.
  PinBuffer* inputs[1] = {&input};
  PinBuffer* outputs[2] = {&output, &decision};
  double samples[3][64] = {};
  double value = 4.0;
  uint8_t destination[64];
};

// Gives each slot arguments it can work with, so that ValidateSlots can go through the whole table
// in one loop. Slots that take pointers get buffers from `a`, which outlives the call; the rest
// get random words.
SlotOutcome CallWithArguments(CheckLog& log, VelmEffect* effect, int slot, SlotArguments& a,
                              Random& random) {
  std::memset(a.name, 0, sizeof a.name);
  std::memset(a.destination, 0, sizeof a.destination);
  // One word is drawn before the switch whether or not the slot uses it. It fills argument
  // positions that no expectation in ValidateSlots depends on.
  const uint32_t r = random.Word();
  switch (slot) {
    case vad::SlotGetName: return CheckedCall(log, effect, slot, {Word(a.name)});
    case vad::SlotProcess:
      // The 64 samples are the whole length of each samples row; a larger count here needs larger
      // rows. Input, output and decision use separate rows, so none overlaps another.
      a.input = {a.samples[0], 2, 1, {}, 64, 64, {}};
      a.output = {a.samples[1], 2, 0, {}, 64, 64, {}};
      a.decision = {a.samples[2], 2, 0, {}, 64, 64, {}};
      return CheckedCall(log, effect, slot, {Word(a.inputs), Word(a.outputs), r}, 64);
    case vad::SlotGetPinName:
      // The range takes in known and unknown pins and directions. For an unknown one nothing
      // should be written, but the call itself must still behave.
      return CheckedCall(log, effect, slot,
                         {static_cast<uint32_t>(random.Between(-1, 2)),
                          static_cast<uint32_t>(random.Between(-1, 2)), Word(a.name)});
    case vad::SlotSetParameter:
      // Switching between two values lets some calls change the ratio and others repeat it, so
      // both paths through SetParameter are judged.
      a.value = random.OneIn(2) ? 4.0 : 7.5;
      return CheckedCall(log, effect, slot, {1u, Word(&a.value), r});
    case vad::SlotGetParameter:
      // Only ids 0 and 1 here. The pin type, id 2, involves a request to the host and is checked
      // in ValidateRequests.
      return CheckedCall(log, effect, slot,
                         {static_cast<uint32_t>(random.Between(0, 1)), Word(a.destination)});
    case vad::SlotGetPinFormat:
      return CheckedCall(log, effect, slot,
                         {r, static_cast<uint32_t>(random.Between(-1, 2)), Word(&a.record)});
    case vad::SlotApplyPinFormat:
      // Seven random bits give both accepted and refused format words, while the data pointer is
      // null: offering a format must not touch samples.
      a.record = {nullptr, random.Word() & 0x7F, 0, {}, 512, 512, {}};
      return CheckedCall(log, effect, slot, {r, random.Word(), Word(&a.record)});
    default: break;
  }
  // Slots whose words carry no pointers the module uses: random words, exact count.
  uint32_t w[11];
  // All eleven are filled although only the slot's own number is passed on, so no entry of
  // SlotArgumentWords used here may be above eleven.
  for (uint32_t& each : w) each = random.Word();
  return CheckedCall(log, effect, slot, ArgumentWords(w, vad::SlotArgumentWords[slot]));
}

}  // namespace

// Every slot through the raw table, on a fresh and on a started effect,
// under every FP setting: stack, registers, FP state, locale, results.
void ValidateSlots(const ValidateOptions& options, CheckLog& log, Random& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  RecordingHost host;
  // An unusual value, so that a hook which returns the host's answer can be told from one that
  // returns a constant such as 0 or 1.
  host.answer = 0x5EED1234;
  SlotArguments arguments;
  const std::string locale = Locale();
  for (int round = 0; round < 2 * options.strictness; ++round) {
    for (const FloatSetting& setting : FloatSettings) {
      VelmEffect* effect = Create(host, *module);
      if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
      // Pass 0 uses the effect as LoadEffect left it, pass 1 uses it between Init and Release. The
      // loop over the slots is the same, so a slot that works only after Init shows up in pass 0.
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) CheckedCall(log, effect, vad::SlotInit, {});
        for (int slot = 1; slot < vad::SlotCount; ++slot) {
          if (slot == vad::SlotInit || slot == vad::SlotRelease)
            continue;                                           // keep the state of the pass
          if (slot == vad::SlotProcess && pass == 0) continue;  // Process needs Init first
          host.requests.clear();
          SetX87ControlWord(setting.x87);
          SetMxcsr(setting.mxcsr);
          const SlotOutcome outcome = CallWithArguments(log, effect, slot, arguments, random);
          // Back to the defaults before the locale and result checks, and so that the next slot
          // starts from its own setting and not from whatever this one left behind.
          SetX87ControlWord(0x037F);
          SetMxcsr(0x1F80);
          if (!log.Expect(Locale() == locale, std::string(SlotLabel(slot)) + " keeps the C locale",
                          [&] { return locale + " -> " + Locale(); })) {
            std::setlocale(LC_ALL, locale.c_str());  // so that the next slot is judged on its own
          }
          // The documented results (the hooks forward the host's answer).
          int64_t expected = -2;
          // A slot not listed keeps -2, which means that its result is not judged here.
          // GetPinFormat is one of them, since its result depends on the random direction;
          // ValidateRequests checks it with known ones.
          switch (slot) {
            case vad::SlotProcess:
            case vad::SlotHook15:
            case vad::SlotHook16: expected = 1; break;
            case vad::SlotGetParameter:
            case vad::SlotHook13:
            case vad::SlotHook14:
            case vad::SlotHook23:
            case vad::SlotHook24:
            case vad::SlotApplyPinFormat: expected = 0; break;
            case vad::SlotHook6:
            case vad::SlotHook7:
            case vad::SlotHook8:
            case vad::SlotHook9: expected = host.answer; break;
            default: break;
          }
          // A bool result fills only the low byte of the register, and the upper three may hold
          // anything, so only that byte is compared. True is expected for unknown pins as well.
          if (slot == vad::SlotGetPinName) {
            log.Expect((outcome.result & 0xFF) == 1, std::string(SlotLabel(slot)) + " returns true",
                       [&] { return "low byte " + std::to_string(outcome.result & 0xFF); });
          } else if (expected != -2) {
            log.Expect(outcome.result == static_cast<uint32_t>(expected),
                       std::string(SlotLabel(slot)) + " returns " + std::to_string(expected), [&] {
                         return "returned " + std::to_string(static_cast<int32_t>(outcome.result));
                       });
          }
        }
        if (pass == 1) CheckedCall(log, effect, vad::SlotRelease, {});
      }
      // Slot 0 last: a member call with the object in ECX and one flags word.
      host.Forget(effect);
      // No UnLoadEffect follows, because slot 0 with flags word 1 ends the object's life. From
      // here on only the address is compared, never what it points to.
      SetX87ControlWord(setting.x87);
      SetMxcsr(setting.mxcsr);
      const SlotOutcome destroyed = CheckedCall(log, effect, vad::SlotDestroy, {1u});
      SetX87ControlWord(0x037F);
      SetMxcsr(0x1F80);
      log.Expect(destroyed.result == Word(effect),
                 "slot 0 (destructor) returns the object's address",
                 [&] { return Hex(destroyed.result); });
    }
  }
}

namespace {

// One request as a test expects it. The sender is not part of it, since SameRequests compares that
// with the effect passed in.
struct Expected {
  int32_t code, index;
};

// True only for the same number of requests, in the same order, each sent by this effect. Callers
// rely on the count being checked: they read host.requests[0] after && and would otherwise index
// an empty list.
bool SameRequests(const RecordingHost& host, VelmEffect* effect,
                  std::initializer_list<Expected> expected) {
  if (host.requests.size() != expected.size()) return false;
  size_t i = 0;
  for (const Expected& each : expected) {
    const RecordedRequest& got = host.requests[i++];
    if (got.effect != effect || got.code != each.code || got.index != each.index) return false;
  }
  return true;
}

// Failure text in the code/index form the check names use: a correct Init would read "sent 29/0,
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

}  // namespace

// What each operation sends, in which order, and what it writes; ids, pin
// indices and directions it does not know write nothing and send nothing.
void ValidateRequests(const ValidateOptions& options, CheckLog& log, Random& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  RecordingHost host;
  host.answer = 0x0BADF00D;
  for (int round = 0; round < options.strictness; ++round) {
    VelmEffect* effect = Create(host, *module);
    if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
    // A fresh object reads 4.0 and 0.
    double threshold = 0;
    // Starts at a value that is not the expected one, as the ratio above does, so a GetParameter
    // that writes nothing fails instead of passing by luck.
    int32_t decision = -1;
    CheckedCall(log, effect, vad::SlotGetParameter, {1u, Word(&threshold)});
    CheckedCall(log, effect, vad::SlotGetParameter, {0u, Word(&decision)});
    log.Expect(
        threshold == 4.0 && decision == 0, "a new effect reads ratio 4.0 and decision 0", [&] {
          return "ratio " + std::to_string(threshold) + ", decision " + std::to_string(decision);
        });
    log.Expect(host.requests.empty(), "GetParameter for ids 0 and 1 sends nothing",
               [&] { return Describe(host); });

    host.requests.clear();
    // Zero and negative lengths are included on purpose: whatever the host answers, Init must send
    // the same three requests.
    host.blockLength = random.Between(-4, 4096);
    host.sampleType = random.Between(0, 3);
    CheckedCall(log, effect, vad::SlotInit, {});
    log.Expect(SameRequests(host, effect, {{29, 0}, {11, 0}, {17, 0}}) &&
                   std::all_of(host.requests.begin(), host.requests.end(),
                               [](auto& r) { return !r.pointer; }),
               "Init sends 29/NotifyInit, 11, 17 with null pointers, in this order",
               [&] { return Describe(host); });

    host.requests.clear();
    CheckedCall(log, effect, vad::SlotDeclareParameters, {});
    // One flag carries the verdict through the whole sequence. A wrong request list skips the
    // loop, which would otherwise index records that may not exist, and the first differing record
    // ends it.
    bool declarations = SameRequests(host, effect, {{27, 1}, {27, 0}, {27, 0}});
    // Compared byte for byte with what the module sends, spelling included, so these strings must
    // stay exactly as they are.
    const char* names[] = {"Threshold Dedcision", "VAD Status", "Pin Type"};
    // These arrays run in the order of sending, not by id: the first declaration is id 1 with 8
    // bytes, the second id 0 with 4, the third id 2 with 60, the length GetParameter copies for
    // the pin type further down.
    const int32_t ids[] = {1, 0, 2}, types[] = {7, 9, 10}, sizes[] = {8, 4, 60};
    const uint8_t flagA[] = {1, 0, 1}, flagB[] = {0, 1, 0};
    for (size_t i = 0; declarations && i < 3; ++i) {
      const auto& record = host.requests[i].record;
      vad::ParameterDecl decl;
      std::memcpy(&decl, record.data(), sizeof decl);
      char expectedName[vad::ParamTextSize] = {};
      std::strcpy(expectedName, names[i]);
      // The name is compared over its full field, so bytes left over behind the text fail too. The
      // last condition demands a descriptor for the first two declarations and none for the third.
      declarations = std::memcmp(decl.paramName, expectedName, sizeof expectedName) == 0 &&
                     decl.flagA == flagA[i] && decl.flagB == flagB[i] && decl.unused282[0] == 0 &&
                     decl.unused282[1] == 0 && decl.valueType == types[i] &&
                     decl.valueSize == sizes[i] && decl.paramId == ids[i] &&
                     (decl.descriptor == nullptr) == (i == 2);
      const auto& descriptor = host.requests[i].descriptor;
      if (declarations && i == 0) {
        vad::RangeInfo range;
        // The size is checked before the copy, so a descriptor that was recorded shorter is
        // reported as different and not read past its end.
        declarations = descriptor.size() == sizeof range;
        if (declarations) {
          std::memcpy(&range, descriptor.data(), sizeof range);
          declarations =
              range.tag == 1 && range.byteSize == 32 && range.rangeFlag == 1 &&
              range.maxValue == 100.0 && range.minValue == 0.0 &&
              std::all_of(range.unused9, range.unused9 + 7, [](uint8_t b) { return b == 0; });
        }
      } else if (declarations && i == 1) {
        vad::LabelList labels;
        declarations = descriptor.size() == sizeof labels;
        if (declarations) {
          std::memcpy(&labels, descriptor.data(), sizeof labels);
          // Initialising from a literal fills the rest of the array with zeros, so the comparison
          // also requires zero bytes behind each label.
          char first[vad::ParamTextSize] = "Data Present", second[vad::ParamTextSize] = "No Data";
          declarations =
              labels.tag == 4 && labels.byteSize == 572 &&
              std::memcmp(labels.labels[0], first, sizeof first) == 0 &&
              std::memcmp(labels.labels[1], second, sizeof second) == 0 &&
              std::all_of(labels.unused568, labels.unused568 + 4, [](uint8_t b) { return b == 0; });
        }
      }
    }
    log.Expect(declarations,
               "DeclareParameters sends the three documented declarations, 27 with index 1, 0, 0",
               [&] { return Describe(host) + " (or a record differs)"; });

    // GetPinName: known pins get their names; the rest of the buffer stays.
    const struct {
      // For direction 0 any pin index gives "Input", even 5 or -3; direction 1 knows only pins 0
      // and 1. A null name marks the cases where the buffer must stay untouched.
      int32_t pin, direction;
      const char* name;
    } pinNames[] = {{0, 0, "Input"},  {5, 0, "Input"},        {-3, 0, "Input"}, {0, 1, "Output"},
                    {1, 1, "VAD"},    {2, 1, nullptr},        {-1, 1, nullptr}, {0, 2, nullptr},
                    {1, -1, nullptr}, {0, INT32_MIN, nullptr}};
    for (const auto& pin : pinNames) {
      host.requests.clear();
      uint8_t buffer[16], expected[16];
      std::memset(buffer, 0xCC, sizeof buffer);
      std::memcpy(expected, buffer, sizeof buffer);
      // The expected buffer starts as a copy of the filler and takes only the name and its zero
      // byte. For "VAD" that is four bytes, and the other twelve must still be 0xCC.
      if (pin.name) std::memcpy(expected, pin.name, std::strlen(pin.name) + 1);
      CheckedCall(log, effect, vad::SlotGetPinName,
                  {Word(pin.pin), Word(pin.direction), Word(buffer)});
      log.Expect(
          std::memcmp(buffer, expected, sizeof buffer) == 0 && host.requests.empty(),
          pin.name ? "GetPinName writes the pin's name with its zero byte and nothing more, sends "
                     "nothing"
                   : "GetPinName for an unknown pin or direction writes nothing and sends nothing",
          [&] {
            return "pin " + std::to_string(pin.pin) + ", direction " +
                   std::to_string(pin.direction) + ": " + Describe(host);
          });
    }

    // GetPinFormat: request 11 with the integer 1 as pointer; four fields.
    for (int32_t direction : {0, 1, 2, -1, 7}) {
      host.requests.clear();
      // Negative and zero lengths are part of the range because the host's answer has to arrive in
      // both counts unchanged, without any limit applied.
      host.blockLength = random.Between(-10, 20000);
      PinBuffer record, before;
      std::memset(&record, 0xFF, sizeof record);
      before = record;
      const SlotOutcome outcome = CheckedCall(log, effect, vad::SlotGetPinFormat,
                                              {random.Word(), Word(direction), Word(&record)});
      if (direction == 0 || direction == 1) {
        // Starting from the filled record and changing just four fields lets one memcmp check two
        // things: that these fields are right and that no other byte was written.
        PinBuffer expected = before;
        expected.format = 2;
        expected.isInput = direction == 0 ? 1 : 0;
        expected.sampleCount = expected.blockLength = host.blockLength;
        // The pointer value 1 is compared as a number and never followed. A correct result repeats
        // the direction, 0 or 1.
        log.Expect(
            SameRequests(host, effect, {{11, 0}}) &&
                host.requests[0].pointer == reinterpret_cast<void*>(1) &&
                std::memcmp(&record, &expected, sizeof record) == 0 &&
                static_cast<int32_t>(outcome.result) == direction,
            "GetPinFormat sends 11 (pointer 1) and writes format 2, isInput, both counts only",
            [&] {
              return "direction " + std::to_string(direction) + ": " + Describe(host) +
                     ", result " + std::to_string(static_cast<int32_t>(outcome.result));
            });
      } else {
        log.Expect(
            host.requests.empty() && std::memcmp(&record, &before, sizeof record) == 0 &&
                static_cast<int32_t>(outcome.result) == -1,
            "GetPinFormat for an unknown direction returns -1, writes and sends nothing",
            [&] { return "direction " + std::to_string(direction) + ": " + Describe(host); });
      }
    }

    // GetParameter: the pin type is the host's record; unknown ids write nothing.
    for (int32_t id : {2, 3, -1, 1000, INT32_MAX, INT32_MIN}) {
      host.requests.clear();
      for (auto& byte : host.pinFormat) byte = static_cast<uint8_t>(random.Word());
      // Twelve bytes longer than the 60 that are copied, so that writing too much is seen in the
      // tail.
      uint8_t destination[72];
      std::memset(destination, 0xCC, sizeof destination);
      const SlotOutcome outcome =
          CheckedCall(log, effect, vad::SlotGetParameter, {Word(id), Word(destination)});
      if (id == 2) {
        // The request must carry some pointer, but it need not be the caller's destination: an
        // effect may let the host fill a record of its own and copy from there.
        log.Expect(SameRequests(host, effect, {{8, 0}}) && host.requests[0].pointer != nullptr &&
                       std::memcmp(destination, host.pinFormat.data(), 60) == 0 &&
                       std::all_of(destination + 60, destination + 72,
                                   [](uint8_t b) { return b == 0xCC; }) &&
                       outcome.result == 0,
                   "GetParameter for the pin type sends 8 and copies exactly the host's 60 bytes",
                   [&] { return Describe(host); });
      } else {
        log.Expect(
            host.requests.empty() && outcome.result == 0 &&
                std::all_of(destination, destination + 72, [](uint8_t b) { return b == 0xCC; }),
            "GetParameter for an unknown id returns 0, writes and sends nothing",
            [&] { return "id " + std::to_string(id) + ": " + Describe(host); });
      }
    }

    // SetParameter on the ratio: numeric equality, the lower limit, one notification.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Each row starts from what the row before stored, so their order matters. After 7.5, setting
    // -1.0 stores 0 and notifies, and the second -1.0 notifies again, because the new value is
    // compared before it is limited. -0.0 equals the stored 0 and does nothing, while NaN equals
    // nothing, itself included, and notifies twice. The last row puts back 4.0, which the next
    // loop expects.
    const struct {
      double value, stored;
      bool notifies;
    } ratios[] = {{4.0, 4.0, false},  {7.5, 7.5, true},     {-1.0, 0.0, true},    {-1.0, 0.0, true},
                  {-0.0, 0.0, false}, {0.0, 0.0, false},    {250.0, 250.0, true}, {inf, inf, true},
                  {-inf, 0.0, true},  {1e308, 1e308, true}, {nan, nan, true},     {nan, nan, true},
                  {4.0, 4.0, true}};
    for (const auto& ratio : ratios) {
      host.requests.clear();
      CheckedCall(log, effect, vad::SlotSetParameter, {1u, Word(&ratio.value), random.Word()});
      const bool sent =
          ratio.notifies ? SameRequests(host, effect, {{29, 1}}) : host.requests.empty();
      double now = 0;
      CheckedCall(log, effect, vad::SlotGetParameter, {1u, Word(&now)});
      // Comparing bytes tells -0.0 from 0.0, which == would not, so the stored zero must be the
      // positive one. For NaN any bit pattern is accepted.
      const bool stored =
          std::memcmp(&now, &ratio.stored, 8) == 0 || (std::isnan(now) && std::isnan(ratio.stored));
      log.Expect(
          sent && stored,
          "SetParameter stores the ratio (negatives as 0) and notifies 29/1 only on a change", [&] {
            return "set " + std::to_string(ratio.value) + ": reads " + std::to_string(now) + ", " +
                   Describe(host);
          });
    }
    // Id 2 is missing because it takes a format record instead of a number; the format offers
    // below cover it. The ratio must still read 4.0, the value left by the last row of the table
    // above.
    for (int32_t id : {0, 3, -1, INT32_MIN}) {
      host.requests.clear();
      const double value = 9.25;
      CheckedCall(log, effect, vad::SlotSetParameter, {Word(id), Word(&value), 0u});
      double now = 0;
      int32_t flag = -1;
      CheckedCall(log, effect, vad::SlotGetParameter, {1u, Word(&now)});
      CheckedCall(log, effect, vad::SlotGetParameter, {0u, Word(&flag)});
      log.Expect(host.requests.empty() && now == 4.0 && (flag == 0 || flag == 1),
                 "SetParameter for the decision or an unknown id changes and sends nothing", [&] {
                   return "id " + std::to_string(id) + ": " + Describe(host) + ", ratio " +
                          std::to_string(now);
                 });
    }

    // Format offers: ApplyPinFormat and SetParameter(2) share the acceptance.
    for (int offer = 0; offer < 40 * options.strictness; ++offer) {
      // Half of the words have only the low seven bits, an eighth are fully random, and the
      // remaining three eighths use only bits 4 to 8. Fully random words alone would seldom have
      // their high bits clear.
      const uint32_t word = random.OneIn(2)   ? random.Word() & 0x7F
                            : random.OneIn(4) ? random.Word()
                                              : random.Word() & 0x1F0;
      const bool accepted = vad::ClassifyFormat(word) != vad::FormatNone;
      PinBuffer record;
      // Every field gets random bytes, the data pointer too, so an effect that follows that
      // pointer instead of just passing the record on is likely to crash here.
      for (size_t i = 0; i < sizeof record; ++i)
        reinterpret_cast<uint8_t*>(&record)[i] = static_cast<uint8_t>(random.Word());
      record.format = word;
      const PinBuffer before = record;
      host.requests.clear();
      // Both routes must have the same effect on the record and on the host. Only the result
      // differs in treatment: it is judged for ApplyPinFormat and ignored for SetParameter.
      const bool viaParameter = random.OneIn(2);
      const SlotOutcome outcome =
          viaParameter ? CheckedCall(log, effect, vad::SlotSetParameter, {2u, Word(&record), 0u})
                       : CheckedCall(log, effect, vad::SlotApplyPinFormat,
                                     {random.Word(), random.Word(), Word(&record)});
      PinBuffer expected = before;
      // The effect sends the first request with isInput 1 and the later ones with 0, and leaves it
      // that way, so an accepted record comes back with 0 whatever it held before.
      if (accepted) expected.isInput = 0;
      bool ok = std::memcmp(&record, &expected, sizeof record) == 0 &&
                (viaParameter || outcome.result == 0);
      if (accepted) {
        ok = ok && SameRequests(host, effect, {{6, 0}, {7, 0}, {7, 1}, {29, 2}});
        for (size_t i = 0; ok && i < 3; ++i) {
          PinBuffer seen;
          // This is the record as the host saw it during the request. The caller's own record
          // cannot serve, as by now it holds only the final isInput.
          std::memcpy(&seen, host.requests[i].record.data(), sizeof seen);
          PinBuffer wanted = before;
          wanted.isInput = i == 0 ? 1 : 0;
          // The address must be that of the record offered, not of a copy. The fourth request,
          // 29/2, is checked by code and index alone.
          ok = host.requests[i].pointer == &record && std::memcmp(&seen, &wanted, sizeof seen) == 0;
        }
      } else {
        ok = ok && host.requests.empty();
      }
      log.Expect(ok,
                 accepted ? "an accepted format sends 6, 7/0, 7/1, 29/2 with the host's record, "
                            "isInput 1 then 0"
                          : "a refused format word writes and sends nothing",
                 [&] {
                   return std::string(viaParameter ? "SetParameter" : "ApplyPinFormat") +
                          " format " + Hex(word) + ": " + Describe(host);
                 });
    }

    // The hooks: 129 and 130 with index 0 and null, the host's answer back;
    // the other operations send nothing.
    for (int slot : {6, 7, 8, 9}) {
      host.requests.clear();
      const SlotOutcome outcome =
          slot < 8 ? CheckedCall(log, effect, slot, {})
                   : CheckedCall(log, effect, slot, {random.Word(), random.Word()});
      // Even slots send 129 and odd ones 130, so 6 and 8 share a code and so do 7 and 9. The pairs
      // differ in their arguments: the first two slots take none, the last two take two words.
      const int32_t code = slot % 2 == 0 ? 129 : 130;
      log.Expect(SameRequests(host, effect, {{code, 0}}) && !host.requests[0].pointer &&
                     outcome.result == Word(host.answer),
                 std::string(SlotLabel(slot)) + " sends " + std::to_string(code) +
                     " and returns the host's answer",
                 [&] { return Describe(host) + ", result " + Hex(outcome.result); });
    }
    uint8_t name[16];
    std::memset(name, 0xCC, sizeof name);
    host.requests.clear();
    CheckedCall(log, effect, vad::SlotGetName, {Word(name)});
    static const uint8_t vadName[16] = {'V', 'A', 'D', 0, 0,    0,    0,    0,
                                        0,   0,   0,   0, 0xCC, 0xCC, 0xCC, 0xCC};
    log.Expect(std::memcmp(name, vadName, 16) == 0 && host.requests.empty(),
               "GetName writes \"VAD\" and nine zeros, sends nothing",
               [&] { return Describe(host); });
    for (int slot : {13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24}) {
      // Cleared for each slot, so a request is blamed on the slot that sent it and not on those
      // after it.
      host.requests.clear();
      uint32_t w[11];
      for (uint32_t& each : w) each = random.Word();
      CheckedCall(log, effect, slot, ArgumentWords(w, vad::SlotArgumentWords[slot]));
      log.Expect(host.requests.empty(), std::string(SlotLabel(slot)) + " sends nothing",
                 [&] { return Describe(host); });
    }
    host.requests.clear();
    CheckedCall(log, effect, vad::SlotRelease, {});
    // The second Release finds an effect that is already released, and must keep the calling rules
    // and stay silent just like the first.
    CheckedCall(log, effect, vad::SlotRelease, {});
    log.Expect(host.requests.empty(), "Release sends nothing and may run twice",
               [&] { return Describe(host); });
    Destroy(host, *module, effect);
  }
}

}  // namespace vadhost
