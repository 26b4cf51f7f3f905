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
const char* callsCountedIn = "the group";

ReportLine& ReportLine::operator<<(const char* text) {
  while (*text && length_ + 1 < sizeof text_) text_[length_++] = *text++;
  return *this;
}

ReportLine& ReportLine::operator<<(long number) {
  char digits[24];
  int at = sizeof digits;
  digits[--at] = '\0';
  unsigned long magnitude = number < 0 ? 0ul - static_cast<unsigned long>(number) : number;
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude && at > 1);
  if (number < 0) digits[--at] = '-';
  return *this << (digits + at);
}

ReportLine& ReportLine::Hex(uintptr_t number, int digits) {
  char text[2 + 2 * sizeof number + 1] = "0x";
  for (int i = 0; i < digits; ++i)
    text[2 + i] = "0123456789ABCDEF"[(number >> (4 * (digits - 1 - i))) & 0xF];
  text[2 + digits] = '\0';
  return *this << text;
}

ReportLine& ReportLine::Call(const char* action, long call, int32_t block) {
  *this << action;
  if (call > 0) *this << ", call " << call << " of " << callsCountedIn;
  if (block != -1)
    *this << ", block of " << static_cast<long>(block) << (block == 1 ? " sample" : " samples");
  return *this;
}

ThreadCall threadCalls[MaxThreads + 1];

ReportLine& ReportLine::Thread(long thread, const char* mark) {
  const ThreadCall& each = threadCalls[thread];
  *this << "; thread " << thread << mark << ": ";
  if (!each.action) return *this << "between calls";
  *this << each.action << ", call " << each.call << " of the thread";
  if (each.block != -1)
    *this << ", block of " << static_cast<long>(each.block)
          << (each.block == 1 ? " sample" : " samples");
  return *this;
}

ReportLine& ReportLine::Threads(unsigned long faulting) {
  for (long thread = 1; thread <= MaxThreads; ++thread) {
    const ThreadCall& each = threadCalls[thread];
    if (each.id) Thread(thread, each.id == faulting ? " (which crashed)" : "");
  }
  return *this;
}

std::string CallText() {
  ReportLine line;
  line.Call(currentAction, currentCall, currentBlock).Threads(0);
  return line.text();
}

}  // namespace platform

using namespace platform;

namespace {

static_assert(MaxThreads < ArmedCalls::Lanes, "a lane of the watchdog for every thread");
Watchdog* watchdog = nullptr;
CheckLog* watchedLog = nullptr;

// On the watchdog's thread: the call of `lane` has not returned (0 the
// group's own calls, from 1 the threads that run at once).
void ReportHang(void*, int lane) {
  if (!watchedLog) EndProcess(4);
  if (lane == 0) {
    watchedLog->Hang(CallText());
  } else {
    ReportLine line;
    line << currentAction;
    watchedLog->Hang(line.Thread(lane, "").text());
  }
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

void BeginThreadCall(int thread, const char* action, long call, int32_t blockLength) {
  if (thread == 0) return BeginCall(action, blockLength);
  ThreadCall& slot = threadCalls[thread];
  slot.block = blockLength;
  slot.call = call;
  slot.action = action;
  slot.id = ThisThread();
  if (watchdog) watchdog->Arm(thread);
}

void EndThreadCall(int thread) {
  if (thread == 0) return EndCall();
  if (watchdog) watchdog->Disarm(thread);
  threadCalls[thread].action = nullptr;
}

void EndThreads() {
  for (ThreadCall& each : threadCalls) each = ThreadCall{};
  currentAction = "between calls";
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
