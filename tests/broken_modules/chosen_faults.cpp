// The faults that the environment chooses (chosen_faults.h).
#include "tests/broken_modules/chosen_faults.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effect/boundary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace broken {
namespace {

using vad::PinBuffer;
using vad::VelmEffect;
using ProcessFn = int32_t(VAD_STDCALL*)(VelmEffect*, PinBuffer**, PinBuffer**, uint32_t);

enum class Kind {
  AccessViolation,        // "access": a write to address 16
  IllegalInstruction,     // "illegal": ud2
  PrivilegedInstruction,  // "privileged": hlt
  DivideByZero,           // "divide": idiv by 0
  StackOverflow,          // "stack": recursion without end
  CppException,           // "cxx": a C++ exception leaves the module
  Hang,                   // "hang": never returns
  BeforeInit,             // "before-init": Process on an effect without buffers writes to 16
  // Process on another thread than the first one's:
  OtherThread,  // "other-thread": writes to 16
  ThreadStack,  // "thread-stack": recursion without end
  ThreadHang,   // "thread-hang": never returns
  ThreadSlow,   // "thread-slow": sleeps 40 ms first, no fault, only long stretches of calls
};

Kind kind;
const void* const* realTable;

volatile uintptr_t lowAddress = 16;
void WriteToLowAddress() { *reinterpret_cast<volatile int*>(lowAddress) = 1; }

volatile int deeper = 1;
__attribute__((noinline)) int Recurse(volatile char* from) {
  volatile char frame[512];
  frame[0] = *from;
  return deeper ? Recurse(frame) + frame[1] : 0;
}

void ThrowOut() {
#ifdef _WIN32
  // What a module built by Microsoft's compiler raises for `throw`: its
  // exception code with the magic number, object and type words.
  const ULONG_PTR words[3] = {0x19930520, 0, 0};
  RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, words);
#else
  throw 1;
#endif
}

int32_t VAD_STDCALL CrashingHook13(VelmEffect*) {
  switch (kind) {
    case Kind::AccessViolation: WriteToLowAddress(); break;
    case Kind::IllegalInstruction: __asm__ __volatile__("ud2"); break;
    case Kind::PrivilegedInstruction: __asm__ __volatile__("hlt"); break;
    case Kind::DivideByZero: {
      int quotient = 7;
      __asm__ __volatile__("xorl %%ecx, %%ecx\n\tcltd\n\tidivl %%ecx"
                           : "+a"(quotient)
                           :
                           : "ecx", "edx", "cc");
      return quotient;
    }
    case Kind::StackOverflow: return Recurse(reinterpret_cast<volatile char*>(&kind));
    case Kind::CppException: ThrowOut(); break;
    case Kind::Hang:
      for (volatile int forever = 1; forever;) {
      }
      break;
    default: break;
  }
  return 0;
}

// The system's number of the calling thread: std::this_thread::get_id()
// would allocate under MinGW the first time a thread asks, in Process.
unsigned long ThisThread() {
#ifdef _WIN32
  return GetCurrentThreadId();
#else
  return static_cast<unsigned long>(pthread_self());
#endif
}

// The real object's frame buffer pointer, at its fixed offset.
bool HoldsBuffers(VelmEffect* self) {
  void* frame;
  std::memcpy(&frame, reinterpret_cast<uint8_t*>(self) + 88, sizeof frame);
  return frame != nullptr;
}

unsigned long firstThread = 0;

int32_t VAD_STDCALL CrashingProcess(VelmEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                    uint32_t unused) {
  // The group's own thread calls first, alone (a guarded static would
  // allocate under MinGW).
  if (!firstThread) firstThread = ThisThread();
  if (kind == Kind::BeforeInit) {
    if (!HoldsBuffers(self)) WriteToLowAddress();
  } else if (ThisThread() != firstThread) {
    switch (kind) {
      case Kind::ThreadStack: Recurse(reinterpret_cast<volatile char*>(&kind)); break;
      case Kind::ThreadHang:
        for (volatile int forever = 1; forever;) {
        }
        break;
      case Kind::ThreadSlow:
#ifdef _WIN32
        Sleep(40);
#else
        usleep(40 * 1000);
#endif
        break;
      default: WriteToLowAddress(); break;
    }
  }
  return reinterpret_cast<ProcessFn>(realTable[vad::SlotProcess])(self, inputs, outputs, unused);
}

