// Host side: one judged call into the module, the layer every checker (the
// session engine, the validator's groups, the fuzzer and the soak through
// the engine) calls through. Each call is watched, made under the host's FP
// setting and judged the same way: every call rule a check of its own, the C
// locale kept, the host's MXCSR reaching the call, changed status flags a
// note; a counted call also judges that the module allocated nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "effect/boundary.h"
#include "host/boundary_expectations.h"
#include "host/float_settings.h"
#include "host/raw_call.h"
#include "host/recording_host.h"

namespace vadhost {

// Where verdicts go: the validator's check log, the fuzzer's trap with one
// line, the soak's failure count. A check is a name that is evaluated any
// number of times.
class Verdicts {
 public:
  virtual ~Verdicts() = default;
  virtual void Passed(const char* /*check*/) {}
  virtual void Failed(const char* check, const std::string& detail) = 0;
  // A check of what this module promises beyond the interface: a checker
  // that judges the interface alone may warn. By default a failure.
  virtual void FailedPromise(const char* check, const std::string& detail) {
    Failed(check, detail);
  }
  // Once per key: a line that is no verdict (status flags a call raised).
  virtual void Note(const std::string& /*key*/, const std::string& /*text*/) {}
  // While on, the checks judge what this module promises beyond the
  // interface (a word matching several patterns read as the first, and the
  // stream after it): a checker that only judges the interface may warn.
  virtual void BeyondTheLetter(bool /*on*/) {}
  // Around every call into the module, for a crash or hang report.
  virtual void BeginCall(const char* /*label*/, int32_t /*blockLength*/) {}
  virtual void EndCall() {}
  // Counts the module's heap allocations; by default through AllocationCounter.
  virtual bool CountsAllocations();
  virtual void StartCounting();
  virtual long StopCounting();
  // The entry point of the first allocation counted, where known.
  virtual std::string FirstCounted() { return {}; }

  // One evaluation of `check`; `detail` is a text, or a function that builds
  // it, called only on failure. Returns `ok`.
  template <typename Detail>
  bool Expect(bool ok, const char* check, Detail&& detail) {
    return Judge(ok, false, check, std::forward<Detail>(detail));
  }
  // The same for a check of a promise beyond the interface (FailedPromise).
  template <typename Detail>
  bool ExpectPromise(bool ok, const char* check, Detail&& detail) {
    return Judge(ok, true, check, std::forward<Detail>(detail));
  }

 private:
  template <typename Detail>
  bool Judge(bool ok, bool promise, const char* check, Detail&& detail) {
    if (ok) {
      Passed(check);
      return ok;
    }
    std::string text;
    if constexpr (std::is_invocable_v<Detail>) {
      text = detail();
    } else {
      text = detail;
    }
    promise ? FailedPromise(check, text) : Failed(check, text);
    return ok;
  }
};

// What a call is named by: a slot number, or one of the exports.
enum CallLabel : int {
  LoadEffectLabel = vad::SlotCount,
  UnLoadEffectLabel,
  GetInfoEffectLabel,
  UnLoadNullLabel,  // UnLoadEffect with a null object
  CallLabelCount
};
// "slot 3 (Process)", "LoadEffect", "UnLoadEffect(null)"; lives as long as the process.
const char* CallName(int label);

std::string Hex(uint32_t value);
// The C locale's name, "(null)" where there is none.
std::string LocaleName();

class JudgedCalls {
 public:
  explicit JudgedCalls(Verdicts& verdicts, FloatSetting setting = DefaultSetting)
      : verdicts(verdicts), setting(setting) {}
  JudgedCalls(const JudgedCalls&) = delete;
  JudgedCalls& operator=(const JudgedCalls&) = delete;

  Verdicts& verdicts;
  // The host's FP setting, in force for each call only.
  FloatSetting setting;

  // A slot through the raw table, watched, under `setting`, judged.
  // `context` ends each call rule's failure message (what the call was given).
  SlotOutcome Slot(vad::VelmEffect* effect, int slot, ArgumentWords words, int32_t blockLength = -1,
                   const char* context = "");
  // The same, counting the module's allocations in the call into
  // `allocations` (0 where the build cannot count); the host's own while it
  // answers (copies of records, its request log) are left out.
  SlotOutcome CountedSlot(RecordingHost& host, vad::VelmEffect* effect, int slot,
                          ArgumentWords words, long* allocations, int32_t blockLength = -1,
                          const char* context = "");
  // Judges the last counted call's allocations: Process must make none (the
  // interface says so); the other slots make none as this module promises,
  // which the interface leaves open.
  void Allocations(int slot, long allocations);
  // Watched and under `setting`, but not judged: for calls that are timed or
  // measured, and calls whose faults a case of its own expects.
  SlotOutcome Watched(vad::VelmEffect* effect, int slot, ArgumentWords words,
                      int32_t blockLength = -1);
  // An export (LoadEffectLabel ...), watched, under `setting`, judged.
  SlotOutcome Export(int label, const void* function, ArgumentWords words);
  void Judge(int label, const SlotOutcome& outcome, const char* context = "");

  // The requests the host recorded since it was last cleared: exactly
  // `expected`, in order, each from `effect`; a Record pointer must be
  // `record`, an Own pointer lie outside the 60 bytes from it on.
  void Requests(const RecordingHost& host, const vad::VelmEffect* effect,
                const std::vector<ExpectedRequest>& expected, const char* check,
                const void* record = nullptr);
  template <size_t N>
  void Requests(const RecordingHost& host, const vad::VelmEffect* effect,
                const ExpectedRequest (&expected)[N], const char* check,
                const void* record = nullptr) {
    Requests(host, effect, std::vector<ExpectedRequest>(expected, expected + N), check, record);
  }

 private:
  // `locale` is the C locale before the call.
  void Judge(int label, const SlotOutcome& outcome, const char* context, const std::string& locale);
  std::atomic<uint64_t> noted_{0};
  std::string firstCounted_;  // the entry point of the last counted call's first allocation  // the
                              // labels whose changed status flags have been noted
};

}  // namespace vadhost
