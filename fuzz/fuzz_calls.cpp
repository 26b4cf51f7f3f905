// libFuzzer target: the input bytes are the choices of a session of host
// calls on the native module (host/session.h), run in exact mode, so that
// this module's own documented choices are judged too. Any failed check ends
// the run with a trap and one line on stderr naming the check and what
// differed.
//
// Input format, read front to back (past the end every byte reads 0):
//   byte 0       bit 0: one or two cohorts; bit 1: one or two effects in each
//                (the effects of a cohort get the same calls and must give the
//                same bytes)
//   then         the session's choices in the order it makes them: a choice
//                among n <= 256 things is one byte (modulo n), a larger one
//                or a 32-bit word four bytes, little-endian. Each effect
//                created takes LoadEffect's two words; each step the cohort,
//                the operation (a byte modulo 100: Init, Process, the ratio,
//                the other parameters, formats, pin names, declarations,
//                GetName, the hooks, a floating-point setting, Release, a new
//                effect) and then what that operation reads: block lengths,
//                format words, the sample generator with its seed and scale,
//                buffer layouts, host bytes and answers.
// The session runs until the input is used up.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/allocation_counter.h"
#include "host/module.h"
#include "host/session.h"

namespace {

[[noreturn]] void Fail(const char* check, const std::string& detail) {
  std::fprintf(stderr, "fuzz_calls: %s: %s\n", check, detail.c_str());
  __builtin_trap();
}

class TrapVerdicts : public vadhost::Verdicts {
 public:
  void Failed(const char* check, const std::string& detail) override { Fail(check, detail); }
};

class Input : public vadhost::Choices {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint32_t Below(uint32_t n) override { return n <= 256 ? Byte() % n : Word() % n; }
  uint32_t Word() override {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t{Byte()} << (8 * i);
    return word;
  }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

const vadhost::Module& TheModule() {
  static std::unique_ptr<vadhost::Module> module = [] {
    const char* named = std::getenv("VAD_MODULE");
    std::string error;
    auto loaded =
        vadhost::Module::Open(named && *named ? named : vadhost::Module::DefaultPath(), &error);
    if (!loaded) Fail("the module loads", error);
    return loaded;
  }();
  return *module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  TrapVerdicts verdicts;
  const uint32_t shape = in.Below(4);
  vadhost::SessionEngine session(TheModule(), verdicts, in, true, 5000);
  for (uint32_t cohort = 0; cohort <= (shape & 1); ++cohort) session.AddCohort(1 + (shape >> 1));
  while (in.More()) session.Step();
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheModule();
  if (!vadhost::AllocationCounter::Supported())
    Fail("allocation counting works", "not in this build");
  return 0;
}
