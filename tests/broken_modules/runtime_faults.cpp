/*
 * Wraps entries of an effect's method table so that one chosen misbehaviour shows while the real
 * methods still do the work. InstallRuntimeFault notes the fault and the real table and puts the
 * wrappers into the copy; the Init, Process and Release wrappers find the effect's bookkeeping
 * through StateOf, add their deviation and forward through the real table. Fault and table are
 * shared by all effects, so one fault is in force at a time. ForgetRuntimeState has to follow an
 * effect's end, or a later effect at the same address would inherit its counters.
 */
#include "tests/broken_modules/runtime_faults.h"

#include <xmmintrin.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "effect/boundary.h"

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace broken {
namespace {

using vad::PinBuffer;
using vad::VelmEffect;
using ProcessFn = int32_t(VAD_STDCALL*)(VelmEffect*, PinBuffer**, PinBuffer**, uint32_t);
using InitFn = void(VAD_STDCALL*)(VelmEffect*);
using GetParameterFn = int32_t(VAD_STDCALL*)(VelmEffect*, int32_t, void*);

RuntimeFault fault;
// Kept as a pointer and read on each forwarded call, so the real table has to outlive the
// wrappers' use.
const void* const* realTable;

int32_t RealProcess(VelmEffect* self, PinBuffer** inputs, PinBuffer** outputs, uint32_t unused) {
  return reinterpret_cast<ProcessFn>(realTable[vad::SlotProcess])(self, inputs, outputs, unused);
}
void RealInit(VelmEffect* self) { reinterpret_cast<InitFn>(realTable[vad::SlotInit])(self); }
void RealRelease(VelmEffect* self) { reinterpret_cast<InitFn>(realTable[vad::SlotRelease])(self); }

// What the faults keep per effect.
struct State {
  VelmEffect* effect;
  uint32_t lastFormat;
  bool afterInit;
  unsigned processCalls;
  uint64_t samples;  // since Init
  void* block;       // LeaksAddressSpace, NothrowStaticRuntime
};
State states[64];

State& StateOf(VelmEffect* self) {
  // The full search comes before claiming a free entry, because ForgetRuntimeState can leave a gap
  // ahead of an entry still in use.
  for (State& s : states) {
    if (s.effect == self) return s;
  }
  for (State& s : states) {
    if (!s.effect) {
      s = State{self, 0, false, 0, 0, nullptr};
      return s;
    }
  }
  return states[0];
}

// Busy, as a module that computes something far too costly would be.
void Stall() {
  // The steady clock is not moved by changes to the system time, and spinning burns processor time
  // where a sleep would not.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Storing the pointer in a volatile keeps the compiler from dropping the allocate and free pair as
// useless.
void* volatile sink;

int32_t VAD_STDCALL FaultyProcess(VelmEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                  uint32_t unused) {
  State& state = StateOf(self);
  const uint32_t format = inputs[0]->format;
  switch (fault) {
    case StallsOnFormatChange:
      if (state.lastFormat != 0 && format != state.lastFormat) Stall();
      break;
    case StallsAfterInit:
      if (state.afterInit) Stall();
      break;
    case StallsNowAndThen:
      // Calls 64, 128 and so on stall; Init does not restart this count.
      if (++state.processCalls % 64 == 0) Stall();
      break;
    case AlignedAllocInProcess:
#ifdef _WIN32
      sink = _aligned_malloc(64, 16);
      _aligned_free(sink);
#else
      sink = std::aligned_alloc(16, 64);
      std::free(sink);
#endif
      break;
    default: break;
  }
  // Both fields describe the previous call, so they change only after the switch has used them,
  // and before the early returns below.
  state.lastFormat = format;
  state.afterInit = false;
  if (fault == StaticFpSaveSlot) {
    // One slot for every thread: the fault is that it is static.
    static volatile unsigned saved;
    saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    const int32_t result = RealProcess(self, inputs, outputs, unused);
    // MXCSR belongs to a thread but the slot does not: if thread A saves X and thread B then saves
    // Y before A gets here, A leaves with Y.
    _mm_setcsr(saved);
    return result;
  }
  if (fault == ClearsStatusFlags) {
    const int32_t result = RealProcess(self, inputs, outputs, unused);
    _mm_setcsr(_mm_getcsr() & ~0x3Fu);
    return result;
  }
  const int32_t count = inputs[0]->sampleCount;
  const uint64_t before = state.samples;
  if (count > 0) state.samples += static_cast<uint64_t>(count);
  const int32_t result = RealProcess(self, inputs, outputs, unused);
  // A frame count kept in 16 bits: the frame it numbers 0 again plays out
  // silence, as the first frame after Init does.
  if (fault == FrameCounterWraps && count > 0 && outputs[0]->data) {
    // Bytes per sample, first match wins: format 2 gives 8, 9 gives 2, 5 gives 4. An unrecognised
    // word gives 0, which keeps the loop from running.
    const int32_t size = static_cast<int32_t>((format & 2) || (format & 0x41) == 0x41        ? 8
                                              : (format & 9) == 9                            ? 2
                                              : (format & 5) == 5 || (format & 0x21) == 0x21 ? 4
                                                                                             : 0);
    auto* out = static_cast<uint8_t*>(outputs[0]->data);
    // Frame by frame, not sample by sample: the long stream passes 2^33
    // samples through here, and the fault is in which frames go silent.
    const uint64_t end = before + static_cast<uint64_t>(count);
    // Starts at the frame holding the block's first sample. With before 33554400 and count 512,
    // frame 65535 is skipped and frame 65536 starts at 33554432, so samples 32 to 511 are cleared;
    // a following block of 512 clears the frame's last 32.
    for (uint64_t frame = before / 512; size > 0 && frame * 512 < end; ++frame) {
      if (frame < 65536 || static_cast<uint16_t>(frame) != 0) continue;
      const uint64_t from = frame * 512 > before ? frame * 512 : before;
      const uint64_t to = frame * 512 + 512 < end ? frame * 512 + 512 : end;
      std::memset(out + static_cast<size_t>(from - before) * size, 0,
                  static_cast<size_t>(to - from) * size);
    }
  }
  return result;
}

constexpr size_t LeakedBytes = 128 * 1024;

void VAD_STDCALL FaultyInit(VelmEffect* self) {
  State& state = StateOf(self);
  state.afterInit = true;
  state.samples = 0;
  RealInit(self);
  if (fault == LeaksAddressSpace && !state.block) {
#ifdef _WIN32
    state.block = VirtualAlloc(nullptr, LeakedBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    state.block =
        mmap(nullptr, LeakedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  }
  if (fault == NothrowStaticRuntime && !state.block) state.block = new (std::nothrow) double[512];
}

void VAD_STDCALL FaultyRelease(VelmEffect* self) {
  State& state = StateOf(self);
  if (fault == LeaksAddressSpace && state.block) {
    // Decommitted, never released: the pages go back, the addresses stay taken.
#ifdef _WIN32
    VirtualFree(state.block, LeakedBytes, MEM_DECOMMIT);
#else
    mprotect(state.block, LeakedBytes, PROT_NONE);
#endif
    // Forgetting the block lets the next Init take another, so 100 Init and Release rounds use up
    // 12.5 MiB of addresses.
    state.block = nullptr;
  }
  if (fault == NothrowStaticRuntime) {
    delete[] static_cast<double*>(state.block);
    state.block = nullptr;
  }
  RealRelease(self);
}

// The host fills the caller's destination itself, instead of a record of
// the effect's own that the effect then copies: the same bytes arrive.
int32_t VAD_STDCALL FaultyGetParameter(VelmEffect* self, int32_t id, void* destination) {
  if (id != vad::ParamPinType) {
    return reinterpret_cast<GetParameterFn>(realTable[vad::SlotGetParameter])(self, id,
                                                                              destination);
  }
  vad::HostCallback callback;  // the object's second word
  std::memcpy(&callback, reinterpret_cast<const uint8_t*>(self) + 4, sizeof callback);
  callback(self, vad::RequestGetPinFormat, 0, destination);
  return 0;
}

}  // namespace

void ForgetRuntimeState(const VelmEffect* effect) {
  for (State& s : states) {
    if (s.effect == effect) s.effect = nullptr;
  }
}

bool InstallRuntimeFault(int which, const void** table, const void* const* real) {
  // Relies on these two being the first and last enumerators; a number outside them leaves the
  // table and the current fault untouched.
  if (which < StallsOnFormatChange || which > ClearsStatusFlags) return false;
  fault = static_cast<RuntimeFault>(which);
  realTable = real;
  table[vad::SlotProcess] = reinterpret_cast<const void*>(&FaultyProcess);
  table[vad::SlotInit] = reinterpret_cast<const void*>(&FaultyInit);
  table[vad::SlotRelease] = reinterpret_cast<const void*>(&FaultyRelease);
  if (fault == PinTypeIntoCaller)
    table[vad::SlotGetParameter] = reinterpret_cast<const void*>(&FaultyGetParameter);
  return true;
}

}  // namespace broken
