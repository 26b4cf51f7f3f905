// A deliberately broken effect module, to show that `vadhost validate` catches
// each kind of fault. It shares no code with the real module: it loads the
// real VAD module from its own folder, lets it create each effect, and points
// the effect at a copy of the real table in which one slot is replaced by a
// wrapper with exactly one fault (chosen by BROKEN_FAULT at compile time).
#include <xmmintrin.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "effect/boundary.h"
#include "tests/broken_modules/chosen_faults.h"
#include "tests/broken_modules/engine.h"
#include "tests/broken_modules/runtime_faults.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using vad::EffectInfo;
using vad::HostCallback;
using vad::PinBuffer;
using vad::VelmEffect;

namespace {

enum Fault {
  StackImbalance = 1,     // Hook13 removes 8 argument bytes instead of 4
  ChangesMxcsr,           // Process leaves flush-to-zero switched on
  WritesPastOutput,       // Process writes one sample past the end of "Output"
  LeavesSampleUnwritten,  // Process leaves the last "Output" sample as it was
  AllocatesInProcess,     // Process allocates (and frees) a block on every call
  DelayOffByOne,          // "Output" is delayed by 513 samples instead of 512
  ClobbersEbx,            // Hook17 returns with another EBX
  ChangesX87,             // Process leaves the x87 unit at 24-bit precision
  ChangesLocale,          // GetName switches the C locale
  RequestInProcess,       // Process sends a notification
  WritesUnknownId,        // GetParameter writes a byte for an id it does not know
  LeaksInInit,            // Init allocates 256 bytes it never frees
  VadNotBinary,           // "VAD" carries 2 in the first sample of a block
  ChangesInput,           // Process overwrites the first input sample after reading it
  WritesRecord,           // Process writes the "Output" record's sampleCount
  SharesState,            // every other Process call of the module changes an "Output" bit
  WritesBeforeOutput,     // Process writes one byte in front of "Output"
  LeavesX87Value,         // Hook18 returns with a value on the x87 stack
  SetsDirectionFlag,      // Hook18 returns with the direction flag set
  // Not a fault: Process raises MXCSR status flags (precision, denormal,
  // divide-by-zero) and keeps every setting. The validator must accept it.
  RaisesStatusFlags,
  HangsInProcess,  // Process never returns
  // Faults inside the detector's arithmetic, in the proxy's own engine
  // (engine.h) that then replaces the real module's Init and Process.
  NoiseUpdateStrict,  // equality no longer updates the noise level
  DecisionStrict,     // equality is no longer active
  RisingSmoothing,    // a rising noise update moves half the way
  FallingSmoothing,   // a falling noise update moves half the way
  ReorderedSum,       // the frame energy summed in four interleaved lanes
  LocaleSmoothing,    // the smoothing parsed with strtod, so a locale changes it
  CounterOverflow,    // a 32-bit sample count: "VAD" stays 0 once it passes 2^31
  // Not a fault: the engine alone, an independent conforming module.
  EngineConforming,
  RatioAfterNotify,    // SetParameter notifies first and stores the ratio after
  AllocatesPinType,    // GetParameter allocates for the pin-type id
  KeepsRecordPointer,  // keeps ApplyPinFormat's record and writes its isInput on every Process
  SharesScratchFrame,  // one static copy of the input for all effects
  // Beyond the letter: what the real module does for a careless host.
  WritesBeforeInit,       // Process writes zeros to "Output" when it holds no frame buffers
  WritesAfterFailedInit,  // the same, only after an Init that ran out of memory
  LastPatternWins,        // a word matching several patterns counts as the last of them
  NoSaturation,           // an out-of-range delayed value goes out as 0x80000000
  SecondInitLeaks,        // a second Init without Release allocates new buffers
  HalfFailedInitLeaks,    // an Init whose second allocation fails keeps the first
  DestructorLeaks,        // UnLoadEffect of an effect never released leaks its buffers
};
constexpr Fault TheFault = static_cast<Fault>(BROKEN_FAULT);

using GetInfoEffectFn = void(VAD_STDCALL*)(char*, int32_t*, EffectInfo*);
using LoadEffectFn = VelmEffect*(VAD_STDCALL*)(HostCallback, int32_t, int32_t);
using UnLoadEffectFn = int32_t(VAD_STDCALL*)(VelmEffect*);
using ProcessFn = int32_t(VAD_STDCALL*)(VelmEffect*, PinBuffer**, PinBuffer**, uint32_t);
using GetNameFn = void(VAD_STDCALL*)(VelmEffect*, char*);
using InitFn = void(VAD_STDCALL*)(VelmEffect*);
using GetParameterFn = int32_t(VAD_STDCALL*)(VelmEffect*, int32_t, void*);
using SetParameterFn = void(VAD_STDCALL*)(VelmEffect*, int32_t, const void*, uint32_t);
using ApplyPinFormatFn = int32_t(VAD_STDCALL*)(VelmEffect*, uint32_t, uint32_t, PinBuffer*);

GetInfoEffectFn realGetInfo;
LoadEffectFn realLoad;
UnLoadEffectFn realUnload;
const void* const* realTable;
const void* brokenTable[vad::SlotCount];

// Bytes per sample of the input's format word, first matching pattern first.
int SampleSize(uint32_t format) {
  auto has = [format](uint32_t bits) { return (format & bits) == bits; };
  if (has(0x02) || has(0x41)) return 8;
  if (has(0x09)) return 2;
  if (has(0x05)) return 4;
  if (has(0x21)) return 4;
  return 0;
}

int32_t RealProcess(VelmEffect* self, PinBuffer** inputs, PinBuffer** outputs, uint32_t unused) {
  return reinterpret_cast<ProcessFn>(realTable[vad::SlotProcess])(self, inputs, outputs, unused);
}

// The last "Output" sample of each effect, for the off-by-one delay.
struct Carried {
  VelmEffect* effect;
  uint8_t sample[8];
};
Carried carried[64];

// Samples since Init per effect, as a module with a 32-bit counter keeps them.
struct Counted {
  VelmEffect* effect;
  uint32_t samples;
};
Counted counted[64];

uint32_t& SampleCount(VelmEffect* self) {
  for (Counted& entry : counted) {
    if (entry.effect == self) return entry.samples;
  }
  for (Counted& entry : counted) {
    if (!entry.effect) {
      entry = {self, 0};
      return entry.samples;
    }
  }
  return counted[0].samples;
}

uint8_t* CarriedSample(VelmEffect* self) {
  for (Carried& entry : carried) {
    if (entry.effect == self) return entry.sample;
  }
  for (Carried& entry : carried) {
    if (!entry.effect) {
      entry.effect = self;
      std::memset(entry.sample, 0, sizeof entry.sample);
      return entry.sample;
    }
  }
  return carried[0].sample;
}

void* volatile allocationSink;
PinBuffer* keptRecord;  // KeepsRecordPointer

// The real object's frame buffer pointers, at their fixed offsets.
void*& FrameBuffer(VelmEffect* self) {
  return *reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(self) + 88);
}
void*& DelayBuffer(VelmEffect* self) {
  return *reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(self) + 92);
}

