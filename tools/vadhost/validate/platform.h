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
// "slot 3 (Process), call 57 of the group, block of 512 samples"
std::string CallText();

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
