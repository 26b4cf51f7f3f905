// `vadhost validate`, the real-time group: a host calls Process from its
// audio thread, where a block of 512 samples at 48 kHz lasts 10.7 ms. Each
// Process call of a seeded script (format changes, restarts, blocks of 1 to
// 8192 samples) is timed against a reference made in the same process right
// after it: an in-order pass over the same samples (convert, sum the
// squares, play out a 512-sample delay, write the flag), so the figure holds
// on a slow or loaded machine. The script runs three times on fresh effects;
// a call is judged by its fastest run, so a preemption in one run is no
// fault, while a stall the module makes itself recurs at the same call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effect/sample_format.h"
#include "host/stream_model.h"
#include "tools/vadhost/validate/checks.h"

namespace vadhost {

using vad::PinBuffer;
using vad::VelmEffect;

namespace {

// The budgets, stated in docs/validator.md.
constexpr double TimesReference = 16.0;       // a call against its reference pass
constexpr double MarginSeconds = 100e-6;      // plus this, plus the noise measured
constexpr double RealTimeFraction = 0.25;     // of the block's length at 48 kHz
constexpr int32_t ShortestCountedBlock = 64;  // shorter blocks count as this long
constexpr int Runs = 3;

struct Op {
  bool init = false;
  int32_t count = 0;
  uint32_t format = 2;
  bool formatChanged = false, firstAfterInit = false;
  std::vector<uint8_t> input;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The reference: what any module must at least do with the block, in order.
template <typename T>
void ReferencePass(const uint8_t* in, uint8_t* out, uint8_t* vad, int32_t count, double* ring,
                   int& fill, double& energy, int32_t& flag) {
  for (int32_t i = 0; i < count; ++i) {
    T sample;
    std::memcpy(&sample, in + sizeof(T) * i, sizeof(T));
    const double x = static_cast<double>(sample);
    energy = energy + x * x;
    const T delayed = static_cast<T>(ring[fill]);
    ring[fill] = x;
    const T decision = static_cast<T>(flag);
    std::memcpy(out + sizeof(T) * i, &delayed, sizeof(T));
    std::memcpy(vad + sizeof(T) * i, &decision, sizeof(T));
    if (++fill == 512) {
      fill = 0;
      flag = energy >= 1e6 ? 1 : 0;
      energy = 0;
    }
  }
}

struct Reference {
  double ring[512] = {};
  int fill = 0;
  double energy = 0;
  int32_t flag = 0;
  void Pass(const Op& op, uint8_t* out, uint8_t* vad) {
    const uint8_t* in = op.input.data();
    switch (StreamModel::FormatOf(op.format)) {
      case vad::FormatDouble:
        ReferencePass<double>(in, out, vad, op.count, ring, fill, energy, flag);
        break;
      case vad::FormatInt16:
        ReferencePass<int16_t>(in, out, vad, op.count, ring, fill, energy, flag);
        break;
      case vad::FormatInt32:
        ReferencePass<int32_t>(in, out, vad, op.count, ring, fill, energy, flag);
        break;
      default: ReferencePass<float>(in, out, vad, op.count, ring, fill, energy, flag); break;
    }
  }
};

std::vector<Op> Script(int strictness, GroupRandom& random) {
  static const uint32_t formats[] = {2, 9, 5, 0x21};
  static const int32_t lengths[] = {1, 32, 64, 160, 441, 512, 513, 1024, 2048, 4096, 8192};
  std::vector<Op> ops;
  uint32_t format = 2;
  bool firstAfterInit = false;
  const int calls = 200 + 50 * strictness;
  for (int call = 0; call < calls; ++call) {
    if (call == 0 || random.OneIn(40)) {
      Op init;
      init.init = true;
      ops.push_back(std::move(init));
      firstAfterInit = true;
    }
    Op op;
    const uint32_t next = random.OneIn(8) ? random.Pick(formats) : format;
    op.formatChanged = call > 0 && next != format;
    op.format = format = next;
    op.firstAfterInit = firstAfterInit;
    firstAfterInit = false;
    op.count = random.OneIn(3) ? random.Between(1, 8192) : random.Pick(lengths);
    const int size = vad::BytesPerSample(StreamModel::FormatOf(format));
    op.input.resize(static_cast<size_t>(op.count) * size);
    for (int32_t i = 0; i < op.count; ++i) {
      const double value = (random.Unit() - 0.5) * 20000.0;
      uint8_t* at = op.input.data() + static_cast<size_t>(i) * size;
      if (size == 8) std::memcpy(at, &value, 8);
      if (format == 9) {
        const auto v = static_cast<int16_t>(value);
        std::memcpy(at, &v, 2);
      }
      if (format == 5) {
        const auto v = static_cast<int32_t>(value);
        std::memcpy(at, &v, 4);
      }
      if (format == 0x21) {
        const auto v = static_cast<float>(value);
        std::memcpy(at, &v, 4);
      }
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

std::string Duration(double seconds) {
  char text[32];
  if (seconds >= 1e-3)
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  return text;
}

}  // namespace

void ValidateRealTime(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  const std::vector<Op> ops = Script(options.strictness, random);
  std::vector<uint8_t> out(8192 * 8), vad(8192 * 8);
  // Per Process op and run: the call's time and its reference's.
  std::vector<std::vector<double>> taken(ops.size()), reference(ops.size());
  for (int run = 0; run < Runs; ++run) {
    VelmEffect* effect;
    {
      WatchedCall watch("LoadEffect");
      effect = module->loadEffect(QuietHost, 0, 0);
    }
    if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
    Reference pass;
    bool started = false;
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      if (op.init) {
        if (started) log.calls.Watched(effect, vad::SlotRelease, {});
        log.calls.Watched(effect, vad::SlotInit, {});
        started = true;
        continue;
      }
      PinBuffer pins[3] = {
          {const_cast<uint8_t*>(op.input.data()), op.format, 1, {}, op.count, op.count, {}},
          {out.data(), op.format, 0, {}, op.count, op.count, {}},
          {vad.data(), op.format, 0, {}, op.count, op.count, {}}};
      PinBuffer* inputs[1] = {&pins[0]};
      PinBuffer* outputs[2] = {&pins[1], &pins[2]};
      BeginCall(CallName(vad::SlotProcess), op.count);
      const double start = Now();
      CallSlot(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0u});
      const double end = Now();
      EndCall();
      pass.Pass(op, out.data(), vad.data());
      taken[i].push_back(end - start);
      reference[i].push_back(Now() - end);
    }
    if (started) log.calls.Watched(effect, vad::SlotRelease, {});
    WatchedCall watch("UnLoadEffect");
    module->unloadEffect(effect);
  }

  // The noise: how far a reference pass strays between runs at the same call.
  std::vector<double> spreads;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].init) continue;
    const auto [low, high] = std::minmax_element(reference[i].begin(), reference[i].end());
    spreads.push_back(*high - *low);
  }
  std::sort(spreads.begin(), spreads.end());
  const double noise = spreads.empty() ? 0 : spreads[spreads.size() * 9 / 10];
  const double margin = MarginSeconds + 4 * noise;

