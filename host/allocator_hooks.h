// Host side, Windows: counts the allocations a module makes through any
// allocator entry point it can import — the C runtime's malloc family with
// the aligned and debug forms, strdup, operator new and new[] in their
// plain, nothrow and aligned forms, HeapAlloc, HeapReAlloc, HeapCreate,
// VirtualAlloc, LocalAlloc, GlobalAlloc, CoTaskMemAlloc and the ntdll calls
// beneath them — by patching the import tables of every loaded DLL outside
// the Windows folder. The C runtime's own heap calls (a module's fopen or
// setlocale) are counted too, through the heap imports of the C runtime
// DLLs, unless they come from inside one of the entry points above. Only the
// thread that started counting is counted. Natively Install() is false.
#pragma once

namespace vadhost::AllocatorHooks {

// Patches what is loaded now; call again after loading more. True when at
// least one entry point of a module is hooked.
bool Install();
bool Installed();
// Counts from zero on this thread.
void Start();
// Stops counting; the allocations since Start().
long Stop();
// The name of the first entry point counted since Start(), for a message.
const char* FirstCounted();
// From the `first`th allocation on (0: all of them), the entry points that
// return memory return null.
void FailFrom(long first);
void StopFailing();

}  // namespace vadhost::AllocatorHooks
