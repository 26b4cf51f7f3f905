// `vadhost validate`, the platform layer under Windows: starting a group as
// a child process, turning an exception into a report line, counting (and
// failing) the module's allocations through patched import tables, and the
// heap in use.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/allocator_hooks.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/platform.h"

namespace vadhost {

using namespace platform;

void* platform::MapPages(size_t bytes) {
  void* region = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old;
  VirtualProtect(static_cast<uint8_t*>(region) + bytes - PageSize, PageSize, PAGE_NOACCESS, &old);
  return region;
}
void platform::SealPages(void* region, size_t bytes) {
  DWORD old;
  VirtualProtect(region, bytes, PAGE_NOACCESS, &old);
}
void platform::UnmapPages(void* region, size_t) { VirtualFree(region, 0, MEM_RELEASE); }
void platform::EndProcess(int status) { TerminateProcess(GetCurrentProcess(), status); }
unsigned long platform::ThisThread() { return GetCurrentThreadId(); }

namespace {

// The exceptions a module can raise, by their codes.
const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer divide by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case 0xE06D7363: return "C++ exception";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_SINGLE_STEP: return "single step";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "datatype misalignment";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_GUARD_PAGE: return "guard page";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "floating-point denormal operand";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point divide by zero";
    case EXCEPTION_FLT_INEXACT_RESULT: return "floating-point inexact result";
    case EXCEPTION_FLT_INVALID_OPERATION: return "floating-point invalid operation";
    case EXCEPTION_FLT_OVERFLOW: return "floating-point overflow";
    case EXCEPTION_FLT_STACK_CHECK: return "floating-point stack check";
    case EXCEPTION_FLT_UNDERFLOW: return "floating-point underflow";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "noncontinuable exception";
    case EXCEPTION_INVALID_DISPOSITION: return "invalid disposition";
    case 0xC0000374: return "heap corruption";
    case 0xC0000409: return "stack buffer overrun";
    case 0x40000015: return "fatal application exit";
    default: return nullptr;
  }
}

ReportLine& Exception(ReportLine& line, DWORD code) {
  line << "exception ";
  line.Hex(code, 8);
  if (const char* name = ExceptionName(code)) line << " (" << name << ")";
  return line;
}

