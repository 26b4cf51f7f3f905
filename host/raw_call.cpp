#include "host/raw_call.h"

namespace vadhost {

uint16_t ReadX87ControlWord() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

uint32_t ReadMxcsr() {
  uint32_t word;
  __asm__ __volatile__("stmxcsr %0" : "=m"(word));
  return word;
}

std::string SlotOutcome::Problems() const {
  std::string text;
  auto add = [&text](const std::string& item) { text += (text.empty() ? "" : "; ") + item; };
  if (!StackBalanced()) {
    add("removed " + std::to_string(bytesRemoved) + " argument bytes, expected " +
        std::to_string(bytesExpected));
  }
  if (!registersKept) add("callee-saved register EBX, ESI or EDI changed");
  if (x87Before != x87After) {
    add("x87 control word changed from " + std::to_string(x87Before) + " to " +
        std::to_string(x87After));
  }
  if (mxcsrBefore != mxcsrAfter) {
    add("MXCSR changed from " + std::to_string(mxcsrBefore) + " to " + std::to_string(mxcsrAfter));
  }
  return text;
}

namespace {

// The widest slot takes the object and 11 words; the arrays stay on the stack
// so that a call allocates nothing (tests count allocations around calls).
constexpr size_t MaxWords = 16;

struct Words {
  uint32_t word[MaxWords];
  uint32_t count = 0;
  void Add(uint32_t value) {
    if (count < MaxWords) word[count++] = value;
  }
};

SlotOutcome Call(const void* function, void* thisRegister, const Words& words,
                 int32_t bytesExpected) {
  RawCall call{function, thisRegister, words.word, words.count, 0, 0, 0, 0, 0, 0};
  SlotOutcome outcome;
  outcome.bytesExpected = bytesExpected;
  outcome.x87Before = ReadX87ControlWord();
  outcome.mxcsrBefore = ReadMxcsr();
  vad_raw_call(&call);
  outcome.x87After = ReadX87ControlWord();
  outcome.mxcsrAfter = ReadMxcsr();
  outcome.result = call.eax;
  outcome.bytesRemoved = call.bytesRemoved;
  outcome.registersKept = call.ebx == CanaryEbx && call.esi == CanaryEsi && call.edi == CanaryEdi;
  return outcome;
}

}  // namespace

SlotOutcome CallSlot(vad::VelmEffect* effect, int slot, std::initializer_list<uint32_t> words) {
  const void* function = SlotFunction(effect, slot);
  Words all;
  if (slot == vad::SlotDestroy) {
    for (uint32_t word : words) all.Add(word);
    return Call(function, effect, all, 4 * vad::SlotArgumentWords[slot]);
  }
  all.Add(Word(effect));
  for (uint32_t word : words) all.Add(word);
  return Call(function, nullptr, all, 4 * (1 + vad::SlotArgumentWords[slot]));
}

SlotOutcome CallExport(const void* function, std::initializer_list<uint32_t> words) {
  Words all;
  for (uint32_t word : words) all.Add(word);
  return Call(function, nullptr, all, 4 * static_cast<int32_t>(words.size()));
}

}  // namespace vadhost
