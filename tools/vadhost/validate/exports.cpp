// `vadhost validate`, the module file and its life: the exports group (PE
// export table, version resource, the three exports through raw stack
// words) and the loading group (FP settings and C locale across loading and
// unloading); the helpers every group loads and creates with.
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

// The low bits of MXCSR are sticky exception flags that ordinary SSE arithmetic raises, so they
// are cleared from both words and only rounding, exception masks and the like are compared. For
// example 0x1F80 and 0x1FA0, which differ by the inexact flag, count as the same settings.
bool SameSettings(uint32_t mxcsr, uint32_t other) {
  return (mxcsr & ~MxcsrStatusFlags) == (other & ~MxcsrStatusFlags);
}

}  // namespace

// A failed load is logged here with the loader's error and comes back as null, so a caller only
// has to test the pointer and leave its group.
std::unique_ptr<Module> OpenChecked(const ValidateOptions& options, CheckLog& log) {
  std::string error;
  std::unique_ptr<Module> module;
  {
    // The inner block ends the watch once Open returns, so logging the outcome is not part of the
    // watched call.
    WatchedCall watch("loading the module");
    module = Module::Open(options.module, &error);
  }
  log.Expect(module != nullptr, "module loads and exports LoadEffect, GetInfoEffect, UnLoadEffect",
             [&] { return error; });
  return module;
}

// The result may be null and nothing is logged for it: callers test it themselves. An effect made
// here goes back through Destroy while the module is still loaded.
VelmEffect* Create(RecordingHost& host, const Module& module) {
  WatchedCall watch("LoadEffect");
  return host.Create(module);
}

void Destroy(RecordingHost& host, const Module& module, VelmEffect* effect) {
  // The host lets go of the effect first; the other way round it would hold a pointer to an object
  // already unloaded.
  host.Forget(effect);
  WatchedCall watch("UnLoadEffect");
  module.unloadEffect(effect);
}