// Per effect: Init seen since the last Release, the proxy's own block of
// HalfFailedInitLeaks, and for NoSaturation the frame values of the last
// 512 samples (a shadow of the real delay line).
struct Shadow {
  VelmEffect* effect;
  bool initialised;
  void* block;
  int fill;
  double delayed[512];
};
Shadow shadows[64];

Shadow& ShadowOf(VelmEffect* self) {
  for (Shadow& entry : shadows) {
    if (entry.effect == self) return entry;
  }
  for (Shadow& entry : shadows) {
    if (!entry.effect) {
      std::memset(&entry, 0, sizeof entry);
      entry.effect = self;
      return entry;
    }
  }
  return shadows[0];
}

// The sample at `at` as a frame value.
double FrameValue(uint32_t format, const uint8_t* at) {
  auto has = [format](uint32_t bits) { return (format & bits) == bits; };
  if (has(0x02) || has(0x41)) {
    double v;
    std::memcpy(&v, at, 8);
    return v;
  }
  if (has(0x09)) {
    int16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }
  if (has(0x05)) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
  }
  float v;
  std::memcpy(&v, at, 4);
  return v;
}

// The canonical word of the last pattern `format` matches.
uint32_t LastPattern(uint32_t format) {
  auto has = [format](uint32_t bits) { return (format & bits) == bits; };
  if (has(0x21)) return 0x21;
  if (has(0x05)) return 5;
  if (has(0x09)) return 9;
  return format;
}
uint8_t scratch[16384 * 8];  // SharesScratchFrame: one for every effect, the fault

