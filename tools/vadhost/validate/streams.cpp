// `vadhost validate`, the stream groups: random legal call sequences over
// several live effects, every buffer guarded and poisoned, every output
// compared with the independent stream model; the same under unusual FP
// settings; heap growth; the cost of subnormal input.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "effect/sample_format.h"
#include "host/guarded_buffer.h"
#include "host/module.h"
#include "host/recording_host.h"
#include "host/stream_model.h"
#include "tools/vadhost/core/sample_scale.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/session.h"

namespace vadhost {

using vad::PinBuffer;
using vad::SampleFormat;
using vad::VelmEffect;

using namespace streams;

// Random legal call sequences over several live effects at once.
void ValidateStreams(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  Session session(options, log, random, *module, DefaultSetting);
  const int cohorts = 2 + options.strictness / 3;
  for (int cohort = 0; cohort < cohorts; ++cohort) session.AddCohort(cohort == 0 ? 3 : 2);
  // After the first effects exist, so that whatever the module loads is patched too.
  if (!ModuleAllocations::Install())
    log.Note("allocation counting is not available in this build; Process allocations unchecked");
  const int operations = 1500 * options.strictness;
  for (int i = 0; i < operations; ++i) session.RandomOperation();
  log.Note(session.Totals());
}

// Unusual FP settings around every call: the delayed output stays bit-exact.
void ValidateFloatSettings(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  for (const FloatSetting& setting : HostFloatSettings) {
    if (&setting == &FloatSettings[0]) continue;  // the default: the streams group's
    Session session(options, log, random, *module, setting);
    session.AddCohort(2);
    ModuleAllocations::Install();
    Cohort& cohort = session.First();
    for (int restart = 0; restart < 2; ++restart) {
      session.Init(cohort, restart == 0 ? 512 : 160, restart == 0 ? 1 : 0);
      for (int block = 0; block < 10 * options.strictness; ++block) {
        const uint32_t format = random.Pick(FormatWords);
        const int32_t count = random.Between(1, 3000);
        session.Process(cohort, count, format, session.RandomInput(format, count, random.OneIn(3)));
      }
      session.Release(cohort);
    }
  }
}

// A host that answers like RecordingHost but keeps nothing, so the heap
// group's own heap use stays flat.
int32_t VAD_STDCALL QuietHost(VelmEffect*, int32_t code, int32_t, void* pointer) {
  if (code == vad::RequestGetBlockLength) return 512;
  if (code == vad::RequestGetSampleType) return 1;
  if (code == vad::RequestGetPinFormat && pointer) std::memset(pointer, 0, sizeof(PinBuffer));
  return 0;
}

// Heap use over a run of full effect lives stays flat.
void ValidateHeap(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  if (HeapBytesInUse() < 0) {
    log.Note("heap use cannot be measured here");
    return;
  }
  const int effects = 4;
  std::vector<VelmEffect*> live(effects, nullptr);
  std::vector<double> input(4096), output(4096), decision(4096);
  for (double& x : input) x = (random.Unit() - 0.5) * 60000.0;
  PinBuffer in{input.data(), 2, 1, {}, 0, 0, {}}, out{output.data(), 2, 0, {}, 0, 0, {}},
      vad{decision.data(), 2, 0, {}, 0, 0, {}};
  PinBuffer* inputs[1] = {&in};
  PinBuffer* outputs[2] = {&out, &vad};
  const double ratios[] = {4.0, 2.5, 7.0};
  PinBuffer record{};
  uint8_t destination[64];
  auto cycle = [&](int round) {
    for (int i = 0; i < effects; ++i) {
      if (!live[i]) {
        WatchedCall watch("LoadEffect");
        live[i] = module->loadEffect(QuietHost, i, round);
      }
      VelmEffect* e = live[i];
      if (!e) continue;
      log.calls.Watched(e, vad::SlotDeclareParameters, {});
      log.calls.Watched(e, vad::SlotSetParameter, {1u, Word(&ratios[round % 3]), 0u});
      record.format = 2;
      log.calls.Watched(e, vad::SlotApplyPinFormat, {0u, 0u, Word(&record)});
      log.calls.Watched(e, vad::SlotGetParameter, {2u, Word(destination)});
      log.calls.Watched(e, vad::SlotGetPinFormat, {0u, 1u, Word(&record)});
      log.calls.Watched(e, vad::SlotInit, {});
      for (int32_t count : {1, 511, 4096, 513, 160}) {
        in.sampleCount = count;
        log.calls.Watched(e, vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, count);
      }
      log.calls.Watched(e, vad::SlotRelease, {});
      if ((round + i) % 2 == 0) {
        WatchedCall watch("UnLoadEffect");
        module->unloadEffect(e);
        live[i] = nullptr;
      }
    }
  };
  // A long warm-up: what the host's own threads take once, at a moment of
  // their own (a few hundred bytes under Wine), is taken before the start.
  const int rounds = 200 * options.strictness;
  for (int round = 0; round < 4 + 2 * (rounds / 16); ++round)
    cycle(round);  // even: the same effects live
  const long long start = HeapBytesInUse();
  for (int round = 0; round < rounds; ++round) cycle(round);
  const long long end = HeapBytesInUse();
  for (VelmEffect* e : live) {
    WatchedCall watch("UnLoadEffect");
    if (e) module->unloadEffect(e);
  }
  log.Note("heap in use: " + std::to_string(start) + " bytes after warm-up, " +
           std::to_string(end) + " after " + std::to_string(rounds) + " more rounds of " +
           std::to_string(effects) + " effect lives");
  log.Expect(end - start <= 1024, "heap use does not grow over the run", [&] {
    return "grew by " + std::to_string(end - start) + " bytes over " + std::to_string(rounds) +
           " rounds";
  });
}

// Subnormal input costs at most twice as much as normal input, measured in
// the same run: interleaved rounds, the fastest round of each kind.
void ValidateSubnormalCost(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  constexpr int32_t Count = 4096;
  std::vector<double> normal(Count), subnormal(Count), output(Count), decision(Count);
  for (int32_t i = 0; i < Count; ++i) {
    normal[i] = (random.Unit() - 0.5) * 2.0;
    subnormal[i] = std::ldexp(random.Unit() + 0.01, -1030) * (random.OneIn(2) ? 1 : -1);
  }
  VelmEffect* effect;
  {
    WatchedCall watch("LoadEffect");
    effect = module->loadEffect(QuietHost, 0, 0);
  }
  if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
  log.calls.Watched(effect, vad::SlotInit, {});
  auto time = [&](std::vector<double>& samples) {
    PinBuffer in{samples.data(), 2, 1, {}, Count, Count, {}},
        out{output.data(), 2, 0, {}, Count, Count, {}},
        vad{decision.data(), 2, 0, {}, Count, Count, {}};
    PinBuffer* inputs[1] = {&in};
    PinBuffer* outputs[2] = {&out, &vad};
    const auto start = std::chrono::steady_clock::now();
    for (int block = 0; block < 16; ++block)
      log.calls.Watched(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, Count);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double bestNormal = 1e9, bestSubnormal = 1e9;
  for (int round = 0; round < 20 + 4 * options.strictness; ++round) {
    bestNormal = std::min(bestNormal, time(normal));
    bestSubnormal = std::min(bestSubnormal, time(subnormal));
  }
  log.calls.Watched(effect, vad::SlotRelease, {});
  {
    WatchedCall watch("UnLoadEffect");
    module->unloadEffect(effect);
  }
  const double ratio = bestSubnormal / bestNormal;
  char text[160];
  std::snprintf(
      text, sizeof text,
      "subnormal/normal cost ratio %.2f (%.1f ns vs %.1f ns per sample, 64-bit float pins)", ratio,
      1e9 * bestSubnormal / (16.0 * Count), 1e9 * bestNormal / (16.0 * Count));
  if (options.timingAsNote) {
    log.Note(std::string(text) + (ratio <= 2.0 ? ", within" : ", ABOVE") +
             " the bound of 2 (no verdict: --timing-as-note)");
  } else {
    log.Note(text);
    log.Expect(ratio <= 2.0, "subnormal input costs at most twice as much as normal input", text);
  }
}

}  // namespace vadhost
