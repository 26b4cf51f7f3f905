// `vadhost validate`: what differs between Windows and the native build —
// starting a group as a child process, turning a crash into a report line,
// counting the module's allocations and measuring the heap.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/allocation_counter.h"
#include "host/watchdog.h"
#include "tools/vadhost/validate/checks.h"

#ifdef _WIN32
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.

#include <tlhelp32.h>

#include <csignal>
#else
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <ctime>
// Keeps a running note of which module call is in progress, so that a crash handler or the
// watchdog can name it before ending the process. BeginCall and EndCall bracket a call and arm and
// disarm the watchdog once StartWatchdog has set it. HostRecord lends memory out of a ring,
// SealRecords later makes it inaccessible, and a fault inside a sealed region is traced back to
// the call that received it. On the parent's side, RunChild starts a process, waits with a time
// limit and turns its end into a status and a phrase. The two platform branches supply the page,
// process, allocation and heap functions that the common part relies on.
extern char** environ;
// Weak, so its address is null when no sanitizer runtime is linked in; HeapBytesInUse tests that
// before calling it.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#endif

namespace vadhost {
namespace {

// Only the pointer is kept, so a caller's text must stay valid until another action replaces it.
// Volatile, because signal handlers read it in the middle of other code.
const char* volatile currentAction = "starting";
std::FILE* crashResults = nullptr;
// The call in progress: its number in the group (0 between calls) and the
// block length of a Process (-1 for other calls).
volatile long currentCall = 0, callsSoFar = 0;
// The value -1 doubles as "no block", so a Process given a length of -1 is reported without one;
// other negative lengths, such as -5, do appear in the report.
volatile int32_t currentBlock = -1;
Watchdog* watchdog = nullptr;
CheckLog* watchedLog = nullptr;

// "slot 3 (Process), call 57 of the group, block of 512 samples"
std::string CallText() {
  std::string text = const_cast<const char*>(currentAction);
  if (currentCall > 0) text += ", call " + std::to_string(currentCall) + " of the group";
  if (currentBlock >= 0 || currentBlock < -1)
    text +=
        ", block of " + std::to_string(currentBlock) + (currentBlock == 1 ? " sample" : " samples");
  return text;
}

// Ends the process without exit handlers or a flush of stdio, so whatever must survive has to be
// written out first. Declared here because each platform defines its own further down.
void EndProcess(int status);

// Runs when a call outlasts the watchdog's limit. The log line comes first, as nothing runs after
// EndProcess; status 4 tells a hang from a crash, which ends with 3.
void ReportHang(void*) {
  if (watchedLog) watchedLog->Hang(CallText());
  EndProcess(4);
}

}  // namespace

void SetAction(const char* action) { currentAction = action; }

// The action, block and number are set before the watchdog is armed, so that a hang report
// describes this call and not the one before. Numbers start at 1, which leaves 0 free to mean
// "between calls".
void BeginCall(const char* action, int32_t blockLength) {
  currentAction = action;
  currentBlock = blockLength;
  currentCall = ++callsSoFar;
  if (watchdog) watchdog->Arm();
}

// Disarms before clearing the state, the reverse of BeginCall, so that the watchdog is not still
// armed while the description is taken away. callsSoFar keeps its value for SealRecords and the
// next call.
void EndCall() {
  if (watchdog) watchdog->Disarm();
  currentAction = "between calls";
  currentCall = 0;
  currentBlock = -1;
}

// The watchdog is built on the first call only: a later call redirects hang reports to its own
// log, but the first time limit stays in force.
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

// Each platform defines these three below. They take the size of the whole region, which includes
// the inaccessible last page.
void* MapPages(size_t bytes);
void SealPages(void* region, size_t bytes);
void UnmapPages(void* region, size_t bytes);
constexpr size_t PageSize = 4096;

// Host records handed out, newest last; a ring, so that a long group keeps
// the latest ones sealed and gives the oldest back.
struct Record {
  uint8_t* region = nullptr;
  size_t size = 0;  // the region, with the inaccessible page after the record
  const char* what = nullptr;
  const char* receivedBy = nullptr;
  long call = 0;
};
// The counters below only grow until ReleaseSealedRecords resets them, and the slot is the counter
// modulo 512: the 513th record, with nextRecord at 512, lands in slot 0 and evicts the first.
Record records[512];
size_t nextRecord = 0, firstUnsealed = 0;

// The record whose region holds `address`, sealed; null if none.
const Record* SealedRecordAt(uintptr_t address) {
  // receivedBy is set only by SealRecords, so testing it skips both empty slots and records still
  // in use. The range includes the inaccessible last page, so running past the end of a sealed
  // record is traced to it as well.
  for (const Record& record : records) {
    const auto begin = reinterpret_cast<uintptr_t>(record.region);
    if (record.receivedBy && address >= begin && address < begin + record.size) return &record;
  }
  return nullptr;
}

}  // namespace