int32_t VAD_STDCALL BrokenProcess(VelmEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                  uint32_t unused) {
  if (TheFault == HangsInProcess) {
    for (volatile unsigned spin = 0;; spin = spin + 1) {
    }
  }
  const PinBuffer* input = inputs[0];
  const int size = SampleSize(input->format);
  const int32_t count = input->sampleCount;
  auto* out = static_cast<uint8_t*>(outputs[0]->data);
  const bool writesOutput = out && count > 0 && size > 0;
  uint8_t kept[8];
  if (TheFault == LeavesSampleUnwritten && writesOutput)
    std::memcpy(kept, out + (count - 1) * size, size);
  const bool inPlace = out == input->data;
  if (TheFault == KeepsRecordPointer && keptRecord) keptRecord->isInput = 0;
  const bool holdsNoBuffers = FrameBuffer(self) == nullptr;
  const bool touches =
      (TheFault == WritesBeforeInit && holdsNoBuffers) ||
      (TheFault == WritesAfterFailedInit && holdsNoBuffers && ShadowOf(self).initialised);
  if (touches) {
    if (writesOutput) std::memset(out, 0, static_cast<size_t>(count) * size);
    return RealProcess(self, inputs, outputs, unused);
  }
  // (Only where the last pattern's samples are narrower: the host's
  // buffers hold the first pattern's.)
  if (TheFault == LastPatternWins && size > 0 && SampleSize(LastPattern(input->format)) < size) {
    PinBuffer copy = *input;
    copy.format = LastPattern(input->format);
    PinBuffer* copies[1] = {&copy};
    return RealProcess(self, copies, outputs, unused);
  }
  // NoSaturation: which delayed values no 32-bit integer holds, read before
  // the real Process writes anything. A word matching no pattern moves no
  // value but goes on counting.
  static bool outOfRange[16384];
  const bool shadowed = TheFault == NoSaturation && count > 0;
  if (shadowed) {
    Shadow& shadow = ShadowOf(self);
    for (int32_t i = 0; i < count; ++i) {
      const double delayed = shadow.delayed[shadow.fill];
      if (i < 16384) outOfRange[i] = !(delayed >= -2147483648.0 && delayed < 2147483648.0);
      if (size > 0) {
        shadow.delayed[shadow.fill] =
            FrameValue(input->format, static_cast<const uint8_t*>(input->data) + i * size);
      }
      shadow.fill = (shadow.fill + 1) % 512;
    }
  }
  if (TheFault == SharesScratchFrame && count > 0 && size > 0 &&
      static_cast<size_t>(count) * size <= sizeof scratch) {
    PinBuffer copy = *input;
    std::memcpy(scratch, input->data, static_cast<size_t>(count) * size);
    copy.data = scratch;
    PinBuffer* copies[1] = {&copy};
    return RealProcess(self, copies, outputs, unused);
  }

  const int32_t result = RealProcess(self, inputs, outputs, unused);

  const bool integerPins =
      size == 2 || (size == 4 && SampleSize(input->format) == 4 && (input->format & 0x21) != 0x21);
  if (shadowed && integerPins && writesOutput) {
    const int32_t indefinite = INT32_MIN;  // what a bare conversion instruction gives
    for (int32_t i = 0; i < count && i < 16384; ++i) {
      if (outOfRange[i]) std::memcpy(out + i * size, &indefinite, size);
    }
  }

  switch (TheFault) {
    case ChangesMxcsr: _mm_setcsr(_mm_getcsr() | 0x8000); break;
    case WritesPastOutput:
      if (writesOutput) std::memset(out + count * size, 0, size);
      break;
    case LeavesSampleUnwritten:
      if (writesOutput && !inPlace) std::memcpy(out + (count - 1) * size, kept, size);
      break;
    case AllocatesInProcess:
      allocationSink = std::malloc(64);
      std::free(allocationSink);
      break;
    case DelayOffByOne:
      if (writesOutput) {
        uint8_t* previous = CarriedSample(self);
        uint8_t last[8];
        std::memcpy(last, out + (count - 1) * size, size);
        std::memmove(out + size, out, (count - 1) * size);
        std::memcpy(out, previous, size);
        std::memcpy(previous, last, size);
      }
      break;
    case ChangesX87: {
      uint16_t word;
      __asm__ __volatile__("fnstcw %0" : "=m"(word));
      word = static_cast<uint16_t>(word & ~0x0300);
      __asm__ __volatile__("fldcw %0" : : "m"(word));
      break;
    }
    case RequestInProcess: {
      HostCallback callback;  // the object's second word
      std::memcpy(&callback, reinterpret_cast<const uint8_t*>(self) + 4, sizeof callback);
      callback(self, vad::RequestNotify, vad::NotifyInit, nullptr);
      break;
    }
    case VadNotBinary: {
      auto* flags = static_cast<uint8_t*>(outputs[1]->data);
      if (!flags || count <= 0 || size == 0) break;
      const double two = 2.0;
      const float twoFloat = 2.0f;
      const int16_t two16 = 2;
      const int32_t two32 = 2;
      const auto has = [&](uint32_t bits) { return (input->format & bits) == bits; };
      if (has(0x02) || has(0x41))
        std::memcpy(flags, &two, 8);
      else if (has(0x09))
        std::memcpy(flags, &two16, 2);
      else if (has(0x05))
        std::memcpy(flags, &two32, 4);
      else
        std::memcpy(flags, &twoFloat, 4);
      break;
    }
    case ChangesInput:
      if (count > 0 && size > 0 && !inPlace) *static_cast<uint8_t*>(input->data) ^= 1;
      break;
    case WritesRecord: outputs[0]->sampleCount += 1; break;
    case SharesState: {
      static unsigned calls;  // one counter for every effect: the fault is the sharing
      if (writesOutput && ++calls % 2 == 0) out[0] ^= 1;
      break;
    }
    case WritesBeforeOutput:
      if (writesOutput) out[-1] = 0;
      break;
    case CounterOverflow: {
      uint32_t& samples = SampleCount(self);
      if (count > 0) samples += static_cast<uint32_t>(count);
      auto* flags = static_cast<uint8_t*>(outputs[1]->data);
      if (flags && count > 0 && size > 0 && static_cast<int32_t>(samples) < 0)
        std::memset(flags, 0, static_cast<size_t>(count) * size);
      break;
    }
    case RaisesStatusFlags: {
      volatile double one = 1.0, three = 3.0, zero = 0.0, tiny = 1e-310;
      volatile double sink = one / three + tiny * three + one / zero;
      (void)sink;
      break;
    }
    default: break;
  }
  return result;
}

