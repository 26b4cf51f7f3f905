// `vadhost validate`, the thread-settings group: three threads, each with an
// x87 control word and an MXCSR of its own (from the one table of host FP
// settings, host/float_settings.h), each driving two effects of its own,
// every call started together with the other threads' calls. Every call must leave its
// own thread's settings as they were, and each effect must give the bytes
// it gives when it runs alone under its thread's settings. A module that
// keeps the host's settings in one static slot hands one thread another's.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/boundary_expectations.h"
#include "host/module.h"
#include "host/session.h"
#include "host/stream_model.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/start_line.h"

namespace vadhost {

using vad::PinBuffer;
using vad::VelmEffect;

namespace {

constexpr int Threads = 3, EffectsPerThread = 2;

struct Call {
  int effect;  // of the thread's own
  int slot;
  int32_t count = 0;  // Process
  double ratio = 0;   // SetParameter
  std::vector<uint8_t> input;
};

struct Lane {
  FloatSetting setting;
  uint32_t formats[EffectsPerThread];
  std::vector<Call> calls;
  VelmEffect* effects[EffectsPerThread] = {};
  std::vector<std::vector<uint8_t>> bytes;  // "Output" and "VAD" of every Process
  std::string problem;                      // the first call that changed the settings
};

std::vector<Call> Script(int strictness, const uint32_t* formats, GroupRandom& random) {
  std::vector<Call> calls;
  for (int i = 0; i < 60 + 20 * strictness; ++i) {
    Call call;
    call.effect = random.Between(0, EffectsPerThread - 1);
    const int kind = random.Between(0, 9);
    call.slot = kind < 7   ? vad::SlotProcess
                : kind < 8 ? vad::SlotSetParameter
                           : vad::SlotGetParameter;
    call.ratio = 1.0 + random.Between(0, 40) * 0.25;
    if (call.slot == vad::SlotProcess) {
      call.count = random.Between(1, 3000);
      const int size = vad::BytesPerSample(StreamModel::FormatOf(formats[call.effect]));
      call.input.resize(static_cast<size_t>(call.count) * size);
      for (uint8_t& b : call.input) b = static_cast<uint8_t>(random.Word());
      if (size >= 4 && formats[call.effect] != 5) {  // float samples stay numbers
        for (size_t at = size - 1; at < call.input.size(); at += size) call.input[at] &= 0x3F;
      }
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// The lane's calls on the current thread, under the lane's settings;
// `thread` numbers it for a crash or hang report while several run at once
// (0 when it runs alone on the group's thread).
void Run(Lane& lane, StartLine* line, int thread) {
  __asm__ __volatile__("fldcw %0" : : "m"(lane.setting.x87));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(lane.setting.mxcsr));
  std::vector<uint8_t> out, vad;
  for (size_t i = 0; i < lane.calls.size(); ++i) {
    const Call& call = lane.calls[i];
    VelmEffect* effect = lane.effects[call.effect];
    const uint32_t format = lane.formats[call.effect];
    SlotOutcome outcome;
    if (call.slot == vad::SlotProcess) {
      out.assign(call.input.size(), 0xEE);
      vad.assign(call.input.size(), 0xEE);
      PinBuffer pins[3] = {
          {const_cast<uint8_t*>(call.input.data()), format, 1, {}, call.count, call.count, {}},
          {out.data(), format, 0, {}, call.count, call.count, {}},
          {vad.data(), format, 0, {}, call.count, call.count, {}}};
      PinBuffer* in[1] = {&pins[0]};
      PinBuffer* both[2] = {&pins[1], &pins[2]};
      if (line) line->Wait();
      BeginThreadCall(thread, CallName(vad::SlotProcess), static_cast<long>(i) + 1, call.count);
      outcome = CallSlot(effect, vad::SlotProcess, {Word(in), Word(both), 0u});
      EndThreadCall(thread);
      out.insert(out.end(), vad.begin(), vad.end());
      lane.bytes.push_back(out);
    } else if (call.slot == vad::SlotSetParameter) {
      if (line) line->Wait();
      BeginThreadCall(thread, CallName(vad::SlotSetParameter), static_cast<long>(i) + 1, -1);
      outcome = CallSlot(effect, vad::SlotSetParameter, {1u, Word(&call.ratio), 0u});
      EndThreadCall(thread);
    } else {
      uint8_t value[8];
      if (line) line->Wait();
      BeginThreadCall(thread, CallName(vad::SlotGetParameter), static_cast<long>(i) + 1, -1);
      outcome = CallSlot(effect, vad::SlotGetParameter, {call.effect == 0 ? 0u : 1u, Word(value)});
      EndThreadCall(thread);
    }
    const bool kept = outcome.Kept(CallRule::X87Control) && outcome.Kept(CallRule::MxcsrSettings);
    if (!kept && lane.problem.empty()) {
      lane.problem = std::string(CallName(call.slot)) + ", call " + std::to_string(i + 1) + ": " +
                     outcome.Problem(outcome.Kept(CallRule::X87Control) ? CallRule::MxcsrSettings
                                                                        : CallRule::X87Control);
    }
    if (!kept) {  // the thread's own again, so the next call is judged on its own
      __asm__ __volatile__("fldcw %0" : : "m"(lane.setting.x87));
      __asm__ __volatile__("ldmxcsr %0" : : "m"(lane.setting.mxcsr));
    }
  }
  const FloatSetting host = DefaultSetting;
  __asm__ __volatile__("fldcw %0" : : "m"(host.x87));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(host.mxcsr));
}

}  // namespace

void ValidateThreadSettings(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  // Three settings with three different MXCSR words, the rest of the table at random.
  const int chosen[Threads] = {random.Between(1, 3) == 1 ? 4 : 9, 5, random.OneIn(2) ? 6 : 13};
  for (int round = 0; round < 1 + options.strictness / 3; ++round) {
    Lane lanes[Threads];
    for (int t = 0; t < Threads; ++t) {
      lanes[t].setting = FloatSettings[chosen[t]];
      for (uint32_t& format : lanes[t].formats) format = random.Pick(PlainFormatWords);
      lanes[t].calls = Script(options.strictness, lanes[t].formats, random);
    }
    auto start = [&](Lane& lane) {
      // A host that keeps nothing, so the threads' requests share no state of its own.
      for (VelmEffect*& effect : lane.effects) {
        {
          WatchedCall watch("LoadEffect");
          effect = module->loadEffect(QuietHost, 0, 0);
        }
        if (effect) log.calls.Slot(effect, vad::SlotInit, {});
      }
      return lane.effects[0] && lane.effects[1];
    };
    auto finish = [&](Lane& lane) {
      for (VelmEffect*& effect : lane.effects) {
        log.calls.Slot(effect, vad::SlotRelease, {});
        WatchedCall watch("UnLoadEffect");
        module->unloadEffect(effect);
        effect = nullptr;
      }
    };
    // Each alone, on this thread.
    std::vector<std::vector<uint8_t>> alone[Threads];
    for (Lane& lane : lanes) {
      if (!log.Expect(start(lane), "LoadEffect returns an object", "null")) return;
      Run(lane, nullptr, 0);
      alone[&lane - lanes] = std::move(lane.bytes);
      lane.bytes.clear();
      lane.problem.clear();
      finish(lane);
    }
    // All at once.
    for (Lane& lane : lanes) {
      if (!log.Expect(start(lane), "LoadEffect returns an object", "null")) return;
    }
    StartLine line(Threads);
    SetAction("three threads under different FP settings at once");
    auto other = [&](int thread) {
      return std::thread([&lanes, &line, thread] {
        const ModuleThread prepared;
        Run(lanes[thread - 1], &line, thread);
      });
    };
    std::thread others[Threads - 1] = {other(2), other(3)};
    Run(lanes[0], &line, 1);
    for (std::thread& each : others) each.join();
    EndThreads();
    for (int t = 0; t < Threads; ++t) {
      Lane& lane = lanes[t];
      const std::string who = "thread " + std::to_string(t + 1) + " (" + lane.setting.name + ")";
      log.Expect(lane.problem.empty(),
                 "every call leaves its own thread's x87 control word and MXCSR as they were, "
                 "with three threads under different settings at once",
                 [&] { return who + ", " + lane.problem; });
      size_t differs = 0;
      while (differs < alone[t].size() && alone[t][differs] == lane.bytes[differs]) ++differs;
      log.Expect(differs == alone[t].size(),
                 "effects on threads under different FP settings give the bytes of each alone",
                 [&] {
                   return who + ", block " + std::to_string(differs + 1) + " of " +
                          std::to_string(alone[t].size()) + ": \"Output\" or \"VAD\" differs";
                 });
      finish(lane);
    }
  }
}

}  // namespace vadhost
