// `vadhost validate`, the targeted groups around the host's own memory and
// threads:
// - parameters: the ratio read back inside its change notification, and no
//   allocation in GetParameter or SetParameter for any id (a promise: the
//   interface lets GetParameter keep the pin type's record on the heap);
// - records: every record, array and buffer the host passes is sealed
//   (made inaccessible) as soon as the call that received it returns, so a
//   module that keeps a pointer and uses it later faults at that moment;
// - threads: two effects on two threads at once give the bytes of each alone.
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "host/boundary_expectations.h"
#include "host/module.h"
#include "host/recording_host.h"
#include "host/stream_model.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/start_line.h"

namespace vadhost {

using vad::PinBuffer;
using vad::VelmEffect;

namespace {

// The module's allocations in one call, the host's own while it answers
// left out (host/judged_call.h).
long CountedSlot(CheckLog& log, RecordingHost& host, VelmEffect* effect, int slot,
                 ArgumentWords words) {
  long allocations = 0;
  log.calls.CountedSlot(host, effect, slot, words, &allocations);
  return allocations;
}

}  // namespace

void ValidateParameters(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  RecordingHost host;
  VelmEffect* effect;
  {
    WatchedCall watch("LoadEffect");
    effect = module->loadEffect(RecordingHost::Callback(), 0, 0);
  }
  if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
  host.Adopt(effect);
  const bool allocations = ModuleAllocations::Install();
  if (!allocations)
    log.Note("allocation counting is not available in this build; allocations unchecked");

  // Inside the notification the host reads the ratio back (a nested call,
  // outside the watchdog's count: the outer call is watched).
  double readInside = 0;
  bool notified = false;
  host.during = [&](const RecordedRequest& request) {
    if (request.code != vad::RequestNotify || request.index != vad::NotifyParameterChanged) return;
    notified = true;
    CallSlot(effect, vad::SlotGetParameter, {1u, Word(&readInside)});
  };
  // The steps start and end at a new effect's ratio, so every round walks them again.
  for (int round = 0; round < options.strictness; ++round) {
    for (const RatioStep& step : RatioSteps) {
      double before = 0;
      log.calls.Slot(effect, vad::SlotGetParameter, {1u, Word(&before)});
      notified = false;
      readInside = -12345.0;
      log.calls.Slot(effect, vad::SlotSetParameter, {1u, Word(&step.set), random.Word()});
      if (step.notifies) {
        log.Expect(
            notified && (std::memcmp(&readInside, &step.stored, 8) == 0 ||
                         (std::isnan(readInside) && std::isnan(step.stored))),
            "the ratio read inside the parameter-change notification is the new one", [&] {
              return "set " + std::to_string(step.set) + " over " + std::to_string(before) +
                     (notified ? ": read " + std::to_string(readInside) : ": no notification");
            });
      }
    }
  }
  host.during = nullptr;

  if (allocations) {
    std::vector<int32_t> ids;
    for (const ExpectedParameter& parameter : ExpectedParameters) ids.push_back(parameter.paramId);
    ids.insert(ids.end(), std::begin(UnknownParameterIds), std::end(UnknownParameterIds));
    for (int round = 0; round < 1 + options.strictness; ++round) {
      if (round == 1) log.calls.Slot(effect, vad::SlotInit, {});
      for (int32_t id : ids) {
        uint8_t destination[64];
        const long made =
            CountedSlot(log, host, effect, vad::SlotGetParameter, {Word(id), Word(destination)});
        log.Promise(made == 0, "GetParameter allocates nothing, for every id", [&] {
          return "id " + std::to_string(id) + ": " + std::to_string(made) + " allocations";
        });
        // SetParameter: a ratio, an accepted and a refused pin format, the
        // decision, unknown ids.
        PinBuffer record{};
        record.format = random.OneIn(2) ? 2u : 0x10u;
        double ratio = 2.0 + random.Between(0, 8);
        const uint32_t value = id == 2 ? Word(&record) : Word(&ratio);
        const long set =
            CountedSlot(log, host, effect, vad::SlotSetParameter, {Word(id), value, 0u});
        log.Promise(set == 0, "SetParameter allocates nothing, for every id", [&] {
          return "id " + std::to_string(id) + ": " + std::to_string(set) + " allocations";
        });
      }
    }
    log.calls.Slot(effect, vad::SlotRelease, {});
  }
  Destroy(host, *module, effect);
}

void ValidateRecords(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  RecordingHost host;
  VelmEffect* effect = Create(host, *module);
  if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
  bool started = false;
  const char* const check =
      "the module leaves host records alone after the call that received them";
  // Every pointer below is host memory of its own, sealed once the call ends.
  for (int step = 0; step < 60 * options.strictness; ++step) {
    const int choice = random.Between(0, started ? 9 : 8);
    int slot = -1;
    switch (choice) {
      case 0: {
        auto* record = static_cast<PinBuffer*>(HostRecord(sizeof(PinBuffer), "PinBuffer"));
        log.calls.Slot(effect, slot = vad::SlotGetPinFormat,
                       {0u, static_cast<uint32_t>(random.Between(0, 1)), Word(record)});
        break;
      }
      case 1:
      case 2: {
        auto* record = static_cast<PinBuffer*>(HostRecord(sizeof(PinBuffer), "PinBuffer"));
        record->format = random.Pick(ExpectedFormatWords).word;  // accepted and refused
        if (choice == 1)
          log.calls.Slot(effect, slot = vad::SlotApplyPinFormat, {0u, 0u, Word(record)});
        else
          log.calls.Slot(effect, slot = vad::SlotSetParameter, {2u, Word(record), 0u});
        break;
      }
      case 3: {
        auto* ratio = static_cast<double*>(HostRecord(8, "ratio"));
        *ratio = 1.0 + random.Between(0, 12);
        log.calls.Slot(effect, slot = vad::SlotSetParameter, {1u, Word(ratio), 0u});
        break;
      }
      case 4: {
        void* destination = HostRecord(60, "destination");
        log.calls.Slot(effect, slot = vad::SlotGetParameter,
                       {static_cast<uint32_t>(random.Between(0, 2)), Word(destination)});
        break;
      }
      case 5: {
        void* name = HostRecord(16, "name buffer");
        if (random.OneIn(2))
          log.calls.Slot(effect, slot = vad::SlotGetName, {Word(name)});
        else
          log.calls.Slot(effect, slot = vad::SlotGetPinName,
                         {0u, static_cast<uint32_t>(random.Between(0, 1)), Word(name)});
        break;
      }
      case 6: log.calls.Slot(effect, slot = vad::SlotDeclareParameters, {}); break;
      case 7:
      case 8:
        if (!started) {
          log.calls.Slot(effect, slot = vad::SlotInit, {});
          started = true;
          break;
        }
        [[fallthrough]];
      case 9: {
        const int32_t count = random.Between(1, 1500);
        const uint32_t format = random.Pick(PlainFormatWords);
        const size_t bytes = static_cast<size_t>(count) * 8;
        auto* input = static_cast<uint8_t*>(HostRecord(bytes, "input samples"));
        for (size_t i = 0; i < bytes; ++i) input[i] = static_cast<uint8_t>(random.Word() & 0x3F);
        auto* pins = static_cast<PinBuffer*>(HostRecord(3 * sizeof(PinBuffer), "PinBuffer"));
        pins[0] = {input, format, 1, {}, count, count, {}};
        pins[1] = {HostRecord(bytes, "\"Output\" samples"), format, 0, {}, count, count, {}};
        pins[2] = {HostRecord(bytes, "\"VAD\" samples"), format, 0, {}, count, count, {}};
        auto** inputs = static_cast<PinBuffer**>(HostRecord(4, "pin array"));
        auto** outputs = static_cast<PinBuffer**>(HostRecord(8, "pin array"));
        inputs[0] = &pins[0];
        outputs[0] = &pins[1];
        outputs[1] = &pins[2];
        log.calls.Slot(effect, slot = vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, count);
        if (random.OneIn(8)) {
          SealRecords(CallName(slot));
          log.calls.Slot(effect, slot = vad::SlotRelease, {});
          started = false;
        }
        break;
      }
    }
    SealRecords(CallName(slot < 0 ? vad::SlotProcess : slot));
    log.Expect(true, check, "");
  }
  if (started) log.calls.Slot(effect, vad::SlotRelease, {});
  Destroy(host, *module, effect);
  ReleaseSealedRecords();
}

namespace {

struct Script {
  uint32_t format;
  int size;
  std::vector<int32_t> counts;
  std::vector<std::vector<uint8_t>> inputs;
};

// The bytes of "Output" and "VAD" of every block, for one effect.
// `thread` numbers the thread for a crash or hang report while several run
// at once; 0 when the effect runs alone on the group's thread.
std::vector<std::vector<uint8_t>> Run(VelmEffect* effect, const Script& script, StartLine* line,
                                      bool* clean, int thread) {
  std::vector<std::vector<uint8_t>> outputs;
  std::vector<uint8_t> out, vad;
  for (size_t block = 0; block < script.counts.size(); ++block) {
    const int32_t count = script.counts[block];
    std::vector<uint8_t> input = script.inputs[block];
    out.assign(input.size(), 0xEE);
    vad.assign(input.size(), 0xEE);
    PinBuffer pins[3] = {{input.data(), script.format, 1, {}, count, count, {}},
                         {out.data(), script.format, 0, {}, count, count, {}},
                         {vad.data(), script.format, 0, {}, count, count, {}}};
    PinBuffer* in[1] = {&pins[0]};
    PinBuffer* both[2] = {&pins[1], &pins[2]};
    if (line) line->Wait();
    BeginThreadCall(thread, CallName(vad::SlotProcess), static_cast<long>(block) + 1, count);
    const SlotOutcome outcome = CallSlot(effect, vad::SlotProcess, {Word(in), Word(both), 0u});
    EndThreadCall(thread);
    *clean = *clean && outcome.Clean();
    out.insert(out.end(), vad.begin(), vad.end());
    outputs.push_back(out);
  }
  return outputs;
}

}  // namespace

void ValidateThreads(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  RecordingHost host;
  for (int round = 0; round < 2 + options.strictness / 2; ++round) {
    Script scripts[2];
    for (int which = 0; which < 2; ++which) {
      Script& script = scripts[which];
      // 64-bit float pins, and one of the other three types.
      script.format = PlainFormatWords[which == 0 ? 0 : random.Between(1, 3)];
      const vad::SampleFormat type = StreamModel::FormatOf(script.format);
      script.size = vad::BytesPerSample(type);
      for (int block = 0; block < 150; ++block) {
        const int32_t count = random.Between(1, 4096);
        std::vector<uint8_t> input(static_cast<size_t>(count) * script.size);
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(random.Word());
        if (type == vad::FormatDouble || type == vad::FormatFloat) {  // keep the samples numbers
          for (size_t i = script.size - 1; i < input.size(); i += script.size) input[i] &= 0x3F;
        }
        script.counts.push_back(count);
        script.inputs.push_back(std::move(input));
      }
    }
    auto start = [&](VelmEffect* effect, int which) {
      host.blockLength = which == 0 ? 512 : 160;
      host.sampleType = which == 0 ? 0 : 1;
      log.calls.Slot(effect, vad::SlotInit, {});
    };
    // Each alone, one after the other.
    std::vector<std::vector<uint8_t>> alone[2];
    bool clean = true;
    for (int which = 0; which < 2; ++which) {
      VelmEffect* effect = Create(host, *module);
      if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
      start(effect, which);
      alone[which] = Run(effect, scripts[which], nullptr, &clean, 0);
      log.calls.Slot(effect, vad::SlotRelease, {});
      Destroy(host, *module, effect);
    }
    // Both at once, each call started together with the other's.
    VelmEffect* effects[2] = {Create(host, *module), Create(host, *module)};
    if (!log.Expect(effects[0] && effects[1], "LoadEffect returns an object", "null")) return;
    for (int which = 0; which < 2; ++which) start(effects[which], which);
    std::vector<std::vector<uint8_t>> together[2];
    StartLine line(2);
    bool cleanThreads[2] = {true, true};
    SetAction("slot 3 (Process), two effects on two threads at once");
    std::thread second([&] {
      const ModuleThread prepared;
      together[1] = Run(effects[1], scripts[1], &line, &cleanThreads[1], 2);
    });
    together[0] = Run(effects[0], scripts[0], &line, &cleanThreads[0], 1);
    second.join();
    EndThreads();
    for (int which = 0; which < 2; ++which) {
      size_t differs = 0;
      while (differs < alone[which].size() && alone[which][differs] == together[which][differs])
        ++differs;
      log.Expect(differs == alone[which].size(),
                 "two effects on two threads at once give the bytes of each alone", [&] {
                   return "effect " + std::to_string(which + 1) + ", block " +
                          std::to_string(differs + 1) + " of " +
                          std::to_string(alone[which].size()) + ": \"Output\" or \"VAD\" differs";
                 });
      log.calls.Slot(effects[which], vad::SlotRelease, {});
      Destroy(host, *module, effects[which]);
    }
    log.Expect(clean && cleanThreads[0] && cleanThreads[1],
               "slot 3 (Process) on two threads keeps the stack, registers and FP state",
               "a call broke a call rule");
  }
}

}  // namespace vadhost