void VAD_STDCALL BrokenGetName(VelmEffect* self, char* name) {
  reinterpret_cast<GetNameFn>(realTable[vad::SlotGetName])(self, name);
#ifdef _WIN32
  std::setlocale(LC_ALL, "");
#else
  std::setlocale(LC_ALL, "C.UTF-8");
#endif
}

void VAD_STDCALL BrokenInit(VelmEffect* self) {
  Shadow& shadow = ShadowOf(self);
  if (TheFault == SecondInitLeaks) FrameBuffer(self) = DelayBuffer(self) = nullptr;
  if (TheFault == HalfFailedInitLeaks && !shadow.block) shadow.block = std::malloc(4096);
  reinterpret_cast<InitFn>(realTable[vad::SlotInit])(self);
  if (TheFault == HalfFailedInitLeaks && !FrameBuffer(self)) shadow.block = nullptr;  // lost
  shadow.initialised = true;
  shadow.fill = 0;
  std::memset(shadow.delayed, 0, sizeof shadow.delayed);
  if (TheFault == CounterOverflow) SampleCount(self) = 0;
  if (TheFault == LeaksInInit) allocationSink = std::malloc(256);
}

// The engine's faults, by the proxy's fault number.
broken::EngineFault EngineFault() {
  switch (TheFault) {
    case NoiseUpdateStrict: return broken::EngineFault::NoiseUpdateStrict;
    case DecisionStrict: return broken::EngineFault::DecisionStrict;
    case RisingSmoothing: return broken::EngineFault::RisingSmoothing;
    case FallingSmoothing: return broken::EngineFault::FallingSmoothing;
    case ReorderedSum: return broken::EngineFault::ReorderedSum;
    case LocaleSmoothing: return broken::EngineFault::LocaleSmoothing;
    default: return broken::EngineFault::None;
  }
}
bool UsesEngine() {
  return (TheFault >= NoiseUpdateStrict && TheFault <= LocaleSmoothing) ||
         TheFault == EngineConforming;
}

