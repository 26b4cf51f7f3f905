// `vadhost validate`, inside one group: the checks, how they are recorded and
// what the platform layer offers them. Each group runs in a child process of
// its own, so a group may crash the process without losing the others.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "effect/boundary.h"
#include "host/boundary_expectations.h"
#include "host/judged_call.h"
#include "host/raw_call.h"
#include "host/recording_host.h"
#include "tools/vadhost/validate/validate.h"

namespace vadhost {

// The checks of one group. A check is a name that is evaluated any number of
// times; it fails on its first false evaluation, which is written out at once
// (with a flush), so a later crash cannot lose it. Names that never failed are
// written as passed when the group ends.
class CheckLog;

// The log as the judged-call layer's verdicts: every verdict a check of the
// log, every call watched for a crash or hang report, the module's
// allocations counted as the platform allows (ModuleAllocations).
class LogVerdicts : public Verdicts {
 public:
  explicit LogVerdicts(CheckLog& log) : log_(log) {}
  void Passed(const char* check) override;
  void Failed(const char* check, const std::string& detail) override;
  void FailedPromise(const char* check, const std::string& detail) override;
  void Note(const std::string& key, const std::string& text) override;
  void BeginCall(const char* label, int32_t blockLength) override;
  void EndCall() override;
  bool CountsAllocations() override;
  void StartCounting() override;
  long StopCounting() override;
  std::string FirstCounted() override;
  void BeyondTheLetter(bool on) override;

 private:
  CheckLog& log_;
};

class CheckLog {
 public:
  explicit CheckLog(std::FILE* results) : results_(results) {}
  CheckLog(const CheckLog&) = delete;
  CheckLog& operator=(const CheckLog&) = delete;
  // Records one evaluation; returns `ok`. `message` is a text, or a function
  // that builds it, called only on failure.
  template <typename Message>
  bool Expect(bool ok, const std::string& name, Message&& message) {
    return Judge(ok, name, false, std::forward<Message>(message));
  }
  // The same for a check of what this module promises beyond the interface:
  // a failure is written as a warning.
  template <typename Message>
  bool Promise(bool ok, const std::string& name, Message&& message) {
    return Judge(ok, name, true, std::forward<Message>(message));
  }
  // A line that is neither a pass nor a failure (a check that cannot run here).
  void Note(const std::string& text);
  // A note written only the first time `key` comes up in the group.
  void NoteOnce(const std::string& key, const std::string& text);
  // Writes the passed checks and the end mark. A group that never gets here crashed.
  void Finish();
  // From the watchdog's thread: the checks passed so far, then the call that
  // hangs; the group ends after this.
  void Hang(const std::string& call);
  bool Failed(const std::string& name);
  // Every check of the group is a promise beyond the interface rather than
  // something it requires: a failure is written as a warning.
  void AllPromises() { allPromises_ = true; }
  // While set, the same for the checks evaluated meanwhile, each named with
  // `why` after it. Null ends it.
  void Promises(const char* why) {
    std::lock_guard<std::mutex> lock(mutex_);
    promises_ = why;
  }

  LogVerdicts verdicts{*this};
  // Every call the group makes into the module: watched, judged, its
  // verdicts in this log (host/judged_call.h).
  JudgedCalls calls{verdicts};

 private:
  struct Entry {
    long evaluations = 0;
    long failures = 0;
  };
  std::string Named(const std::string& name) const {
    return promises_ && !allPromises_ ? name + " (" + promises_ + ")" : name;
  }
  template <typename Message>
  bool Judge(bool ok, const std::string& name, bool promise, Message&& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[Named(name)];
    ++entry.evaluations;
    if (!ok && entry.failures++ == 0) {
      if constexpr (std::is_invocable_v<Message>) {
        Fail(Named(name), message(), promise);
      } else {
        Fail(Named(name), std::string(message), promise);
      }
    }
    return ok;
  }
  void Fail(const std::string& name, const std::string& message, bool promise);
  void WritePassed();
  std::mutex mutex_;  // the watchdog's thread writes the results of a hanging group
  std::FILE* results_;
  std::map<std::string, Entry> entries_;
  std::set<std::string> noted_;
  bool allPromises_ = false;
  const char* promises_ = nullptr;
};

// A group's random numbers: the run's seed and the group's name fix them.
class GroupRandom {
 public:
  GroupRandom(uint64_t seed, const std::string& group);
  int32_t Between(int32_t low, int32_t high);  // both ends included
  uint32_t Word() { return static_cast<uint32_t>(engine_()); }
  double Unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }
  bool OneIn(int n) { return Between(1, n) == 1; }
  template <typename T, size_t N>
  const T& Pick(const T (&choices)[N]) {
    return choices[Between(0, static_cast<int32_t>(N) - 1)];
  }

 private:
  std::mt19937_64 engine_;
};

using GroupFunction = void (*)(const ValidateOptions&, CheckLog&, GroupRandom&);
struct ValidateGroup {
  const char* name;
  GroupFunction run;
  // A group of several cases runs each in a child of its own, so that a
  // crash in one loses none of the others (options.caseIndex says which).
  int cases = 1;
  // Every check of the group is a promise beyond the interface: its
  // failures, a crash or a hang included, are warnings unless --promises.
  bool promises = false;
  // A failed check or a hang here ends the run (the module is too slow for the rest).
  bool endsRunOnFailure = false;
  // What each case does, for the crash and hang reports.
  const char* const* caseNames = nullptr;
};

