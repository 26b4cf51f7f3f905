// `vadhost validate`, the platform layer's common part: the call in
// progress for crash and hang reports, the watchdog, and the host records
// sealed after the call that received them.
#include <cstdio>
#include <string>

#include "host/watchdog.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/platform.h"

namespace vadhost {

namespace platform {

const char* volatile currentAction = "starting";
std::FILE* crashResults = nullptr;
volatile long currentCall = 0, callsSoFar = 0;
volatile int32_t currentBlock = -1;

std::string CallText() {
  std::string text = const_cast<const char*>(currentAction);
  if (currentCall > 0) text += ", call " + std::to_string(currentCall) + " of the group";
  if (currentBlock >= 0 || currentBlock < -1)
    text +=
        ", block of " + std::to_string(currentBlock) + (currentBlock == 1 ? " sample" : " samples");
  return text;
}

}  // namespace platform

using namespace platform;

namespace {

Watchdog* watchdog = nullptr;
CheckLog* watchedLog = nullptr;

void ReportHang(void*) {
  if (watchedLog) watchedLog->Hang(CallText());
  EndProcess(4);
}

}  // namespace

void SetAction(const char* action) { currentAction = action; }

void BeginCall(const char* action, int32_t blockLength) {
  currentAction = action;
  currentBlock = blockLength;
  currentCall = ++callsSoFar;
  if (watchdog) watchdog->Arm();
}

void EndCall() {
  if (watchdog) watchdog->Disarm();
  currentAction = "between calls";
  currentCall = 0;
  currentBlock = -1;
}

void StartWatchdog(CheckLog& log, double limitSeconds) {
  watchedLog = &log;
  static Watchdog dog(limitSeconds, ReportHang, nullptr);
  watchdog = &dog;
}

// A few seconds, whatever a conforming call needs many times over; only
// mildly more at higher strictness, so that a module hanging in every group
// is still judged within two minutes.
double CallLimitSeconds(int strictness) { return 2.5 + 0.25 * strictness; }

namespace {

// Host records handed out, newest last; a ring, so that a long group keeps
// the latest ones sealed and gives the oldest back.
Record records[512];
size_t nextRecord = 0, firstUnsealed = 0;

}  // namespace

const Record* platform::SealedRecordAt(uintptr_t address) {
  for (const Record& record : records) {
    const auto begin = reinterpret_cast<uintptr_t>(record.region);
    if (record.receivedBy && address >= begin && address < begin + record.size) return &record;
  }
  return nullptr;
}

void* HostRecord(size_t bytes, const char* what) {
  Record& record = records[nextRecord % 512];
  if (record.region) UnmapPages(record.region, record.size);
  record = Record();
  const size_t pages = (bytes + PageSize - 1) / PageSize + 1;
  record.size = pages * PageSize;
  record.region = static_cast<uint8_t*>(MapPages(record.size));
  record.what = what;
  ++nextRecord;
  return record.region + record.size - PageSize - bytes;
}

void SealRecords(const char* receivedBy) {
  for (; firstUnsealed < nextRecord; ++firstUnsealed) {
    Record& record = records[firstUnsealed % 512];
    SealPages(record.region, record.size);
    record.receivedBy = receivedBy;
    record.call = callsSoFar;
  }
}

void ReleaseSealedRecords() {
  for (Record& record : records) {
    if (record.region) UnmapPages(record.region, record.size);
    record = Record();
  }
  nextRecord = firstUnsealed = 0;
}

}  // namespace vadhost