  // With --timing-as-note a budget exceeded is a note: the test suite
  // asserts no wall-clock figure.
  auto judge = [&](bool ok, const char* check, auto message) {
    if (!options.timingAsNote) return void(log.Expect(ok, check, message));
    if (!ok)
      log.NoteOnce(check,
                   std::string(check) + ": " + message() + " (no verdict: --timing-as-note)");
  };
  auto describe = [&](size_t i, double fastest, double ref) {
    const Op& op = ops[i];
    char text[200];
    std::snprintf(text, sizeof text,
                  "call %zu of the script (block of %d sample%s, format word 0x%X%s%s)", i + 1,
                  op.count, op.count == 1 ? "" : "s", op.format,
                  op.firstAfterInit ? ", the first after Init" : "",
                  op.formatChanged ? ", the first after a format change" : "");
    return std::string(text) + ": " + Duration(fastest) + " at the fastest of " +
           std::to_string(Runs) + " runs, the in-order reference " + Duration(ref);
  };
  double worstShare = 0, worstOfBudget = 0;
  size_t worst = 0;
  int overInEveryRun[Runs] = {};
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].init) continue;
    const double fastest = *std::min_element(taken[i].begin(), taken[i].end());
    const double ref = *std::min_element(reference[i].begin(), reference[i].end());
    const double budget = TimesReference * ref + margin;
    worstOfBudget = std::max(worstOfBudget, fastest / budget);
    judge(fastest <= budget,
          "every Process call takes at most 16 times an in-order pass over its samples",
          [&] { return describe(i, fastest, ref) + ", the budget " + Duration(budget); });
    const double blockSeconds = std::max(ops[i].count, ShortestCountedBlock) / 48000.0;
    if (fastest / blockSeconds > worstShare) worstShare = fastest / blockSeconds, worst = i;
    // A call over both budgets in a run, whichever run: counted per run.
    for (int run = 0; run < Runs; ++run) {
      if (taken[i][run] > budget && taken[i][run] > RealTimeFraction * blockSeconds)
        ++overInEveryRun[run];
    }
  }
  const double ref = *std::min_element(reference[worst].begin(), reference[worst].end());
  judge(worstShare <= RealTimeFraction,
        "the slowest Process call takes at most a quarter of its block's real-time length at "
        "48 kHz",
        [&] {
          const double fastest = *std::min_element(taken[worst].begin(), taken[worst].end());
          return describe(worst, fastest, ref) + ", the block lasts " +
                 Duration(std::max(ops[worst].count, ShortestCountedBlock) / 48000.0);
        });
  // Stalls now and then, at other calls in each run: two or more in every run.
  const int recurring = *std::min_element(std::begin(overInEveryRun), std::end(overInEveryRun));
  judge(recurring < 2, "Process calls over both budgets do not recur in every run", [&] {
    std::string text;
    for (int run = 0; run < Runs; ++run)
      text += (run ? ", " : "") + std::to_string(overInEveryRun[run]);
    return "calls over both budgets in the " + std::to_string(Runs) + " runs: " + text;
  });
  char text[240];
  std::snprintf(text, sizeof text,
                "slowest call %.3f of its block's real-time length, largest share of a call's "
                "budget %.3f; margin %s (noise between runs %s)",
                worstShare, worstOfBudget, Duration(margin).c_str(), Duration(noise).c_str());
  log.Note(text);
}

}  // namespace vadhost
