// The frame energy, E = Σ x² over the 512 frame values in sample order, and
// the exact shortcut that integer frames allow.
//
// In general the order of the additions fixes the rounding, so the sum is one
// dependent chain. When every value is an integer and the exact sum stays
// below 2^53, every partial sum is exact whatever the order, and an integer
// sum converted once gives the same double bit for bit. A frame gathered
// entirely from 16-bit pins qualifies: 512 × 32768² = 2^39.
#pragma once

#include <cstdint>

namespace vad {

// Continues `energy` over `count` values in order: energy = energy + x·x.
// In-out by reference: a double returned by value would pass through the x87
// stack on i386.
inline void ContinueEnergy(double& energy, const double* values, int32_t count) {
  double sum = energy;
  for (int32_t i = 0; i < count; ++i) sum = sum + values[i] * values[i];
  energy = sum;
}

// Σ x² of values that are 16-bit integers, exactly.
inline uint64_t SquareSumOfInt16Values(const double* values, int32_t count) {
  uint64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = static_cast<int32_t>(values[i]);
    sum += static_cast<uint32_t>(x * x);
  }
  return sum;
}

// An exact square sum of at most 2^39 as a double, without the x87 unit that
// i386 uses for 64-bit integer conversions: both halves and the result are exact.
inline void ExactSumToDouble(uint64_t sum, double& energy) {
  energy = static_cast<double>(static_cast<int32_t>(sum >> 16)) * 65536.0 +
           static_cast<double>(static_cast<int32_t>(sum & 0xFFFF));
}

}  // namespace vad