void VAD_STDCALL EngineInit(VelmEffect* self) { broken::EngineInit(self, EngineFault()); }
int32_t VAD_STDCALL EngineProcess(VelmEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                  uint32_t) {
  double threshold = 0;
  reinterpret_cast<GetParameterFn>(realTable[vad::SlotGetParameter])(self, 1, &threshold);
  return broken::EngineProcess(self, inputs, outputs, threshold, EngineFault());
}
void VAD_STDCALL EngineRelease(VelmEffect* self) { broken::EngineRelease(self); }
int32_t VAD_STDCALL EngineGetParameter(VelmEffect* self, int32_t id, void* destination) {
  if (id != 0)
    return reinterpret_cast<GetParameterFn>(realTable[vad::SlotGetParameter])(self, id,
                                                                              destination);
  const int32_t decision = broken::EngineDecision(self);
  std::memcpy(destination, &decision, 4);
  return 0;
}

void VAD_STDCALL BrokenRelease(VelmEffect* self) {
  Shadow& shadow = ShadowOf(self);
  shadow.initialised = false;
  std::free(shadow.block);
  shadow.block = nullptr;
  reinterpret_cast<InitFn>(realTable[vad::SlotRelease])(self);
}

// Forgets what the proxy keeps per effect, before the effect goes.
void Forget(VelmEffect* effect) {
  for (Shadow& entry : shadows) {
    if (entry.effect != effect) continue;
    std::free(entry.block);
    entry.block = nullptr;
    entry.effect = nullptr;
  }
  for (Carried& entry : carried) {
    if (entry.effect == effect) entry.effect = nullptr;
  }
  for (Counted& entry : counted) {
    if (entry.effect == effect) entry.effect = nullptr;
  }
  broken::EngineForget(effect);
  broken::ForgetRuntimeState(effect);
}

int32_t VAD_STDCALL BrokenGetParameter(VelmEffect* self, int32_t id, void* destination) {
  const int32_t result =
      reinterpret_cast<GetParameterFn>(realTable[vad::SlotGetParameter])(self, id, destination);
  if (TheFault == WritesUnknownId && (id < 0 || id > 2)) *static_cast<uint8_t*>(destination) = 0;
  if (TheFault == AllocatesPinType && id == 2) {
    allocationSink = std::malloc(60);
    std::free(allocationSink);
  }
  return result;
}

int32_t VAD_STDCALL Swallow(VelmEffect*, int32_t, int32_t, void*) { return 0; }

