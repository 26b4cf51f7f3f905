// `vadhost validate`, the platform layer's own state, shared by its common
// part (watch.cpp) and its Windows and native parts: the call in progress,
// for crash and hang reports, and the sealed host records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vadhost::platform {

// What the group is doing; the call in progress: its number in the group (0
// between calls) and the block length of a Process (-1 for other calls).
extern const char* volatile currentAction;
extern volatile long currentCall, callsSoFar;
extern volatile int32_t currentBlock;
// The group's results file, for the crash report.
extern std::FILE* crashResults;
// What the calls are numbered in: "the group", or "the case" in a group of cases.
extern const char* callsCountedIn;
// "slot 3 (Process), call 57 of the group, block of 512 samples"
std::string CallText();

// The call in progress on each of the threads that a group runs at once
// (numbered from 1, each its own lane of the watchdog); `id` is the
// system's number of the thread, 0 when the slot is free.
struct ThreadCall {
  volatile unsigned long id;
  const char* volatile action;
  volatile long call;
  volatile int32_t block;
};
constexpr int MaxThreads = 4;
extern ThreadCall threadCalls[MaxThreads + 1];
// The system's number of the calling thread.
unsigned long ThisThread();

// A line of a crash report, built without allocating: the report may run
// while the module has the heap locked or broken, or with no stack to spare.
class ReportLine {
 public:
  ReportLine& operator<<(const char* text);
  ReportLine& operator<<(long number);
  ReportLine& Hex(uintptr_t number, int digits);
  // The call in progress, as CallText() gives it.
  ReportLine& Call(const char* action, long call, int32_t block);
  // Then, when threads run at once, each thread's call in progress, the one
  // with system number `faulting` marked as the one that crashed.
  ReportLine& Threads(unsigned long faulting);
  // One thread's call in progress: "; thread 2<mark>: slot 3 (Process),
  // call 12 of the thread, ...".
  ReportLine& Thread(long thread, const char* mark);
  const char* text() const { return text_; }
  size_t size() const { return length_; }

 private:
  char text_[1024] = {};
  size_t length_ = 0;
};

// One host record, in a region of its own that ends with an inaccessible page.
struct Record {
  uint8_t* region = nullptr;
  size_t size = 0;  // the region, with the inaccessible page after the record
  const char* what = nullptr;
  const char* receivedBy = nullptr;
  long call = 0;
};
// The record whose region holds `address`, sealed; null if none.
const Record* SealedRecordAt(uintptr_t address);

constexpr size_t PageSize = 4096;
// Pages for a record (the last one inaccessible), sealing them all, giving them back.
void* MapPages(size_t bytes);
void SealPages(void* region, size_t bytes);
void UnmapPages(void* region, size_t bytes);
// Ends the group's process at once, with `status`.
void EndProcess(int status);

}  // namespace vadhost::platform
