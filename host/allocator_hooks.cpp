/*
 * Replaces import table slots of loaded DLLs with wrappers that count a call, or make it fail, and
 * otherwise pass it on to the saved original. Install walks the loaded modules and patches them
 * from the Entries table; Start and Stop then bracket the calls to be measured, and FailFrom arms
 * failures separately. The wrappers share one set of counters, and a nesting depth keeps an
 * allocation that passes through several hooked layers from counting more than once. Outside
 * Windows the same functions are stubs that do nothing.
 */
#include "host/allocator_hooks.h"

#ifdef _WIN32

#include <windows.h>
// tlhelp32.h needs the types of windows.h first.

#include <tlhelp32.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

namespace vadhost::AllocatorHooks {
namespace {

std::atomic<bool> counting{false};
DWORD countingThread = 0;
std::atomic<long> allocations{0};
// Points at a literal from Names, so recording it allocates nothing inside a hook.
const char* firstCounted = "";
// Inside a hooked entry point on the counting thread: the C runtime's heap
// calls beneath it are not counted twice.
int depth = 0;
// From the `failFrom`th allocation on (counting from 0), allocations fail.
std::atomic<long> failFrom{-1}, attempts{0};

// The entry points, by the index each wrapper carries.
constexpr const char* Names[] = {
    "malloc", "calloc", "realloc", "_aligned_malloc", "_aligned_realloc", "_aligned_recalloc",
    "_aligned_offset_malloc", "_aligned_offset_realloc", "_malloc_dbg", "_calloc_dbg",
    "_realloc_dbg", "_aligned_malloc_dbg", "_expand", "_recalloc", "_strdup", "strdup", "_wcsdup",
    // operator new and new[]: GCC's plain, nothrow and aligned forms, and MSVC's.
    "_Znwj", "_Znaj", "_ZnwjRKSt9nothrow_t", "_ZnajRKSt9nothrow_t", "_ZnwjSt11align_val_t",
    "_ZnajSt11align_val_t", "??2@YAPAXI@Z", "??_U@YAPAXI@Z",
    // Windows.
    "HeapAlloc", "HeapReAlloc", "HeapCreate", "VirtualAlloc", "VirtualAllocEx", "LocalAlloc",
    "LocalReAlloc", "GlobalAlloc", "GlobalReAlloc", "CoTaskMemAlloc", "CoTaskMemRealloc",
    "RtlAllocateHeap", "RtlReAllocateHeap", "NtAllocateVirtualMemory",
    // The C runtime's own heap calls (index 39 on), through its imports.
    "HeapAlloc", "HeapReAlloc", "RtlAllocateHeap", "RtlReAllocateHeap"};
// Entries below this index go into ordinary modules, the rest into the C runtime DLLs. HeapAlloc
// is listed at both 25 and 39 so that each use has its own wrapper and saved original.
constexpr int FirstRuntimeHeap = 39;

// Returns whether depth was raised, and the caller must hand that result to Leave. Example: malloc
// takes depth from 0 to 1 and counts; the HeapAlloc beneath it goes from 1 to 2 and does not; the
// two Leave calls bring it back to 0.
bool Enter(int id) {
  if (!counting.load(std::memory_order_relaxed) || GetCurrentThreadId() != countingThread)
    return false;
  // Only the outermost: a runtime heap call beneath a hooked malloc is the same allocation.
  if (depth++ == 0 && allocations.fetch_add(1, std::memory_order_relaxed) == 0)
    firstCounted = Names[id];
  return true;
}
void Leave(bool counted) {
  if (counted) --depth;
}
// With failFrom at 2, attempts 0 and 1 succeed and attempt 2 and later ones fail. While failFrom
// is negative, attempts does not advance. Neither the counting flag nor the thread is looked at
// here, so failures work without Start.
bool Fails() {
  const long from = failFrom.load(std::memory_order_relaxed);
  return from >= 0 && attempts.fetch_add(1) >= from;
}

// One wrapper per entry point: counts, fails where it returns memory, and
// calls the function the import held before.
template <int Id, bool Failable, typename R, typename... A>
struct Cdecl {
  // Each Id makes a separate instantiation with its own original. PatchImports fills it before any
  // slot leads to the wrapper.
  static inline R(__cdecl* real)(A...) = nullptr;
  static R __cdecl Wrapper(A... arguments) {
    const bool counted = Enter(Id);
    // R() is a null pointer for the failable entries. When Failable is false, Fails is not even
    // called, so such calls do not use up an attempt.
    R result = Failable && Fails() ? R() : real(arguments...);
    Leave(counted);
    return result;
  }
};
// WINAPI functions pop their own arguments on 32-bit x86, so the parameter list in Entries must
// match the real function's exactly or the stack is left unbalanced.
template <int Id, bool Failable, typename R, typename... A>
struct Stdcall {
  static inline R(WINAPI* real)(A...) = nullptr;
  static R WINAPI Wrapper(A... arguments) {
    const bool counted = Enter(Id);
    R result = Failable && Fails() ? R() : real(arguments...);
    Leave(counted);
    return result;
  }
};

// Drops the wrapper's type, so that functions of different signatures fit in one table.
struct Entry {
  const char* name;
  void** real;
  void* wrapper;
};
template <typename H, int Id>
Entry Make() {
  return {Names[Id], reinterpret_cast<void**>(&H::real), reinterpret_cast<void*>(&H::Wrapper)};
}

using P = void*;
using S = size_t;
using C = const char*;
// An entry's position, both of its Id arguments and its index in Names must agree: the position
// decides which modules get it, and the Id which name is matched and reported. Entry 38 is not
// failable because it returns a status, where zero would mean success.
const Entry Entries[] = {
    Make<Cdecl<0, true, P, S>, 0>(),
    Make<Cdecl<1, true, P, S, S>, 1>(),
    Make<Cdecl<2, true, P, P, S>, 2>(),
    Make<Cdecl<3, true, P, S, S>, 3>(),
    Make<Cdecl<4, true, P, P, S, S>, 4>(),
    Make<Cdecl<5, true, P, P, S, S, S>, 5>(),
    Make<Cdecl<6, true, P, S, S, S>, 6>(),
    Make<Cdecl<7, true, P, P, S, S, S>, 7>(),
    Make<Cdecl<8, true, P, S, int, C, int>, 8>(),
    Make<Cdecl<9, true, P, S, S, int, C, int>, 9>(),
    Make<Cdecl<10, true, P, P, S, int, C, int>, 10>(),
    Make<Cdecl<11, true, P, S, S, C, int>, 11>(),
    Make<Cdecl<12, true, P, P, S>, 12>(),
    Make<Cdecl<13, true, P, P, S, S>, 13>(),
    Make<Cdecl<14, true, P, C>, 14>(),
    Make<Cdecl<15, true, P, C>, 15>(),
    Make<Cdecl<16, true, P, const wchar_t*>, 16>(),
    Make<Cdecl<17, false, P, S>, 17>(),  // the throwing forms must not return null
    Make<Cdecl<18, false, P, S>, 18>(),
    Make<Cdecl<19, true, P, S, const void*>, 19>(),
    Make<Cdecl<20, true, P, S, const void*>, 20>(),
    Make<Cdecl<21, false, P, S, S>, 21>(),
    Make<Cdecl<22, false, P, S, S>, 22>(),
    Make<Cdecl<23, false, P, S>, 23>(),
    Make<Cdecl<24, false, P, S>, 24>(),
    Make<Stdcall<25, true, P, HANDLE, DWORD, SIZE_T>, 25>(),
    Make<Stdcall<26, true, P, HANDLE, DWORD, P, SIZE_T>, 26>(),
    Make<Stdcall<27, true, HANDLE, DWORD, SIZE_T, SIZE_T>, 27>(),
    Make<Stdcall<28, true, P, P, SIZE_T, DWORD, DWORD>, 28>(),
    Make<Stdcall<29, true, P, HANDLE, P, SIZE_T, DWORD, DWORD>, 29>(),
    Make<Stdcall<30, true, HLOCAL, UINT, SIZE_T>, 30>(),
    Make<Stdcall<31, true, HLOCAL, HLOCAL, SIZE_T, UINT>, 31>(),
    Make<Stdcall<32, true, HGLOBAL, UINT, SIZE_T>, 32>(),
    Make<Stdcall<33, true, HGLOBAL, HGLOBAL, SIZE_T, UINT>, 33>(),
    Make<Stdcall<34, true, P, SIZE_T>, 34>(),
    Make<Stdcall<35, true, P, P, SIZE_T>, 35>(),
    Make<Stdcall<36, true, P, HANDLE, ULONG, SIZE_T>, 36>(),
    Make<Stdcall<37, true, P, HANDLE, ULONG, P, SIZE_T>, 37>(),
    Make<Stdcall<38, false, LONG, HANDLE, P*, ULONG_PTR, SIZE_T*, ULONG, ULONG>, 38>(),
    Make<Stdcall<39, false, P, HANDLE, DWORD, SIZE_T>, 39>(),
    Make<Stdcall<40, false, P, HANDLE, DWORD, P, SIZE_T>, 40>(),
    Make<Stdcall<41, false, P, HANDLE, ULONG, SIZE_T>, 41>(),
    Make<Stdcall<42, false, P, HANDLE, ULONG, P, SIZE_T>, 42>(),
};
// Compares only the number of entries, not their order.
static_assert(sizeof Entries / sizeof Entries[0] == sizeof Names / sizeof Names[0]);

// Patches the imports of `module` named in Entries[first, last).
int PatchImports(HMODULE module, int first, int last) {
  // A module handle is the address the module is loaded at, and the offsets in its headers are
  // relative to that.
  auto* base = reinterpret_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!directory.VirtualAddress) return 0;
  int patched = 0;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name; ++import) {
    // Once a module is loaded, FirstThunk holds addresses; the names remain only in the table
    // OriginalFirstThunk points to. The two run in parallel, so both advance together below.
    if (!import->OriginalFirstThunk) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const char* name =
          reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      for (int i = first; i < last; ++i) {
        const Entry& hook = Entries[i];
        if (std::strcmp(name, hook.name) != 0) continue;
        void** slot = reinterpret_cast<void**>(&slots->u1.Function);
        // Already hooked by an earlier Install, so it is neither rewritten nor added to the
        // result.
        if (*slot == hook.wrapper) continue;
        // Saved before the slot changes, because a call may arrive as soon as the wrapper is in
        // place. The first address found is kept for later modules too.
        if (!*hook.real) *hook.real = *slot;
        // The import table may lie in read-only memory, so the page is opened for the write and
        // then given its old protection back.
        DWORD old;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
        *slot = hook.wrapper;
        VirtualProtect(slot, sizeof *slot, old, &old);
        ++patched;
      }
    }
  }
  return patched;
}