// Allocates and frees a block, then calls the real slot: for slots of no,
// one, two and three argument words.
void* volatile allocated;
void Allocate() {
  allocated = std::malloc(64);
  std::free(allocated);
}
template <int Slot>
int32_t VAD_STDCALL Allocating0(VelmEffect* self) {
  Allocate();
  return reinterpret_cast<int32_t(VAD_STDCALL*)(VelmEffect*)>(realTable[Slot])(self);
}
template <int Slot>
int32_t VAD_STDCALL Allocating1(VelmEffect* self, uint32_t a) {
  Allocate();
  return reinterpret_cast<int32_t(VAD_STDCALL*)(VelmEffect*, uint32_t)>(realTable[Slot])(self, a);
}
template <int Slot>
int32_t VAD_STDCALL Allocating2(VelmEffect* self, uint32_t a, uint32_t b) {
  Allocate();
  return reinterpret_cast<int32_t(VAD_STDCALL*)(VelmEffect*, uint32_t, uint32_t)>(realTable[Slot])(
      self, a, b);
}
template <int Slot>
int32_t VAD_STDCALL Allocating3(VelmEffect* self, uint32_t a, uint32_t b, uint32_t c) {
  Allocate();
  return reinterpret_cast<int32_t(VAD_STDCALL*)(VelmEffect*, uint32_t, uint32_t, uint32_t)>(
      realTable[Slot])(self, a, b, c);
}

const void* AllocatingSlot(int slot) {
  switch (slot) {
    case vad::SlotGetName: return reinterpret_cast<const void*>(&Allocating1<vad::SlotGetName>);
    case vad::SlotGetPinName:
      return reinterpret_cast<const void*>(&Allocating3<vad::SlotGetPinName>);
    case vad::SlotHook13: return reinterpret_cast<const void*>(&Allocating0<vad::SlotHook13>);
    case vad::SlotHook14: return reinterpret_cast<const void*>(&Allocating1<vad::SlotHook14>);
    case vad::SlotSetParameter:
      return reinterpret_cast<const void*>(&Allocating3<vad::SlotSetParameter>);
    case vad::SlotGetParameter:
      return reinterpret_cast<const void*>(&Allocating2<vad::SlotGetParameter>);
    case vad::SlotGetPinFormat:
      return reinterpret_cast<const void*>(&Allocating3<vad::SlotGetPinFormat>);
    case vad::SlotApplyPinFormat:
      return reinterpret_cast<const void*>(&Allocating3<vad::SlotApplyPinFormat>);
    case vad::SlotDeclareParameters:
      return reinterpret_cast<const void*>(&Allocating0<vad::SlotDeclareParameters>);
    default: return nullptr;
  }
}

}  // namespace

bool InstallChosenFault(int fault, const void** table, const void* const* real) {
  realTable = real;
  if (fault == AllocatesAsAsked) {
    const char* asked = std::getenv("BROKEN_ALLOCATES");
    const int slot = asked ? std::atoi(asked) : -1;
    if (const void* wrapper = AllocatingSlot(slot)) table[slot] = wrapper;
    return true;
  }
  if (fault != CrashesAsAsked) return false;
  static const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"access", Kind::AccessViolation},
               {"illegal", Kind::IllegalInstruction},
               {"privileged", Kind::PrivilegedInstruction},
               {"divide", Kind::DivideByZero},
               {"stack", Kind::StackOverflow},
               {"cxx", Kind::CppException},
               {"hang", Kind::Hang},
               {"before-init", Kind::BeforeInit},
               {"other-thread", Kind::OtherThread},
               {"thread-stack", Kind::ThreadStack},
               {"thread-hang", Kind::ThreadHang},
               {"thread-slow", Kind::ThreadSlow}};
  const char* asked = std::getenv("BROKEN_CRASH");
  kind = Kind::AccessViolation;
  for (const auto& each : kinds) {
    if (asked && std::strcmp(asked, each.name) == 0) kind = each.kind;
  }
  if (kind >= Kind::BeforeInit) {
    table[vad::SlotProcess] = reinterpret_cast<const void*>(&CrashingProcess);
  } else {
    table[vad::SlotHook13] = reinterpret_cast<const void*>(&CrashingHook13);
  }
  return true;
}

}  // namespace broken
