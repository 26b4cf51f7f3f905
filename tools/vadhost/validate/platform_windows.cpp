// `vadhost validate`, the platform layer under Windows: starting a group as
// a child process, turning an exception into a report line, counting (and
// failing) the module's allocations through patched import tables, and the
// heap in use.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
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

namespace {

LONG WINAPI ReportException(EXCEPTION_POINTERS* exception) {
  if (crashResults) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    std::fprintf(crashResults, "CRASH exception 0x%08lX at %p during %s",
                 static_cast<unsigned long>(record.ExceptionCode), record.ExceptionAddress,
                 CallText().c_str());
    const Record* sealed = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION
                               ? SealedRecordAt(record.ExceptionInformation[1])
                               : nullptr;
    if (sealed) {
      std::fprintf(crashResults,
                   ": it touched the %s that %s received in call %ld of the group, after that "
                   "call had returned",
                   sealed->what, sealed->receivedBy, sealed->call);
    }
    std::fprintf(crashResults, "\n");
    std::fflush(crashResults);
  }
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

void ReportAbort(int) {
  if (crashResults) {
    std::fprintf(crashResults, "CRASH abort during %s\n", CallText().c_str());
    std::fflush(crashResults);
  }
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

void InstallCrashReport(std::FILE* results) {
  crashResults = results;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportException);
  std::signal(SIGABRT, ReportAbort);
}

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
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, folder);
  return std::string(folder, length) + "vadhost-" + std::to_string(GetCurrentProcessId()) + "-" +
         stem;
}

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
  if (status >= 0xC0000000u) {
    char text[64];
    std::snprintf(text, sizeof text, "ended with exception 0x%08lX",
                  static_cast<unsigned long>(status));
    *ending = text;
    return -1;
  }
  *ending = "exited with status " + std::to_string(status);
  return static_cast<int>(status);
}

}  // namespace vadhost
