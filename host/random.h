// xorshift32: the same numbers in every build and C++ library, so a seed
// replays a test, fuzz input or soak run exactly anywhere.
#pragma once

#include <cstdint>

namespace vadhost {

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform in [low, high].
  int32_t Between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(Next() % static_cast<uint32_t>(high - low + 1));
  }
  // Uniform in [0, n).
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
  // Uniform in [0, 1).
  double Unit() { return (Next() >> 8) * (1.0 / 16777216.0); }
  // Uniform in [-1, 1).
  double Signed() { return static_cast<int32_t>(Next()) / 2147483648.0; }

 private:
  uint32_t state_;
};

}  // namespace vadhost