// Groups in exports.cpp, slots.cpp, requests.cpp and streams.cpp.
void ValidateExports(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateLoading(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateSlots(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateRequests(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateStreams(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateFloatSettings(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateHeap(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateSubnormalCost(const ValidateOptions&, CheckLog&, GroupRandom&);
// Targeted groups in decisions.cpp and long_stream.cpp.
void ValidateDecisions(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateLocale(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateLongStream(const ValidateOptions&, CheckLog&, GroupRandom&);
// In host.cpp.
void ValidateParameters(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateRecords(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateThreads(const ValidateOptions&, CheckLog&, GroupRandom&);
// In robustness.cpp.
// In address_space.cpp, thread_settings.cpp and realtime.cpp.
void ValidateAddressSpace(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateThreadSettings(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateRealTime(const ValidateOptions&, CheckLog&, GroupRandom&);
void ValidateRobustness(const ValidateOptions&, CheckLog&, GroupRandom&);
constexpr int RobustnessCases = 7;
extern const char* const RobustnessCaseNames[RobustnessCases];

// --- Platform layer (watch.cpp, platform_windows.cpp, platform_posix.cpp) ---

// What the group is doing, for the report if it crashes. Must be a string
// that lives as long as the process (a literal or a static buffer).
void SetAction(const char* action);
// Every call into the module (a slot, an export, loading or unloading) runs
// between these two: they name the call, with its number in the group and
// the block length of a Process, for a crash or hang report, and arm the
// group's watchdog. `action` lives as long as the process.
void BeginCall(const char* action, int32_t blockLength = -1);
void EndCall();
struct WatchedCall {
  explicit WatchedCall(const char* action, int32_t blockLength = -1) {
    BeginCall(action, blockLength);
  }
  ~WatchedCall() { EndCall(); }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
};
// While a group runs several threads at once (the stretch named with
// SetAction): each call of each thread (numbered 1 to 4), with its number
// among the thread's calls, for a crash or hang report; each watched on its
// own, with the same limit as every other call. Thread 0 is the group's own
// thread running alone: BeginCall and EndCall. EndThreads forgets them all
// once the threads have ended, and ends the stretch.
void BeginThreadCall(int thread, const char* action, long call, int32_t blockLength = -1);
void EndThreadCall(int thread);
void EndThreads();
// Starts the group's watchdog: a call that has not returned after
// CallLimitSeconds ends the group with the results so far and a HANG line.
void StartWatchdog(CheckLog& log, double limitSeconds);
double CallLimitSeconds(int strictness);

// Host memory for one record, array or buffer that the next call receives:
// `bytes` that end against an inaccessible page. SealRecords makes every
// one handed out since the last seal inaccessible, so that a module using a
// pointer it kept faults at once, and a crash report names the record, the
// call that received it and its number in the group.
void* HostRecord(size_t bytes, const char* what);
void SealRecords(const char* receivedBy);
void ReleaseSealedRecords();
// Turns a crash (access violation, illegal instruction, abort) into a line of
// the results file followed by exit, instead of a debugger or a core dump.
void InstallCrashReport(std::FILE* results);
// Held for the life of each thread, other than the group's own, that calls
// into the module: makes its crashes reported as the group thread's are (a
// stack overflow by name: natively a signal stack of its own, under Windows
// room on its stack for the exception's dispatch).
class ModuleThread {
 public:
  ModuleThread();
  ~ModuleThread();
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;

 private:
  void* stack_ = nullptr;
};

// Counts heap allocations made by the module under test (and what it loads)
// between Start and Stop. On Windows by patching the import tables of every
// loaded DLL outside the system folder; natively through the sanitizer's
// allocation hooks. Supported() is false where neither works.
namespace ModuleAllocations {
bool Install();
bool Supported();
void Start();
long Stop();
// The allocator entry point of the first allocation counted, where known.
const char* FirstCounted();
// Makes the module's allocations fail from the `first`th on (0: all of
// them), where the platform allows it (the patched import tables).
bool CanFail();
void FailFrom(long first);
void StopFailing();
}  // namespace ModuleAllocations

// Bytes of heap in use in the process; -1 where this cannot be measured.
long long HeapBytesInUse();

// The path of the running program, for starting the groups.
std::string SelfPath();
// Runs this program with `arguments` (each passed as one argument); returns
// its exit status, or a description of how it ended in `ending` (signal,
// exception code, timeout). `timeoutSeconds` ends a child that hangs. A
// child also ends when this process ends, however it ends (killed by a test
// runner's timeout, say), so that no group of a run that is over goes on
// loading the machine: under Windows the children are in a job that ends
// with this process; natively each child calls EndWithParent first.
int RunChild(const std::vector<std::string>& arguments, int timeoutSeconds, std::string* ending);
void EndWithParent();
// A file name for this run alone: the system gives a process's number to a
// later one, whose files must not be an earlier run's (a group of a killed
// run may still be writing its results).
std::string TemporaryPath(const std::string& stem);

}  // namespace vadhost

// --- Calling the module (exports.cpp) ---
namespace vadhost {

// Random words, as many as `slot` takes: for slots whose words carry no
// pointer the module uses.
inline ArgumentWords RandomWords(GroupRandom& random, int slot, uint32_t (&words)[11]) {
  for (uint32_t& each : words) each = random.Word();
  return ArgumentWords(words, ExpectedArgumentWords[slot]);
}
// Loads the module as a watched call; a failed check when it cannot.
std::unique_ptr<Module> OpenChecked(const ValidateOptions& options, CheckLog& log);
// A host that answers like RecordingHost (block length 512, 16-bit samples)
// but keeps nothing, so that the heap measured is the module's alone.
int32_t VAD_STDCALL QuietHost(vad::VelmEffect*, int32_t code, int32_t, void* pointer);
// LoadEffect through `host`, and Forget plus UnLoadEffect, as watched calls.
vad::VelmEffect* Create(RecordingHost& host, const Module& module);
void Destroy(RecordingHost& host, const Module& module, vad::VelmEffect* effect);

}  // namespace vadhost
