// Host side: calls interface slots through the raw table, exactly as the host
// does, and checks what each call leaves behind (stack, registers, FP state).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "effect/boundary.h"

namespace vadhost {

extern "C" {
// Filled in by the assembly thunk; offsets are fixed there.
struct RawCall {
  const void* function;
  void* thisRegister;  // ECX, for slot 0's member call
  const uint32_t* args;
  uint32_t argCount;
  uint32_t eax;
  uint32_t edx;
  int32_t bytesRemoved;
  uint32_t ebx, esi, edi;
};
void vad_raw_call(RawCall* call);
}

constexpr uint32_t CanaryEbx = 0xB0B0B0B1, CanaryEsi = 0x51515152, CanaryEdi = 0xD1D1D1D3;

uint16_t ReadX87ControlWord();
uint32_t ReadMxcsr();

struct SlotOutcome {
  uint32_t result = 0;        // EAX; a one-byte result is its low byte
  int32_t bytesRemoved = 0;   // by the callee, from the stack words it was given
  int32_t bytesExpected = 0;  // what the table says it must remove
  bool registersKept = true;  // EBX, ESI, EDI as before the call
  uint16_t x87Before = 0, x87After = 0;
  uint32_t mxcsrBefore = 0, mxcsrAfter = 0;

  bool StackBalanced() const { return bytesRemoved == bytesExpected; }
  bool FloatEnvironmentKept() const { return x87Before == x87After && mxcsrBefore == mxcsrAfter; }
  bool Clean() const { return StackBalanced() && registersKept && FloatEnvironmentKept(); }
  // One line naming what went wrong, empty when Clean().
  std::string Problems() const;
};

// The function in `slot` of the effect's table.
inline const void* SlotFunction(vad::VelmEffect* effect, int slot) {
  return (*reinterpret_cast<const void* const* const*>(effect))[slot];
}

// Calls `slot` of `effect` with the words after the object (for slot 0, the
// flags word; the object then travels in ECX). Any word count may be passed,
// so a caller can also see what a slot does with the wrong number of words.
SlotOutcome CallSlot(vad::VelmEffect* effect, int slot, std::initializer_list<uint32_t> words);

// Calls a plain stdcall function (an export) with its words.
SlotOutcome CallExport(const void* function, std::initializer_list<uint32_t> words);

template <typename T>
uint32_t Word(T* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
inline uint32_t Word(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace vadhost