// Places the record so that its last byte touches the inaccessible page, and a read or write just
// past the end faults at once. For 100 bytes, pages is 1 + 1 = 2 and size 8192, and the result is
// region + 3996, with the inaccessible page starting at 4096. The start is therefore only as
// aligned as the size allows: 100 bytes give a multiple of 4.
void* HostRecord(size_t bytes, const char* what) {
  Record& record = records[nextRecord % 512];
  // The slot's previous region is given back before its fields are reset, since they hold the only
  // pointer to it.
  if (record.region) UnmapPages(record.region, record.size);
  record = Record();
  const size_t pages = (bytes + PageSize - 1) / PageSize + 1;
  record.size = pages * PageSize;
  record.region = static_cast<uint8_t*>(MapPages(record.size));
  record.what = what;
  ++nextRecord;
  return record.region + record.size - PageSize - bytes;
}

// Seals what was handed out since the last sealing, so it must run only once the receiving call is
// done with those records. receivedBy is kept as a pointer, like the action's text.
void SealRecords(const char* receivedBy) {
  for (; firstUnsealed < nextRecord; ++firstUnsealed) {
    Record& record = records[firstUnsealed % 512];
    SealPages(record.region, record.size);
    record.receivedBy = receivedBy;
    // Taken from callsSoFar and not currentCall, which EndCall sets to 0; the number is thus still
    // right when sealing follows EndCall.
    record.call = callsSoFar;
  }
}

// Gives back unsealed records as well as sealed ones, so no pointer from HostRecord may be used
// afterwards.
void ReleaseSealedRecords() {
  for (Record& record : records) {
    if (record.region) UnmapPages(record.region, record.size);
    record = Record();
  }
  nextRecord = firstUnsealed = 0;
}

// fnstcw is the form that does not wait, so reading the word does not itself raise a pending
// floating-point exception.
uint16_t X87ControlWord() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}
void SetX87ControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }
uint32_t Mxcsr() {
  uint32_t word;
  __asm__ __volatile__("stmxcsr %0" : "=m"(word));
  return word;
}
// ldmxcsr faults if a reserved bit is set, so pass a value read by Mxcsr, changed only in its
// defined bits.
void SetMxcsr(uint32_t word) { __asm__ __volatile__("ldmxcsr %0" : : "m"(word)); }

#ifdef _WIN32

namespace {

void* MapPages(size_t bytes) {
  void* region = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  // VirtualProtect fails when given no place to store the old protection, so the variable is
  // needed though its value goes unused.
  DWORD old;
  VirtualProtect(static_cast<uint8_t*>(region) + bytes - PageSize, PageSize, PAGE_NOACCESS, &old);
  return region;
}
void SealPages(void* region, size_t bytes) {
  DWORD old;
  VirtualProtect(region, bytes, PAGE_NOACCESS, &old);
}
// MEM_RELEASE demands a size of 0 and the address that VirtualAlloc returned, which is why the
// size is ignored here.
void UnmapPages(void* region, size_t) { VirtualFree(region, 0, MEM_RELEASE); }

LONG WINAPI ReportException(EXCEPTION_POINTERS* exception) {
  if (crashResults) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    std::fprintf(crashResults, "CRASH exception 0x%08lX at %p during %s",
                 static_cast<unsigned long>(record.ExceptionCode), record.ExceptionAddress,
                 CallText().c_str());
    // For an access violation the second information word is the address that was touched, while
    // ExceptionAddress is the instruction that touched it. Other exceptions give no such address,
    // so no record is looked up for them.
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
    // TerminateProcess does not flush stdio, so without this the line would be lost.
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
// Counts only between Start and Stop. Atomic, as the module may allocate on several threads.
std::atomic<long> allocations{0};
// From the `failFrom`th allocation on (counting from 0), allocations fail.
std::atomic<long> failFrom{-1}, attempts{0};
void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
// A negative failFrom means no failures, and attempts then stands still. After FailFrom(2),
// attempts 0 and 1 succeed and those from 2 on fail until StopFailing.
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
// Count runs before Fails, so an allocation that is made to fail is counted too. The other
// wrappers follow the same order.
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

// Ties an imported name to its wrapper and to the variable through which that wrapper reaches the
// real function.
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

// Works on the image as loaded, where the header's offsets are relative to the module's base
// address. Returns how many entries it changed, 0 if there was nothing to patch.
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
    // Without this table the names are gone, because the loader has overwritten the other one with
    // addresses.
    if (!import->OriginalFirstThunk) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->OriginalFirstThunk);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
    // The two tables run in parallel: names still says what was imported, and entries holds the
    // address the loader found for it. A zero ends the list.
    for (; names->u1.AddressOfData; ++names, ++entries) {
      // Imports by ordinal carry no name to compare.
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const char* name =
          reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      for (const Hook& hook : Hooks) {
        if (std::strcmp(name, hook.name) != 0) continue;
        void** entry = reinterpret_cast<void**>(&entries->u1.Function);
        // Already patched by an earlier Install; skipping it keeps the count to new changes.
        if (*entry == hook.wrapper) continue;
        // Must be set before the entry is replaced: from then on the module's calls arrive in the
        // wrapper, which calls through this pointer.
        if (!*hook.real) *hook.real = *entry;
        DWORD old;
        // The import table may be read-only, so it is made writable for this one store and then
        // given its former protection back.
        VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old);
        *entry = hook.wrapper;
        VirtualProtect(entry, sizeof *entry, old, &old);
        ++patched;
      }
    }
  }
  return patched;
}

