// `vadhost validate`, the robustness group: what a module does where a
// careless host would hurt it, beyond the letter of the interface. The
// cases are those the VAD module promises (docs/host-authors.md); each runs
// in a child of its own, so that a module crashing in one still gets judged
// on the others.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/boundary_expectations.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/session.h"

namespace vadhost {

using namespace streams;

namespace {

// One Process on an effect that holds no frame buffers: it must return 1,
// write no output sample and send nothing.
void ExpectUntouched(CheckLog& log, RecordingHost& host, VelmEffect* effect, GroupRandom& random,
                     const char* check, const char* when) {
  // The count is drawn anew on each call, so one case tries several block lengths; 1 is the
  // shortest and 2000 the longest.
  const int32_t count = random.Between(1, 2000);
  const uint32_t format = random.Pick(PlainFormatWords);
  // Eight bytes a sample is the size of a double, so the buffers suit whichever plain format was
  // drawn. With a narrower one the bytes past the samples are judged as well.
  const size_t bytes = static_cast<size_t>(count) * 8;
  std::vector<uint8_t> input(bytes), out(bytes, 0x5A), vad(bytes, 0x5A);
  // The mask keeps each input byte at 63 or below, while the output fill 0x5A is 90. A module that
  // merely copied its input through would therefore show up as a changed output. As doubles or
  // floats, such bytes are also finite and not negative.
  for (uint8_t& b : input) b = static_cast<uint8_t>(random.Word() & 0x3F);
  const std::vector<uint8_t> before = input;
  PinBuffer pins[3] = {{input.data(), format, 1, {}, count, count, {}},
                       {out.data(), format, 0, {}, count, count, {}},
                       {vad.data(), format, 0, {}, count, count, {}}};
  PinBuffer* inputs[1] = {&pins[0]};
  PinBuffer* outputs[2] = {&pins[1], &pins[2]};
  // Requests sent during earlier calls, such as LoadEffect or Init, must not count against this
  // Process.
  host.requests.clear();
  const SlotOutcome outcome =
      log.calls.Slot(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, count);
  // The whole buffers are compared, not just the samples of the drawn format, and the input is
  // held against its copy, so a write to any of the three pins is noticed.
  const bool untouched = std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }) &&
                         std::all_of(vad.begin(), vad.end(), [](uint8_t b) { return b == 0x5A; }) &&
                         input == before;
  log.Expect(outcome.result == 1 && untouched && host.requests.empty(), check, [&] {
    return std::string(when) + ": result " + std::to_string(outcome.result) +
           (untouched ? "" : ", a sample changed") +
           (host.requests.empty() ? "" : ", a request was sent");
  });
}

// Heap in use after `rounds` of `life` equals what it was after a warm-up.
template <typename Life>
void ExpectNoGrowth(CheckLog& log, int rounds, const char* check, Life life) {
  // A negative reading means that no measurement exists. The check is then noted instead of
  // judged, and no round of life runs.
  if (HeapBytesInUse() < 0)
    return log.Note(std::string(check) + ": heap use cannot be measured here");
  // One-time allocations must fall before the first reading. QuietProcess, for instance, makes its
  // static buffers at its first call: three times 4096 doubles, 98304 bytes, far above the
  // allowance below.
  for (int round = 0; round < 4; ++round) life();
  const long long start = HeapBytesInUse();
  for (int round = 0; round < rounds; ++round) life();
  const long long end = HeapBytesInUse();
  // The allowance is for all rounds together. Over 20 rounds, a leak of 64 bytes a round adds up
  // to 1280 and fails, while 51 bytes a round stays at 1020 and passes. A heap that shrank passes
  // too.
  log.Expect(end - start <= 1024, check, [&] {
    return "grew by " + std::to_string(end - start) + " bytes over " + std::to_string(rounds) +
           " rounds";
  });
}

// One 4096-sample Process on a quiet effect.
void QuietProcess(CheckLog& log, VelmEffect* effect) {
  // Static, so that rounds measured by ExpectNoGrowth do not allocate buffers of their own. The
  // contents are not reset between calls, and the outputs are not judged here.
  static std::vector<double> input(4096, 1000.0), out(4096), vad(4096);
  PinBuffer pins[3] = {{input.data(), 2, 1, {}, 4096, 4096, {}},
                       {out.data(), 2, 0, {}, 4096, 4096, {}},
                       {vad.data(), 2, 0, {}, 4096, 4096, {}}};
  PinBuffer* inputs[1] = {&pins[0]};
  PinBuffer* outputs[2] = {&pins[1], &pins[2]};
  log.calls.Watched(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, 4096);
}