void WriteLine(const ReportLine& line) {
  if (!crashResults) return;
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(crashResults)));
  DWORD written;
  WriteFile(file, line.text(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// What the faulting thread leaves for the reporter. That thread may have no
// stack left (a stack overflow leaves a page or two) or a locked heap, so it
// only copies a few words and wakes the reporter, a thread of its own that
// writes the line and ends the process.
struct Crash {
  DWORD code;
  void* address;
  ULONG_PTR accessed;  // for an access violation
  const char* action;
  long call;
  int32_t block;
  unsigned long thread;
};
Crash crash;
volatile LONG crashed = 0;
HANDLE crashEvent;

DWORD WINAPI ReportCrash(void* ready) {
  SetEvent(ready);
  WaitForSingleObject(crashEvent, INFINITE);
  ReportLine line;
  Exception(line << "CRASH ", crash.code) << " at ";
  line.Hex(reinterpret_cast<uintptr_t>(crash.address), 8) << " during ";
  line.Call(crash.action, crash.call, crash.block).Threads(crash.thread);
  const Record* sealed =
      crash.code == EXCEPTION_ACCESS_VIOLATION ? SealedRecordAt(crash.accessed) : nullptr;
  if (sealed) {
    line << ": it touched the " << sealed->what << " that " << sealed->receivedBy
         << " received in call " << sealed->call << " of " << callsCountedIn
         << ", after that call had returned";
  }
  WriteLine(line << "\n");
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

LONG WINAPI ReportException(EXCEPTION_POINTERS* exception) {
  if (InterlockedExchange(&crashed, 1) == 0) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    crash.code = record.ExceptionCode;
    crash.address = record.ExceptionAddress;
    crash.accessed = record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0;
    crash.action = currentAction;
    crash.call = currentCall;
    crash.block = currentBlock;
    crash.thread = GetCurrentThreadId();
    SetEvent(crashEvent);
  }
  for (;;) Sleep(INFINITE);  // the reporter ends the process
}

void ReportAbort(int) {
  ReportLine line;
  line << "CRASH abort during ";
  WriteLine(line.Call(currentAction, currentCall, currentBlock) << "\n");
  TerminateProcess(GetCurrentProcess(), 3);
}

// A C++ exception of the host's own runtime that nothing caught.
void ReportTerminate() {
  ReportLine line;
  line << "CRASH C++ exception (uncaught) during ";
  WriteLine(line.Call(currentAction, currentCall, currentBlock) << "\n");
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

void InstallCrashReport(std::FILE* results) {
  crashResults = results;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  crashEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Started before the group, so that what its start takes from the heap is
  // taken before any group measures the heap.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 64 * 1024, ReportCrash, ready, 0, nullptr));
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  const ModuleThread prepared;  // this thread too: room for a stack overflow's dispatch
  SetUnhandledExceptionFilter(ReportException);
  std::signal(SIGABRT, ReportAbort);
  std::set_terminate(ReportTerminate);
}

ModuleThread::ModuleThread() {
  // Room for the exception's dispatch when this thread's stack overflows.
  ULONG guarantee = 32 * 1024;
  SetThreadStackGuarantee(&guarantee);
}
ModuleThread::~ModuleThread() = default;

bool ModuleAllocations::Install() { return AllocatorHooks::Install(); }
bool ModuleAllocations::Supported() { return AllocatorHooks::Installed(); }
void ModuleAllocations::Start() { AllocatorHooks::Start(); }
long ModuleAllocations::Stop() { return AllocatorHooks::Stop(); }
const char* ModuleAllocations::FirstCounted() { return AllocatorHooks::FirstCounted(); }
bool ModuleAllocations::CanFail() { return AllocatorHooks::Installed(); }
void ModuleAllocations::FailFrom(long first) { AllocatorHooks::FailFrom(first); }
void ModuleAllocations::StopFailing() { AllocatorHooks::StopFailing(); }

long long HeapBytesInUse() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  if (count == 0 || count > 256) return -1;
  long long total = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = nullptr;
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

std::string SelfPath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

std::string TemporaryPath(const std::string& stem) {
  // The process's number and the moment it first asked.
  static const std::string run = [] {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    char text[48];
    std::snprintf(text, sizeof text, "%lu-%08lx%08lx", GetCurrentProcessId(), now.dwHighDateTime,
                  now.dwLowDateTime);
    return std::string(text);
  }();
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, folder);
  return std::string(folder, length) + "vadhost-" + run + "-" + stem;
}

// The parent's job ends its children.
void EndWithParent() {}

namespace {

// The job every child runs in, ended with this process; null where the
// system refuses one.
HANDLE ChildrenJob() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (made &&
        !SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      made = nullptr;
    }
    return made;
  }();
  return job;
}

}  // namespace

int RunChild(const std::vector<std::string>& arguments, int timeoutSeconds, std::string* ending) {
  // Quoting for the C runtime's command-line parser: quotes around each
  // argument, backslashes doubled before a quote.
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += '"';
    size_t slashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++slashes;
      } else {
        if (c == '"') line.append(slashes + 1, '\\');
        slashes = 0;
      }
      line += c;
    }
    line.append(slashes, '\\');
    line += '"';
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  if (!CreateProcessA(arguments[0].c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    *ending = "could not be started (Windows error " + std::to_string(GetLastError()) + ")";
    return -1;
  }
  if (HANDLE job = ChildrenJob()) AssignProcessToJobObject(job, process.hProcess);
  CloseHandle(process.hThread);
  DWORD status = 0;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) ==
      WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 4);
    WaitForSingleObject(process.hProcess, INFINITE);
    *ending = "did not finish within " + std::to_string(timeoutSeconds) + " s";
    CloseHandle(process.hProcess);
    return -1;
  }
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  if (status >= 0xC0000000u || status == 0xE06D7363u || status == 0x80000003u) {
    ReportLine line;
    *ending = std::string("ended with ") + Exception(line, status).text();
    return -1;
  }
  *ending = "exited with status " + std::to_string(status);
  return static_cast<int>(status);
}

}  // namespace vadhost
