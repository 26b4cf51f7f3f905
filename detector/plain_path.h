// The plain path of Process: the algorithm sample by sample, as it reads.
// It takes any state and any pins, and is the oracle of the fast path.
#pragma once

#include <cstdint>

#include "detector/detector.h"

namespace vad {

// One chunk at readPos and frameFill: each input sample into frameBuffer,
// the delayed frame's sample at that position out to "Output", vadFlag to
// "VAD" (null outputs skipped). Needs the default floating-point
// environment, and frameBuffer and delayBuffer current.
void MovePlainChunk(Detector& detector, SampleFormat format, const void* input, void* output,
                    void* decision, int32_t count);

// The frame energy is the sum of one term per value, E = Σ x², added in
// sample order: the order fixes the rounding, hence the bits. The term is
// defined here alone, for one double or the two of an SSE2 vector; the plain
// path and the fast path's chain forms both take it from here. Two fast
// forms rely on it being x² (fast_path.h): the 16-bit forms sum exact
// integer squares, and the double form takes values whose square is +0 as
// zero. After a change, the fast-path test shows the 16-bit forms differ.
template <typename Values>
[[gnu::always_inline]] inline Values EnergyTerm(Values x) {
  return x * x;
}

// The frame energy continued from `energy` over `count` values. In-out by
// reference: a double returned by value would pass through the x87 stack on i386.
inline void ContinueEnergy(double& energy, const double* values, int32_t count) {
  double sum = energy;
  for (int32_t i = 0; i < count; ++i) sum = sum + EnergyTerm(values[i]);
  energy = sum;
}

}  // namespace vad