// Once one entry has been patched this stays true, so a repeated Install that finds nothing new
// still reports success.
bool installed = false;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         _strnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

void EndProcess(int status) { TerminateProcess(GetCurrentProcess(), status); }

}  // namespace

void InstallCrashReport(std::FILE* results) {
  crashResults = results;
  // Keeps Windows from opening error boxes, which would hold the process until someone closed
  // them.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportException);
  std::signal(SIGABRT, ReportAbort);
}

// Patches the modules loaded at this moment, so it has to run after the module under test is
// loaded. The program itself is skipped, to keep the host's own allocations out of the count, and
// so are DLLs under the Windows folder.
bool ModuleAllocations::Install() {
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string system(windows, length);
  HMODULE self = GetModuleHandleA(nullptr);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32 entry;
  // Module32First fails unless the size is filled in.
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
// Resets attempts first, so that counting starts afresh from this call: FailFrom(0) makes the very
// next allocation fail.
void ModuleAllocations::FailFrom(long first) {
  attempts = 0;
  failFrom = first;
}
void ModuleAllocations::StopFailing() { failFrom = -1; }

// Adds up the blocks in use over the process's heaps. Returns -1 when there is no usable figure,
// so callers must check for that before comparing two readings.
long long HeapBytesInUse() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  // GetProcessHeaps returns the number of heaps even when the array is too small for them.
  if (count == 0 || count > 256) return -1;
  long long total = 0;
  for (DWORD i = 0; i < count; ++i) {
    // The lock keeps other threads from changing the heap while HeapWalk steps through it.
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
  // GetTempPathA's result already ends in a backslash. The process number keeps processes running
  // side by side from sharing a file.
  return std::string(folder, length) + "vadhost-" + std::to_string(GetCurrentProcessId()) + "-" +
         stem;
}

// Returns the child's exit status, or -1 if it could not start, ran too long or died of an
// exception; *ending says which in words. arguments[0] is the program's path, so the list must not
// be empty.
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
        // The backslashes themselves are already in the line, so as many again double them and one
        // more escapes the quote: a\"b becomes a\\\"b. Backslashes before any other character stay
        // single, as the parser takes them literally.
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
  // CreateProcessA takes the command line as a writable buffer, hence a terminated copy.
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
    // TerminateProcess only requests the end; waiting makes sure the child is gone before the
    // caller goes on.
    WaitForSingleObject(process.hProcess, INFINITE);
    *ending = "did not finish within " + std::to_string(timeoutSeconds) + " s";
    CloseHandle(process.hProcess);
    return -1;
  }
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  // A process killed by an unhandled exception has the exception's code as its status, and error
  // codes start here, 0xC0000005 being an access violation. A crash that ReportException caught
  // arrives as plain status 3 instead.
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

#else  // native

namespace {

int crashFd = -1;

// Uses write directly, which is allowed in a signal handler, where stdio might be interrupted
// while holding its lock.
void WriteText(const char* text) {
  if (crashFd < 0) return;
  ssize_t ignored = write(crashFd, text, std::strlen(text));
  (void)ignored;
}

// Formats by hand, since printf is not allowed in a signal handler. Digits are filled in from the
// end: 57 stores '7' at index 22, then '5' at 21, and the text starts there.
void WriteNumber(long value) {
  char digits[24];
  int at = sizeof digits;
  digits[--at] = '\0';
  const bool negative = value < 0;
  // Negating as unsigned also works for the smallest long, whose positive counterpart does not fit
  // in a long.
  unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : value;
  // The body runs at least once, so that 0 prints as "0"; the bound on at leaves room for the
  // minus sign.
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude && at > 1);
  if (negative) digits[--at] = '-';
  WriteText(digits + at);
}