// Stays true once set: a repeated Install that finds nothing new to patch still reports success.
bool installed = false;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         _strnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool IsRuntime(const char* name) {
  return StartsWithNoCase(name, "msvcr") || StartsWithNoCase(name, "ucrtbase");
}

}  // namespace

bool Install() {
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string system(windows, length);
  HMODULE self = GetModuleHandleA(nullptr);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32 entry;
  // Module32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
    // Tested before the Windows folder is ruled out, since runtime DLLs often live there. Patching
    // one does not set installed, which speaks for ordinary modules only.
    if (IsRuntime(entry.szModule)) {
      PatchImports(entry.hModule, FirstRuntimeHeap, static_cast<int>(std::size(Entries)));
      continue;
    }
    // Leaves out the host program itself, whose allocations are not the module's.
    if (entry.hModule == self || StartsWithNoCase(entry.szExePath, system)) continue;
    if (PatchImports(entry.hModule, 0, FirstRuntimeHeap) > 0) installed = true;
  }
  CloseHandle(snapshot);
  return installed;
}

bool Installed() { return installed; }

void Start() {
  allocations = 0;
  firstCounted = "";
  depth = 0;
  countingThread = GetCurrentThreadId();
  // Switched on last, after the counters are cleared and the thread is recorded.
  counting = true;
}

// The total and the first name stay readable until the next Start.
long Stop() {
  counting = false;
  return allocations.load();
}

const char* FirstCounted() { return firstCounted; }

// Restarts the numbering before arming, so `first` counts from this call and not from earlier
// attempts.
void FailFrom(long first) {
  attempts = 0;
  failFrom = first;
}

void StopFailing() { failFrom = -1; }

}  // namespace vadhost::AllocatorHooks

#else  // native: the sanitizer's hooks count instead (allocation_counter.h)

namespace vadhost::AllocatorHooks {
// False tells the caller that the zero from Stop is no measurement here; FailFrom likewise makes
// nothing fail.
bool Install() { return false; }
bool Installed() { return false; }
void Start() {}
long Stop() { return 0; }
const char* FirstCounted() { return ""; }
void FailFrom(long) {}
void StopFailing() {}
}  // namespace vadhost::AllocatorHooks

#endif
