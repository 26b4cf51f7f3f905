// Host side: calls interface slots through the raw table, exactly as the host
// does, and checks what each call leaves behind: the stack, the callee-saved
// registers, the floating-point settings, the x87 register stack and the
// direction flag, each a rule of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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
  // Read by the thunk directly before and after the call.
  uint16_t x87ControlBefore, x87ControlAfter;
  uint32_t mxcsrBefore, mxcsrAfter;
  uint32_t eflagsAfter;
  // The x87 environment after the call (fnstenv): control, status and tag
  // word in the low halves of the first three words.
  uint32_t x87Environment[7];
};
void vad_raw_call(RawCall* call);
}
static_assert(offsetof(RawCall, x87ControlBefore) == 40 && offsetof(RawCall, mxcsrBefore) == 44 &&
                  offsetof(RawCall, mxcsrAfter) == 48 && offsetof(RawCall, eflagsAfter) == 52 &&
                  offsetof(RawCall, x87Environment) == 56,
              "raw_call.S writes these offsets");

constexpr uint32_t CanaryEbx = 0xB0B0B0B1, CanaryEsi = 0x51515152, CanaryEdi = 0xD1D1D1D3;

uint16_t ReadX87ControlWord();
uint32_t ReadMxcsr();

// MXCSR bits 0 to 5 are the status flags that arithmetic raises; the rest are
// the settings (denormals-are-zero, exception masks, rounding, flush-to-zero).
constexpr uint32_t MxcsrStatusFlags = 0x3F;

// What a call must leave as it found it. Status flags are not among them:
// a module's arithmetic may raise them.
enum class CallRule { Stack, Registers, X87Control, MxcsrSettings, X87Stack, DirectionFlag };
constexpr CallRule CallRules[] = {CallRule::Stack,      CallRule::Registers,
                                  CallRule::X87Control, CallRule::MxcsrSettings,
                                  CallRule::X87Stack,   CallRule::DirectionFlag};
// "keeps EBX, ESI and EDI", for check names.
const char* RuleName(CallRule rule);

struct SlotOutcome {
  uint32_t result = 0;        // EAX; a one-byte result is its low byte
  int32_t bytesRemoved = 0;   // by the callee, from the stack words it was given
  int32_t bytesExpected = 0;  // what the table says it must remove
  bool registersKept = true;  // EBX, ESI, EDI as before the call
  uint16_t x87Before = 0, x87After = 0;
  uint32_t mxcsrBefore = 0, mxcsrAfter = 0;
  uint16_t x87Tags = 0xFFFF;  // after the call; all ones: every register empty
  bool directionFlagSet = false;

  bool StackBalanced() const { return bytesRemoved == bytesExpected; }
  bool Kept(CallRule rule) const;
  bool Clean() const;
  // One line naming what went wrong, empty when Clean().
  std::string Problems() const;
  std::string Problem(CallRule rule) const;
  // Status flags that differ after the call: not a fault, worth a note.
  uint32_t StatusFlagsChanged() const { return (mxcsrBefore ^ mxcsrAfter) & MxcsrStatusFlags; }
  std::string StatusFlagsNote() const;
};

// The function in `slot` of the effect's table.
inline const void* SlotFunction(vad::VelmEffect* effect, int slot) {
  return (*reinterpret_cast<const void* const* const*>(effect))[slot];
}

// The stack words of one call, viewed, not copied: a braced list, a vector
// or the first `count` words of an array, whatever the slot's word count.
// A view is a parameter only, so a braced list outlives it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
class ArgumentWords {
 public:
  ArgumentWords(std::initializer_list<uint32_t> words)
      : words_(words.begin()), count_(words.size()) {}
  ArgumentWords(const std::vector<uint32_t>& words) : words_(words.data()), count_(words.size()) {}
  ArgumentWords(const uint32_t* words, size_t count) : words_(words), count_(count) {}
  const uint32_t* begin() const { return words_; }
  const uint32_t* end() const { return words_ + count_; }
  size_t size() const { return count_; }

 private:
  const uint32_t* words_;
  size_t count_;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Calls `slot` of `effect` with the words after the object (for slot 0, the
// flags word; the object then travels in ECX). Any word count may be passed,
// so a caller can also see what a slot does with the wrong number of words.
SlotOutcome CallSlot(vad::VelmEffect* effect, int slot, ArgumentWords words);

// Calls a plain stdcall function (an export) with its words.
SlotOutcome CallExport(const void* function, ArgumentWords words);

template <typename T>
uint32_t Word(T* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
inline uint32_t Word(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace vadhost
