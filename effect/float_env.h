// Keeps the detector's arithmetic independent of the host's SSE settings and
// hands the host's settings back untouched.
//
// The host may run with flush-to-zero, denormals-are-zero or another rounding
// mode; the detector is specified in round-to-nearest doubles with subnormals.
// Arithmetic also sets MXCSR's sticky flags, which belong to the host too. So
// each operation that computes wraps its arithmetic (never a host request) in
// one of these. The x87 unit is never used for arithmetic (-mfpmath=sse).
#pragma once

#include <cstdint>

namespace vad {

// MXCSR through volatile asm rather than _mm_getcsr/_mm_setcsr: the compiler
// takes those for plain reads and writes, so it may fold the closing read
// into the opening one where no write lies between, and miss the flags that
// the arithmetic in between raised. The memory clobber keeps loads and
// stores of the operands on their side of the read.
inline uint32_t ReadMxcsr() {
  uint32_t mxcsr;
  asm volatile("stmxcsr %0" : "=m"(mxcsr) : : "memory");
  return mxcsr;
}
inline void WriteMxcsr(uint32_t mxcsr) { asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory"); }

class DefaultFloatEnvironment {
 public:
  // Round to nearest, all exceptions masked, no flush-to-zero or DAZ.
  static constexpr uint32_t DefaultMxcsr = 0x1F80;
  static constexpr uint32_t StatusFlags = 0x3F;

  DefaultFloatEnvironment() : hostMxcsr_(ReadMxcsr()) {
    if ((hostMxcsr_ & ~StatusFlags) != DefaultMxcsr) WriteMxcsr(DefaultMxcsr);
  }
  ~DefaultFloatEnvironment() {
    if (ReadMxcsr() != hostMxcsr_) WriteMxcsr(hostMxcsr_);
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
  uint32_t hostMxcsr_;
};

}  // namespace vad