// The guard lives until the return, so it spans the whole load call. The result may be null, and
// each caller tests for that.
VelmEffect* QuietEffect(const Module& module) {
  WatchedCall watch("LoadEffect");
  return module.loadEffect(QuietHost, 0, 0);
}

// Sends no Release first. The caller does that where it is wanted, and the last case depends on
// its absence.
void QuietUnload(const Module& module, VelmEffect* effect) {
  WatchedCall watch("UnLoadEffect");
  module.unloadEffect(effect);
}

}  // namespace

// The order must follow the case numbers in ValidateRobustness: the parent process looks a name up
// by case index when a child crashes or hangs.
const char* const RobustnessCaseNames[RobustnessCases] = {
    "Process before Init and after Release",        "every allocation fails during Init",
    "the second allocation fails during Init",      "format words that match several patterns",
    "delayed values out of an integer pin's range", "a second Init without Release",
    "UnLoadEffect of an effect never released",
};

// Runs the single case that options.caseIndex selects. RunGroup seeds the random numbers with the
// group name and this index, so what one case draws does not shift the choices of another.
void ValidateRobustness(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  // More strictness means more rounds against the same 1024 byte allowance, so smaller leaks are
  // caught: about 51 bytes a round at level 1, about 17 at level 3.
  const int rounds = 20 * options.strictness;
  switch (options.caseIndex) {
    case 0: {  // Process before Init and after Release
      const char* check = "Process before Init or after Release returns 1 and touches nothing";
      RecordingHost host;
      // Each round needs a new effect, because an object is in its state before Init only once.
      for (int round = 0; round < 2 + options.strictness; ++round) {
        VelmEffect* effect = Create(host, *module);
        if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
        ExpectUntouched(log, host, effect, random, check, "before Init");
        log.calls.Slot(effect, vad::SlotInit, {});
        log.calls.Slot(effect, vad::SlotRelease, {});
        ExpectUntouched(log, host, effect, random, check, "after Release");
        Destroy(host, *module, effect);
      }
      break;
    }
    case 1:    // Init runs out of memory for both buffers, or for the second
    case 2: {  // only; Process then touches nothing, and nothing leaks
      const bool half = options.caseIndex == 2;
      const char* check = half ? "an Init whose second allocation fails leaves Process touching "
                                 "nothing and leaks nothing"
                               : "Process after an Init that ran out of memory returns 1 and "
                                 "touches nothing";
      RecordingHost host;
      VelmEffect* effect = Create(host, *module);
      if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
      if (!ModuleAllocations::Install() || !ModuleAllocations::CanFail()) {
        log.Note(std::string(check) +
                 ": not run, this build cannot make the module's allocations fail");
        Destroy(host, *module, effect);
        break;
      }
      // A module whose Init allocates less than that cannot run out of memory
      // there, and is not judged.
      const long failFrom = half ? 1 : 0;
      // One effect serves all rounds, so each later Init also has to work on an object whose
      // previous Init failed and was then released.
      for (int round = 0; round < 2 + options.strictness; ++round) {
        ModuleAllocations::Start();
        ModuleAllocations::FailFrom(failFrom);
        log.calls.Slot(effect, vad::SlotInit, {});
        // Failing ends right after Init, so the Process and Release that follow run with
        // allocations working again.
        ModuleAllocations::StopFailing();
        const long attempts = ModuleAllocations::Stop();
        // In the half case failFrom is 1: one attempt means that only the allowed allocation was
        // made and none failed, while two mean that the second did fail. In the other case a
        // single attempt is enough.
        if (attempts <= failFrom) {
          log.NoteOnce(check, std::string(check) + ": not judged, Init made " +
                                  std::to_string(attempts) + " allocations");
        } else {
          ExpectUntouched(log, host, effect, random, check,
                          half ? "second allocation failed" : "every allocation failed");
        }
        log.calls.Slot(effect, vad::SlotRelease, {});
      }
      Destroy(host, *module, effect);
      // Only this case measures leaks: when every allocation fails, Init obtains no buffer that it
      // could lose, whereas here the first one was granted and has to be freed.
      if (half) {
        ExpectNoGrowth(log, rounds, check, [&] {
          VelmEffect* quiet = QuietEffect(*module);
          if (!quiet) return;
          ModuleAllocations::FailFrom(1);
          log.calls.Watched(quiet, vad::SlotInit, {});
          ModuleAllocations::StopFailing();
          QuietProcess(log, quiet);
          log.calls.Watched(quiet, vad::SlotRelease, {});
          QuietUnload(*module, quiet);
        });
      }
      break;
    }
    case 3:    // words matching several patterns count as the first
    case 4: {  // out-of-range delayed values go out saturated
      const bool several = options.caseIndex == 3;
      const char* check = several ? "a format word that matches several patterns counts as the "
                                    "first in the order double, int16, int32, float"
                                  : "a delayed value out of an integer pin's range goes out "
                                    "saturated to the 32-bit range, NaN as 0";
      Session session(options, log, random, *module, DefaultSetting);
      session.UsePlainBuffers();
      session.NameOutputCheck(check);
      if (!several) session.JudgeSaturation();
      session.AddCohort(1);
      Cohort& cohort = session.First();
      std::vector<uint32_t> words;  // the table's words that match several patterns
      for (const ExpectedFormatWord& row : ExpectedFormatWords) {
        // A row counts when more than one of its pattern flags is set, since only then does the
        // order of the patterns matter.
        if (std::count(std::begin(row.matches), std::end(row.matches), true) > 1)
          words.push_back(row.word);
      }
      // The 32-bit range ends at -2147483648 and 2147483647, so two of the values lie just outside
      // it. 3e9 still fits an unsigned word, and a conversion that wrapped would turn it into
      // -1294967296. 123.75 is in range and mixes ordinary samples in.
      const double outOfRange[] = {1e12,     -1e12,        3e9,
                                   -3e9,     2147483647.5, -2147483649.0,
                                   INFINITY, -INFINITY,    std::numeric_limits<double>::quiet_NaN(),
                                   123.75};
      for (int round = 0; round < 2 + options.strictness; ++round) {
        session.Init(cohort, 512, 1);
        for (int block = 0; block < 12; ++block) {
          const int32_t count = random.Between(1, 1500);
          if (several) {
            // The index runs from 0 to size - 1, which requires at least one such word in the
            // table. The word is drawn per block, so the format can change within a stream.
            const uint32_t word = words[random.Between(0, static_cast<int32_t>(words.size()) - 1)];
            session.Process(cohort, count, word, session.RandomInput(word, count, false), check);
            continue;
          }
          // Doubles with values no integer holds, then integer pins.
          std::vector<uint8_t> input(static_cast<size_t>(count) * 8);
          for (int32_t i = 0; i < count; ++i) {
            const double value = random.Pick(outOfRange);
            std::memcpy(input.data() + 8 * i, &value, 8);
          }
          session.Process(cohort, count, 2, input);
          const uint32_t word = random.OneIn(2) ? 5 : 9;
          // The integer block has a length of its own, so the number of delayed doubles that come
          // out through an integer pin varies.
          const int32_t next = random.Between(1, 1500);
          session.Process(cohort, next, word, session.RandomInput(word, next, false));
        }
        session.Release(cohort);
      }
      break;
    }
    case 5: {  // a second Init without Release
      const char* check = "a second Init without Release leaks nothing";
      VelmEffect* effect = QuietEffect(*module);
      if (!log.Expect(effect != nullptr, "LoadEffect returns an object", "null")) return;
      // This first Init stays outside the measured rounds, so that each Init inside them, warm-up
      // included, meets an effect already started. A single Release follows them all.
      log.calls.Watched(effect, vad::SlotInit, {});
      ExpectNoGrowth(log, rounds, check, [&] {
        log.calls.Watched(effect, vad::SlotInit, {});
        QuietProcess(log, effect);
      });
      log.calls.Watched(effect, vad::SlotRelease, {});
      QuietUnload(*module, effect);
      // And the stream starts afresh: the model's Init without a Release.
      Session session(options, log, random, *module, DefaultSetting);
      session.UsePlainBuffers();
      session.NameOutputCheck("after a second Init without Release, \"Output\" starts afresh");
      session.AddCohort(1);
      Cohort& cohort = session.First();
      for (int round = 0; round < 3; ++round) {
        // Release comes only after the loop, so the second and third Init find a running stream
        // with four blocks behind it.
        session.Init(cohort, 512, 1);
        for (int block = 0; block < 4; ++block) {
          const int32_t count = random.Between(1, 1500);
          session.Process(cohort, count, 9, session.RandomInput(9, count, false));
        }
      }
      session.Release(cohort);
      break;
    }
    case 6: {  // UnLoadEffect of an effect that was never released
      // Each round loads, starts, uses and unloads an effect without Release, which leaves
      // UnLoadEffect as the last call that can free what Init allocated.
      ExpectNoGrowth(log, rounds, "UnLoadEffect of an effect never released frees its buffers",
                     [&] {
                       VelmEffect* effect = QuietEffect(*module);
                       if (!effect) return;
                       log.calls.Watched(effect, vad::SlotInit, {});
                       QuietProcess(log, effect);
                       QuietUnload(*module, effect);
                     });
      break;
    }
    default: break;
  }
}

}  // namespace vadhost
