// The broken modules' faults that show only while the module runs for a
// while: time spent in a call, allocators beyond malloc, address space, FP
// settings shared between threads, counters deep into a stream, a request
// pointer into the caller's buffer; and two modules that are not broken (a
// static C++ runtime's nothrow new, status flags cleared). Numbered after
// proxy.cpp's faults.
#pragma once

#include "effect/boundary.h"

namespace broken {

enum RuntimeFault {
  StallsOnFormatChange = 41,  // Process busy-waits 50 ms when the format word changes
  StallsAfterInit,            // the first Process after Init busy-waits 50 ms
  StallsNowAndThen,           // every 64th Process of an effect busy-waits 50 ms
  AlignedAllocInProcess,      // Process takes and frees an aligned block
  LeaksAddressSpace,          // Init maps 128 KiB that Release only decommits
  StaticFpSaveSlot,           // Process saves the host's MXCSR in one static slot
  FrameCounterWraps,          // a 16-bit frame count: "Output" silent when it wraps to 0
  PinTypeIntoCaller,          // GetParameter(Pin Type) has the host write the caller's buffer
  // Not faults: the validator must accept these two.
  NothrowStaticRuntime,  // Init also takes a block with new (std::nothrow), static libstdc++
  ClearsStatusFlags,     // Process clears the MXCSR status flags, keeps every setting
};

// Puts the fault's wrappers into `table`, a copy of `real`; false when
// `fault` is none of these.
bool InstallRuntimeFault(int fault, const void** table, const void* const* real);
// The effect is gone: what the faults kept for it goes too.
void ForgetRuntimeState(const vad::VelmEffect* effect);

}  // namespace broken
