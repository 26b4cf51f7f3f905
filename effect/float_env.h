// Keeps the detector's arithmetic independent of the host's SSE settings and
// hands the host's settings back untouched.
//
// The host may run with flush-to-zero, denormals-are-zero or another rounding
// mode; the detector is specified in round-to-nearest doubles with subnormals.
// Arithmetic also sets MXCSR's sticky flags, which belong to the host too. So
// each operation that computes wraps its arithmetic (never a host request) in
// one of these. The x87 unit is never used for arithmetic (-mfpmath=sse).
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace vad {

class DefaultFloatEnvironment {
 public:
  // Round to nearest, all exceptions masked, no flush-to-zero or DAZ.
  static constexpr uint32_t DefaultMxcsr = 0x1F80;
  static constexpr uint32_t StatusFlags = 0x3F;

  DefaultFloatEnvironment() : hostMxcsr_(_mm_getcsr()) {
    if ((hostMxcsr_ & ~StatusFlags) != DefaultMxcsr) _mm_setcsr(DefaultMxcsr);
  }
  ~DefaultFloatEnvironment() {
    if (_mm_getcsr() != hostMxcsr_) _mm_setcsr(hostMxcsr_);
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
  uint32_t hostMxcsr_;
};

}  // namespace vad
