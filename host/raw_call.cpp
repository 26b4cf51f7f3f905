#include "host/raw_call.h"

#include <cstdio>

#include "host/boundary_expectations.h"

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

namespace {

std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

struct Field {
  uint32_t bits;
  const char* name;
};

// The names of the fields of `changed`, for a message.
template <size_t N>
std::string Names(uint32_t changed, const Field (&fields)[N]) {
  std::string text;
  for (const Field& field : fields) {
    if (changed & field.bits) text += (text.empty() ? "" : ", ") + std::string(field.name);
  }
  return text;
}

const Field X87Fields[] = {{0x003F, "exception masks"},
                           {0x0300, "precision"},
                           {0x0C00, "rounding"},
                           {0xF0C0, "reserved bits"}};
const Field MxcsrFields[] = {{0x0040, "denormals-are-zero"},
                             {0x1F80, "exception masks"},
                             {0x6000, "rounding"},
                             {0x8000, "flush-to-zero"},
                             {0xFFFF0000, "reserved bits"}};
const Field StatusFlags[] = {{0x01, "invalid"},  {0x02, "denormal"},  {0x04, "divide-by-zero"},
                             {0x08, "overflow"}, {0x10, "underflow"}, {0x20, "precision"}};

int X87ValuesHeld(uint16_t tags) {
  int held = 0;
  for (int reg = 0; reg < 8; ++reg) held += ((tags >> (2 * reg)) & 3) != 3;
  return held;
}

}  // namespace

const char* RuleName(CallRule rule) {
  switch (rule) {
    case CallRule::Stack: return "removes exactly its argument bytes";
    case CallRule::Registers: return "keeps EBX, ESI and EDI";
    case CallRule::X87Control: return "keeps the x87 control word";
    case CallRule::MxcsrSettings: return "keeps the MXCSR settings";
    case CallRule::X87Stack: return "leaves the x87 stack empty";
    case CallRule::DirectionFlag: return "leaves the direction flag clear";
  }
  return "?";
}

bool SlotOutcome::Kept(CallRule rule) const {
  switch (rule) {
    case CallRule::Stack: return StackBalanced();
    case CallRule::Registers: return registersKept;
    case CallRule::X87Control: return x87Before == x87After;
    case CallRule::MxcsrSettings:
      return (mxcsrBefore & ~MxcsrStatusFlags) == (mxcsrAfter & ~MxcsrStatusFlags);
    case CallRule::X87Stack: return x87Tags == 0xFFFF;
    case CallRule::DirectionFlag: return !directionFlagSet;
  }
  return false;
}

bool SlotOutcome::Clean() const {
  for (CallRule rule : CallRules) {
    if (!Kept(rule)) return false;
  }
  return true;
}

std::string SlotOutcome::Problem(CallRule rule) const {
  if (Kept(rule)) return {};
  switch (rule) {
    case CallRule::Stack:
      return "removed " + std::to_string(bytesRemoved) + " argument bytes, expected " +
             std::to_string(bytesExpected);
    case CallRule::Registers: return "callee-saved register EBX, ESI or EDI changed";
    case CallRule::X87Control:
      return "x87 control word changed from " + Hex4(x87Before) + " to " + Hex4(x87After) + " (" +
             Names(x87Before ^ x87After, X87Fields) + ")";
    case CallRule::MxcsrSettings:
      return "MXCSR settings changed from " + Hex4(mxcsrBefore & ~MxcsrStatusFlags) + " to " +
             Hex4(mxcsrAfter & ~MxcsrStatusFlags) + " (" +
             Names((mxcsrBefore ^ mxcsrAfter) & ~MxcsrStatusFlags, MxcsrFields) + ")";
    case CallRule::X87Stack: {
      const int held = X87ValuesHeld(x87Tags);
      return "x87 stack holds " + std::to_string(held) + (held == 1 ? " value" : " values") +
             " after the call (tag word " + Hex4(x87Tags) + ")";
    }
    case CallRule::DirectionFlag: return "direction flag left set";
  }
  return {};
}

std::string SlotOutcome::Problems() const {
  std::string text;
  for (CallRule rule : CallRules) {
    const std::string problem = Problem(rule);
    if (!problem.empty()) text += (text.empty() ? "" : "; ") + problem;
  }
  return text;
}

std::string SlotOutcome::StatusFlagsNote() const {
  const uint32_t changed = StatusFlagsChanged();
  if (!changed) return {};
  char text[48];
  std::snprintf(text, sizeof text, "MXCSR status flags 0x%02X -> 0x%02X",
                mxcsrBefore & MxcsrStatusFlags, mxcsrAfter & MxcsrStatusFlags);
  return std::string(text) + " (" + Names(changed, StatusFlags) + ")";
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
  RawCall call{};
  call.function = function;
  call.thisRegister = thisRegister;
  call.args = words.word;
  call.argCount = words.count;
  vad_raw_call(&call);
  SlotOutcome outcome;
  outcome.bytesExpected = bytesExpected;
  outcome.x87Before = call.x87ControlBefore;
  outcome.x87After = call.x87ControlAfter;
  outcome.mxcsrBefore = call.mxcsrBefore;
  outcome.mxcsrAfter = call.mxcsrAfter;
  outcome.x87Tags = static_cast<uint16_t>(call.x87Environment[2]);
  outcome.directionFlagSet = (call.eflagsAfter & 0x400) != 0;
  outcome.result = call.eax;
  outcome.bytesRemoved = call.bytesRemoved;
  outcome.registersKept = call.ebx == CanaryEbx && call.esi == CanaryEsi && call.edi == CanaryEdi;
  return outcome;
}

}  // namespace

SlotOutcome CallSlot(vad::VelmEffect* effect, int slot, ArgumentWords words) {
  const void* function = SlotFunction(effect, slot);
  Words all;
  if (slot == vad::SlotDestroy) {
    for (uint32_t word : words) all.Add(word);
    return Call(function, effect, all, 4 * ExpectedArgumentWords[slot]);
  }
  all.Add(Word(effect));
  for (uint32_t word : words) all.Add(word);
  return Call(function, nullptr, all, 4 * (1 + ExpectedArgumentWords[slot]));
}

SlotOutcome CallExport(const void* function, ArgumentWords words) {
  Words all;
  for (uint32_t word : words) all.Add(word);
  return Call(function, nullptr, all, 4 * static_cast<int32_t>(words.size()));
}

}  // namespace vadhost