// The module file as a host sees it before loading it.
void ValidateExports(const ValidateOptions& options, CheckLog& log, GroupRandom&) {
  PeImage image;
  std::string error;
  // The file is read without loading it, so these checks run even when loading fails later. On
  // Windows an unreadable image is a failure; elsewhere the module may be a native shared library,
  // so it is only noted.
  if (!ReadPeImage(options.module, &image, &error)) {
#ifdef _WIN32
    log.Expect(false, "module file is a 32-bit x86 PE DLL", [&] { return error; });
#else
    log.Note("PE checks (exports, ordinals, version resource) skipped: " + error);
#endif
  } else {
    std::vector<std::pair<std::string, uint32_t>> exports;
    for (const PeExport& entry : image.exports) exports.emplace_back(entry.name, entry.ordinal);
    // Both lists are sorted by name, then ordinal, so the order in the export table does not
    // matter, while a missing, extra or renumbered export still makes them unequal.
    std::sort(exports.begin(), exports.end());
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const ExpectedExport& entry : ExpectedExports)
      expected.emplace_back(entry.name, entry.ordinal);
    std::sort(expected.begin(), expected.end());
    log.Expect(exports == expected,
               "exports exactly LoadEffect @1, GetInfoEffect @2, UnLoadEffect @3", [&] {
                 std::string text = "exports:";
                 // An export without a name has an empty string here; it is listed too, since it
                 // also makes the comparison fail.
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
  // The count runs on across calls, so it is taken before the first export call and only the
  // difference is judged at the end.
  const int straysBefore = StrayRequestCount();

  // GetInfoEffect: 12 bytes of name, the info code, four of the five info words.
  uint8_t expectedName[16];
  // Expected and real buffers start with the same 0xFF fill, so a byte the module should leave
  // alone must still be 0xFF afterwards. The name takes 12 of the 16 bytes, and the last four
  // reveal a write past its end.
  std::memset(expectedName, 0xFF, sizeof expectedName);
  std::memcpy(expectedName, EffectName, sizeof EffectName);
  int32_t expectedInfo[6];
  std::memset(expectedInfo, 0xFF, sizeof expectedInfo);
  // Words not marked as written keep the fill, which reads as -1. The array is one word longer
  // than the five info words, so a write just behind them shows as well.
  for (size_t i = 0; i < std::size(InfoWords); ++i) {
    if (InfoWords[i].written) expectedInfo[i] = InfoWords[i].value;
  }
  // The second pass gives null for the info words; the name and the info code must be stored all
  // the same.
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
  // Zero, negative and extreme values: an argument that is narrowed, swapped with its neighbour or
  // dropped shows up in at least one pair.
  const int32_t values[][2] = {{0, 0}, {-1, 7}, {INT32_MIN, INT32_MAX}};
  std::vector<VelmEffect*> effects;
  for (auto& pair : values) {
    const SlotOutcome outcome =
        log.calls.Export(LoadEffectLabel, reinterpret_cast<const void*>(module->loadEffect),
                         {Word(RecordingHost::Callback()), Word(pair[0]), Word(pair[1])});
    auto* effect = reinterpret_cast<VelmEffect*>(static_cast<uintptr_t>(outcome.result));
    // A null result ends only this pair, and it never enters the list of effects to unload.
    if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) continue;
    std::string wrong;
    for (const ExpectedMember& member : LoadEffectMembers) {
      const uint32_t got = MemberValue(member, effect),
                     want = ExpectedMemberValue(member, Word(RecordingHost::Callback()), pair[0],
                                                pair[1]);
      // Only the first wrong member is kept for the report; an empty string means that all of them
      // matched.
      if (got != want && wrong.empty())
        wrong = std::string(member.name) + " " + Hex(got) + ", expected " + Hex(want);
    }
    log.Expect(wrong.empty(),
               "LoadEffect sets hostCallback, hostFlag 0, loadValueA, hostWordA/B 0, loadValueB, "
               "hostWordC 2",
               wrong);
    // Earlier effects are all still loaded at this point. Were each unloaded within the loop, the
    // allocator could rightly hand out the same address again and this check would fail for no
    // reason.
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
  log.Expect(StrayRequestCount() == straysBefore, "the exports send no request",
             [&] { return std::to_string(StrayRequestCount() - straysBefore) + " requests"; });
}

// LoadLibrary and FreeLibrary (dlopen/dlclose) leave the caller's FP settings
// and C locale alone, whatever they are; so does everything between.
void ValidateLoading(const ValidateOptions& options, CheckLog& log, GroupRandom&) {
  // At least one round runs, even at strictness 0.
  const int rounds = 1 + options.strictness;
  for (int round = 0; round < rounds; ++round) {
    for (const FloatSetting& setting : HostFloatSettings) {
      const std::string locale = LocaleName();
      const std::string where = std::string(" (") + setting.name + ")";
      SetFloatSetting(setting);
      std::string error;
      BeginCall("LoadLibrary");
      auto module = Module::Open(options.module, &error);
      EndCall();
      // Both words are read before the default setting comes back and before any text is built, so
      // they show what loading left behind.
      const uint16_t x87 = ReadX87ControlWord();
      const uint32_t mxcsr = ReadMxcsr();
      // Logging and the early return below run under the default setting, not under the one being
      // tried.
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
      // A short life of one effect, so that unloading is judged after the module has been used. A
      // null effect only skips this part.
      if (effect) {
        log.calls.Slot(effect, vad::SlotInit, {});
        log.calls.Slot(effect, vad::SlotRelease, {});
        Destroy(host, *module, effect);
      }
      // The default setting has been in force since loading was judged, so the one under test must
      // be set again before unloading.
      SetFloatSetting(setting);
      BeginCall("FreeLibrary");
      // Dropping the Module object is what unloads the library, hence its place between BeginCall
      // and EndCall. The effect has to be gone by now, as its code lives in the module.
      module.reset();
      EndCall();
      const uint16_t x87After = ReadX87ControlWord();
      const uint32_t mxcsrAfter = ReadMxcsr();
      SetFloatSetting(DefaultSetting);
      log.Expect(x87After == setting.x87 && SameSettings(mxcsrAfter, setting.mxcsr),
                 "unloading keeps the x87 control word and MXCSR" + where, [&] {
                   return "x87 " + Hex(setting.x87) + " -> " + Hex(x87After) + ", MXCSR " +
                          Hex(setting.mxcsr) + " -> " + Hex(mxcsrAfter);
                 });
      // The comparison is with the name taken before loading, so a locale changed by Init or
      // Release is caught here too.
      log.Expect(LocaleName() == locale, "unloading keeps the C locale",
                 [&] { return locale + " -> " + LocaleName(); });
    }
  }
}

}  // namespace vadhost