// The notification first, while the old ratio is still stored; then the
// new one, its own notification swallowed.
void VAD_STDCALL BrokenSetParameter(VelmEffect* self, int32_t id, const void* value,
                                    uint32_t unused) {
  auto real = reinterpret_cast<SetParameterFn>(realTable[vad::SlotSetParameter]);
  double old = 0, wanted;
  reinterpret_cast<GetParameterFn>(realTable[vad::SlotGetParameter])(self, 1, &old);
  if (id == 1) std::memcpy(&wanted, value, 8);
  if (id != 1 || wanted == old) return real(self, id, value, unused);
  HostCallback callback;
  std::memcpy(&callback, reinterpret_cast<const uint8_t*>(self) + 4, sizeof callback);
  callback(self, vad::RequestNotify, vad::NotifyParameterChanged, nullptr);
  const HostCallback swallow = &Swallow;
  std::memcpy(reinterpret_cast<uint8_t*>(self) + 4, &swallow, sizeof swallow);
  real(self, id, value, unused);
  std::memcpy(reinterpret_cast<uint8_t*>(self) + 4, &callback, sizeof callback);
}

int32_t VAD_STDCALL BrokenApplyPinFormat(VelmEffect* self, uint32_t a, uint32_t b,
                                         PinBuffer* offer) {
  keptRecord = offer;
  return reinterpret_cast<ApplyPinFormatFn>(realTable[vad::SlotApplyPinFormat])(self, a, b, offer);
}

// Hook13 takes no words after the object; this one removes one more.
int32_t VAD_STDCALL BrokenHook13(VelmEffect*, uint32_t) { return 0; }

}  // namespace

// Hook17 (no words after the object) that returns with EBX changed: only
// assembly can break that rule.
extern "C" void BrokenHook17();
#ifdef _WIN32
#define BROKEN_SYMBOL "_BrokenHook17"
#else
#define BROKEN_SYMBOL "BrokenHook17"
#endif
__asm__(".text\n.globl " BROKEN_SYMBOL "\n" BROKEN_SYMBOL
        ":\n  movl $0x0BADB0B0, %ebx\n  ret $4\n");

// Hook18 (no words after the object) that leaves a value on the x87 stack or
// the direction flag set.
extern "C" void BrokenHook18X87();
extern "C" void BrokenHook18Direction();
#ifdef _WIN32
#define BROKEN_X87 "_BrokenHook18X87"
#define BROKEN_DIRECTION "_BrokenHook18Direction"
#else
#define BROKEN_X87 "BrokenHook18X87"
#define BROKEN_DIRECTION "BrokenHook18Direction"
#endif
__asm__(".text\n.globl " BROKEN_X87 "\n" BROKEN_X87 ":\n  fld1\n  ret $4\n");
__asm__(".text\n.globl " BROKEN_DIRECTION "\n" BROKEN_DIRECTION ":\n  std\n  ret $4\n");

namespace {

std::string Folder() {
#ifdef _WIN32
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&Folder), &self);
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  const std::string file(path, length);
  return file.substr(0, file.find_last_of("\\/") + 1);
#else
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&Folder), &info);
  const std::string file = info.dli_fname ? info.dli_fname : "";
  return file.substr(0, file.find_last_of('/') + 1);
#endif
}