void* MapPages(size_t bytes) {
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mprotect(static_cast<uint8_t*>(region) + bytes - PageSize, PageSize, PROT_NONE);
  return region;
}
void SealPages(void* region, size_t bytes) { mprotect(region, bytes, PROT_NONE); }
void UnmapPages(void* region, size_t bytes) { munmap(region, bytes); }

// Writes the line in pieces instead of calling CallText, which builds a std::string and so might
// allocate while the heap is locked or damaged.
void ReportSignal(int number, siginfo_t* info, void*) {
  WriteText("CRASH ");
  WriteText(number == SIGSEGV   ? "signal SIGSEGV (access violation)"
            : number == SIGBUS  ? "signal SIGBUS"
            : number == SIGILL  ? "signal SIGILL"
            : number == SIGFPE  ? "signal SIGFPE"
            : number == SIGABRT ? "signal SIGABRT (abort)"
                                : "signal");
  WriteText(" during ");
  WriteText(currentAction);
  if (currentCall > 0) {
    WriteText(", call ");
    WriteNumber(currentCall);
    WriteText(" of the group");
  }
  if (currentBlock != -1) {
    WriteText(", block of ");
    WriteNumber(currentBlock);
    WriteText(currentBlock == 1 ? " sample" : " samples");
  }
  // Only for these two signals is si_addr the memory address that was touched.
  const Record* sealed = number == SIGSEGV || number == SIGBUS
                             ? SealedRecordAt(reinterpret_cast<uintptr_t>(info->si_addr))
                             : nullptr;
  if (sealed) {
    WriteText(": it touched the ");
    WriteText(sealed->what);
    WriteText(" that ");
    WriteText(sealed->receivedBy);
    WriteText(" received in call ");
    WriteNumber(sealed->call);
    WriteText(" of the group, after that call had returned");
  }
  WriteText("\n");
  _exit(3);
}

}  // namespace

namespace {
void EndProcess(int status) { _exit(status); }
}  // namespace

void InstallCrashReport(std::FILE* results) {
  crashResults = results;
  crashFd = fileno(results);
  // After a stack overflow the normal stack has no room for a handler, so SA_ONSTACK runs it here.
  // Static, because the buffer must outlive this function; sigaltstack sets it for the calling
  // thread only.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = ReportSignal;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(number, &action, nullptr);
}

bool ModuleAllocations::Install() { return AllocationCounter::Supported(); }
bool ModuleAllocations::Supported() { return AllocationCounter::Supported(); }
void ModuleAllocations::Start() { AllocationCounter::Start(); }
long ModuleAllocations::Stop() { return AllocationCounter::Stop(); }
// The sanitizer's allocator cannot be made to fail from outside.
bool ModuleAllocations::CanFail() { return false; }
void ModuleAllocations::FailFrom(long) {}
void ModuleAllocations::StopFailing() {}

long long HeapBytesInUse() {
  if (__sanitizer_get_current_allocated_bytes) {
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
  }
  // uordblks leaves out the blocks that malloc mapped on their own, so hblkhd is added for them.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink does not terminate the text, so the length it returns is used; a failure gives an
  // empty string.
  return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string TemporaryPath(const std::string& stem) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/vadhost-" + std::to_string(getpid()) +
         "-" + stem;
}

// Returns the exit status, or -1 if the child could not start, ran too long or was killed by a
// signal. The argv pointers lead into the strings of arguments, which must stay unchanged until
// the child is started.
int RunChild(const std::vector<std::string>& arguments, int timeoutSeconds, std::string* ending) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawn(&child, arguments[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    *ending = "could not be started";
    return -1;
  }
  int status = 0;
  const timespec pause{0, 10 * 1000 * 1000};
  // Polls about 100 times a second, so a limit of 30 seconds is 3000 rounds, plus whatever the
  // polling itself takes. With WNOHANG, waitpid returns 0 while the child is still running.
  for (long waited = 0;; ++waited) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (waited >= timeoutSeconds * 100L) {
      kill(child, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(child, &status, 0);
      *ending = "did not finish within " + std::to_string(timeoutSeconds) + " s";
      return -1;
    }
    nanosleep(&pause, nullptr);
  }
  if (WIFSIGNALED(status)) {
    *ending = "killed by signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  *ending = "exited with status " + std::to_string(WEXITSTATUS(status));
  return WEXITSTATUS(status);
}

#endif

}  // namespace vadhost
