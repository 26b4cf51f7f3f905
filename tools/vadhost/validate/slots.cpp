// `vadhost validate`, the slots group: all 26 slots through the raw table
// with their exact argument words, on a fresh and on a started effect, under
// every host FP setting: the call rules, the C locale, the documented results.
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

// The words after the object for `slot`, with buffers that stay valid.
struct SlotArguments {
  uint8_t name[64];
  PinBuffer record{};
  PinBuffer input{}, output{}, decision{};
  PinBuffer* inputs[1] = {&input};
  PinBuffer* outputs[2] = {&output, &decision};
  double samples[3][64] = {};
  double value = 4.0;
  uint8_t destination[64];
  int32_t direction = 0;  // the one GetPinFormat was given
  uint32_t words[11];
};

SlotOutcome CallWithArguments(CheckLog& log, VelmEffect* effect, int slot, SlotArguments& a,
                              GroupRandom& random) {
  std::memset(a.name, 0, sizeof a.name);
  std::memset(a.destination, 0, sizeof a.destination);
  const uint32_t r = random.Word();
  switch (slot) {
    case vad::SlotGetName: return log.calls.Slot(effect, slot, {Word(a.name)});
    case vad::SlotProcess:
      a.input = {a.samples[0], 2, 1, {}, 64, 64, {}};
      a.output = {a.samples[1], 2, 0, {}, 64, 64, {}};
      a.decision = {a.samples[2], 2, 0, {}, 64, 64, {}};
      return log.calls.Slot(effect, slot, {Word(a.inputs), Word(a.outputs), r}, 64);
    case vad::SlotGetPinName:
      return log.calls.Slot(effect, slot,
                            {static_cast<uint32_t>(random.Between(-1, 2)),
                             static_cast<uint32_t>(random.Between(-1, 2)), Word(a.name)});
    case vad::SlotSetParameter:
      a.value = random.OneIn(2) ? 4.0 : 7.5;
      return log.calls.Slot(effect, slot, {1u, Word(&a.value), r});
    case vad::SlotGetParameter:
      return log.calls.Slot(effect, slot,
                            {static_cast<uint32_t>(random.Between(0, 1)), Word(a.destination)});
    case vad::SlotGetPinFormat:
      a.direction = random.Between(-1, 2);
      return log.calls.Slot(effect, slot, {r, Word(a.direction), Word(&a.record)});
    case vad::SlotApplyPinFormat:
      a.record = {nullptr, random.Word() & 0x7F, 0, {}, 512, 512, {}};
      return log.calls.Slot(effect, slot, {r, random.Word(), Word(&a.record)});
    default: break;
  }
  return log.calls.Slot(effect, slot, RandomWords(random, slot, a.words));
}

// "slot 3 (Process) returns 1": the check of a slot's documented result.
std::string ResultCheck(int slot, const ExpectedSlotResult& expected) {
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

void ExpectResult(CheckLog& log, int slot, const SlotOutcome& outcome, const RecordingHost& host,
                  const VelmEffect* effect, int32_t direction) {
  const ExpectedSlotResult& expected = PlugInSlotResults[slot];
  if (expected.kind == ResultNone) return;
  log.Expect(IsExpectedResult(expected, outcome.result, host.answer, effect, direction),
             ResultCheck(slot, expected), [&] {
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
  host.answer = 0x5EED1234;
  SlotArguments arguments;
  for (int round = 0; round < 2 * options.strictness; ++round) {
    for (const FloatSetting& setting : HostFloatSettings) {
      log.calls.setting = setting;  // the calls judge the C locale too
      VelmEffect* effect = Create(host, *module);
      if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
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
      const SlotOutcome destroyed = log.calls.Slot(effect, vad::SlotDestroy, {1u});
      ExpectResult(log, vad::SlotDestroy, destroyed, host, effect, 0);
    }
  }
  log.calls.setting = DefaultSetting;
}

}  // namespace vadhost