// The real module, loaded on first use (never from the attach entry).
bool LoadReal() {
  if (realLoad) return true;
#ifdef _WIN32
  HMODULE module = LoadLibraryA((Folder() + "VAD.dll").c_str());
  if (!module) return false;
  auto find = [module](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  };
#else
  void* module = dlopen((Folder() + "VAD.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  auto find = [module](const char* name) { return dlsym(module, name); };
#endif
  realGetInfo = reinterpret_cast<GetInfoEffectFn>(find("GetInfoEffect"));
  realUnload = reinterpret_cast<UnLoadEffectFn>(find("UnLoadEffect"));
  realLoad = reinterpret_cast<LoadEffectFn>(find("LoadEffect"));
  return realLoad && realUnload && realGetInfo;
}

}  // namespace

extern "C" {

VAD_EXPORT VAD_STDCALL void GetInfoEffect(char* name, int32_t* infoCode, EffectInfo* info) {
  if (LoadReal()) realGetInfo(name, infoCode, info);
}

VAD_EXPORT VAD_STDCALL VelmEffect* LoadEffect(HostCallback callback, int32_t valueA,
                                              int32_t valueB) {
  if (!LoadReal()) return nullptr;
  VelmEffect* effect = realLoad(callback, valueA, valueB);
  if (!effect) return nullptr;
  auto** table = reinterpret_cast<const void* const**>(effect);
  if (!realTable) {
    realTable = *table;
    std::memcpy(brokenTable, realTable, sizeof brokenTable);
    const bool installed = broken::InstallRuntimeFault(TheFault, brokenTable, realTable) ||
                           broken::InstallChosenFault(TheFault, brokenTable, realTable);
    switch (installed ? 0 : TheFault) {
      case 0: break;  // runtime_faults.cpp's or chosen_faults.cpp's
      case StackImbalance:
        brokenTable[vad::SlotHook13] = reinterpret_cast<const void*>(&BrokenHook13);
        break;
      case ClobbersEbx:
        brokenTable[vad::SlotHook17] = reinterpret_cast<const void*>(&BrokenHook17);
        break;
      case LeavesX87Value:
        brokenTable[vad::SlotHook18] = reinterpret_cast<const void*>(&BrokenHook18X87);
        break;
      case SetsDirectionFlag:
        brokenTable[vad::SlotHook18] = reinterpret_cast<const void*>(&BrokenHook18Direction);
        break;
      case ChangesLocale:
        brokenTable[vad::SlotGetName] = reinterpret_cast<const void*>(&BrokenGetName);
        break;
      case LeaksInInit:
        brokenTable[vad::SlotInit] = reinterpret_cast<const void*>(&BrokenInit);
        break;
      case CounterOverflow:
        brokenTable[vad::SlotInit] = reinterpret_cast<const void*>(&BrokenInit);
        brokenTable[vad::SlotProcess] = reinterpret_cast<const void*>(&BrokenProcess);
        break;
      case WritesUnknownId:
      case AllocatesPinType:
        brokenTable[vad::SlotGetParameter] = reinterpret_cast<const void*>(&BrokenGetParameter);
        break;
      case RatioAfterNotify:
        brokenTable[vad::SlotSetParameter] = reinterpret_cast<const void*>(&BrokenSetParameter);
        break;
      case WritesBeforeInit:
      case WritesAfterFailedInit:
      case LastPatternWins:
      case NoSaturation:
      case SecondInitLeaks:
      case HalfFailedInitLeaks:
        brokenTable[vad::SlotInit] = reinterpret_cast<const void*>(&BrokenInit);
        brokenTable[vad::SlotRelease] = reinterpret_cast<const void*>(&BrokenRelease);
        brokenTable[vad::SlotProcess] = reinterpret_cast<const void*>(&BrokenProcess);
        break;
      case KeepsRecordPointer:
        brokenTable[vad::SlotApplyPinFormat] = reinterpret_cast<const void*>(&BrokenApplyPinFormat);
        brokenTable[vad::SlotProcess] = reinterpret_cast<const void*>(&BrokenProcess);
        break;
      default: brokenTable[vad::SlotProcess] = reinterpret_cast<const void*>(&BrokenProcess); break;
    }
    if (UsesEngine()) {
      brokenTable[vad::SlotInit] = reinterpret_cast<const void*>(&EngineInit);
      brokenTable[vad::SlotProcess] = reinterpret_cast<const void*>(&EngineProcess);
      brokenTable[vad::SlotRelease] = reinterpret_cast<const void*>(&EngineRelease);
      brokenTable[vad::SlotGetParameter] = reinterpret_cast<const void*>(&EngineGetParameter);
    }
  }
  *table = brokenTable;
  return effect;
}

VAD_EXPORT VAD_STDCALL int32_t UnLoadEffect(VelmEffect* effect) {
  if (effect && TheFault == DestructorLeaks) FrameBuffer(effect) = DelayBuffer(effect) = nullptr;
  if (effect) Forget(effect);
  return realUnload ? realUnload(effect) : 1;
}

}  // extern "C"
