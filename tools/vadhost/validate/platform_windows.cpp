// `vadhost validate`, the platform layer under Windows: starting a group as
// a child process, turning an exception into a report line, counting (and
// failing) the module's allocations through patched import tables, and the
// heap in use.
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.

#include <tlhelp32.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Import-table patching: each allocation entry of a patched DLL goes through
// a counting wrapper that calls the function the entry held before.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// From the `failFrom`th allocation on (counting from 0), allocations fail.
std::atomic<long> failFrom{-1}, attempts{0};
void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
bool Fails() {
  const long from = failFrom.load(std::memory_order_relaxed);
  return from >= 0 && attempts.fetch_add(1) >= from;
}

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
HeapAllocFn realHeapAlloc;
HeapReAllocFn realHeapReAlloc;
void* __cdecl CountingMalloc(size_t size) { return Count(), Fails() ? nullptr : realMalloc(size); }
void* __cdecl CountingCalloc(size_t count, size_t size) {
  return Count(), Fails() ? nullptr : realCalloc(count, size);
}
void* __cdecl CountingRealloc(void* memory, size_t size) {
  return Count(), Fails() ? nullptr : realRealloc(memory, size);
}
LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  return Count(), Fails() ? nullptr : realHeapAlloc(heap, flags, size);
}
LPVOID WINAPI CountingHeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T size) {
  return Count(), Fails() ? nullptr : realHeapReAlloc(heap, flags, memory, size);
}

struct Hook {
  const char* name;
  void** real;
  void* wrapper;
};
const Hook Hooks[] = {
    {"malloc", reinterpret_cast<void**>(&realMalloc), reinterpret_cast<void*>(&CountingMalloc)},
    {"calloc", reinterpret_cast<void**>(&realCalloc), reinterpret_cast<void*>(&CountingCalloc)},
    {"realloc", reinterpret_cast<void**>(&realRealloc), reinterpret_cast<void*>(&CountingRealloc)},
    {"HeapAlloc", reinterpret_cast<void**>(&realHeapAlloc),
     reinterpret_cast<void*>(&CountingHeapAlloc)},
    {"HeapReAlloc", reinterpret_cast<void**>(&realHeapReAlloc),
     reinterpret_cast<void*>(&CountingHeapReAlloc)},
};

int PatchImports(HMODULE module) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!directory.VirtualAddress) return 0;
  int patched = 0;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name; ++import) {
    if (!import->OriginalFirstThunk) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->OriginalFirstThunk);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++entries) {
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const char* name =
          reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      for (const Hook& hook : Hooks) {
        if (std::strcmp(name, hook.name) != 0) continue;
        void** entry = reinterpret_cast<void**>(&entries->u1.Function);
        if (*entry == hook.wrapper) continue;
        if (!*hook.real) *hook.real = *entry;
        DWORD old;
        VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old);
        *entry = hook.wrapper;
        VirtualProtect(entry, sizeof *entry, old, &old);
        ++patched;
      }
    }
  }
  return patched;
}

bool installed = false;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         _strnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

void InstallCrashReport(std::FILE* results) {
  crashResults = results;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportException);
  std::signal(SIGABRT, ReportAbort);
}

bool ModuleAllocations::Install() {
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string system(windows, length);
  HMODULE self = GetModuleHandleA(nullptr);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
    if (entry.hModule == self || StartsWithNoCase(entry.szExePath, system)) continue;
    if (PatchImports(entry.hModule) > 0) installed = true;
  }
  CloseHandle(snapshot);
  return installed;
}
bool ModuleAllocations::Supported() { return installed; }
void ModuleAllocations::Start() {
  allocations = 0;
  counting = true;
}
long ModuleAllocations::Stop() {
  counting = false;
  return allocations.load();
}
bool ModuleAllocations::CanFail() { return installed; }
void ModuleAllocations::FailFrom(long first) {
  attempts = 0;
  failFrom = first;
}
void ModuleAllocations::StopFailing() { failFrom = -1; }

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
