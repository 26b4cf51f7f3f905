// `vadhost validate`, inside one group: the check log, the log as the
// judged-call layer's verdicts, and the group's seeded numbers.
#include <cstdio>
#include <mutex>
#include <string>

#include "tools/vadhost/validate/checks.h"

namespace vadhost {

namespace {

// Writes a group's check results as text lines and derives its random numbers from the run's seed
// and the group's name. Evaluations, including the verdicts forwarded by LogVerdicts, are tallied
// per name; a first failure is written at once, while passes wait for Finish or Hang. One mutex
// guards the tallies and the output, because the watchdog's thread may write too.
uint64_t Mix(uint64_t value) {  // splitmix64: spreads seed and group name over the state
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

}  // namespace

void CheckLog::Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(results_, "NOTE %s\n", text.c_str());
  std::fflush(results_);
}

// The lock ends before Note is called, since Note takes the same non-recursive mutex and would
// deadlock. When threads race on one key, only one insert reports it as new.
void CheckLog::NoteOnce(const std::string& key, const std::string& text) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = noted_.insert(key).second;
  }
  if (first) Note(text);
}

// Takes no lock: Judge already holds mutex_ and calls this only for a name's first failure.
void CheckLog::Fail(const std::string& name, const std::string& message, bool promise) {
  std::fprintf(results_, "%s %s: %s\n", promise || allPromises_ || promises_ ? "WARN" : "FAIL",
               name.c_str(), message.c_str());
  std::fflush(results_);
}

// The caller must hold mutex_ and flush afterwards. A failed name gets its totals here, such as
// "failed 3 of 10 evaluations".
void CheckLog::WritePassed() {
  for (const auto& [name, entry] : entries_) {
    if (entry.failures == 0) {
      std::fprintf(results_, "PASS %s (%ld evaluations)\n", name.c_str(), entry.evaluations);
    } else {
      std::fprintf(results_, "NOTE %s failed %ld of %ld evaluations\n", name.c_str(),
                   entry.failures, entry.evaluations);
    }
  }
}

void CheckLog::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  WritePassed();
  std::fprintf(results_, "DONE\n");
  std::fflush(results_);
}

void CheckLog::Hang(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  WritePassed();
  std::fprintf(results_, "HANG %s\n", call.c_str());
  std::fflush(results_);
}

// Looks up the name as recorded, including any suffix added by Promises; a name never evaluated
// gives false.
bool CheckLog::Failed(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = entries_.find(name);
  return entry != entries_.end() && entry->second.failures > 0;
}

GroupRandom::GroupRandom(uint64_t seed, const std::string& group) {
  uint64_t state = Mix(seed);
  // Chaining makes character order count, so "ab" and "ba" differ. The unsigned cast keeps bytes
  // above 127 independent of char's signedness.
  for (char c : group) state = Mix(state ^ static_cast<uint8_t>(c));
  engine_.seed(state);
}

// Requires low <= high.
int32_t GroupRandom::Between(int32_t low, int32_t high) {
  return std::uniform_int_distribution<int32_t>(low, high)(engine_);
}

void LogVerdicts::Passed(const char* check) { log_.Expect(true, check, ""); }
void LogVerdicts::Failed(const char* check, const std::string& detail) {
  log_.Expect(false, check, detail);
}
void LogVerdicts::FailedPromise(const char* check, const std::string& detail) {
  log_.Promise(false, check, detail);
}
void LogVerdicts::Note(const std::string& key, const std::string& text) {
  log_.NoteOnce(key, text);
}
void LogVerdicts::BeginCall(const char* label, int32_t blockLength) {
  // Without the qualifier, the name would resolve to this member and recurse.
  vadhost::BeginCall(label, blockLength);
}
void LogVerdicts::EndCall() { vadhost::EndCall(); }
bool LogVerdicts::CountsAllocations() { return ModuleAllocations::Supported(); }
void LogVerdicts::StartCounting() { ModuleAllocations::Start(); }
long LogVerdicts::StopCounting() { return ModuleAllocations::Stop(); }
std::string LogVerdicts::FirstCounted() { return ModuleAllocations::FirstCounted(); }
void LogVerdicts::BeyondTheLetter(bool on) {
  log_.Promises(on ? "after a word matching several patterns, read as the first" : nullptr);
}

}  // namespace vadhost
