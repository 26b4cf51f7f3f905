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

// The frame energy, E = Σ x² over the 512 values in sample order, continued
// from `energy`: E = E + x·x. The order fixes the rounding, hence the bits.
// In-out by reference: a double returned by value would pass through the
// x87 stack on i386.
inline void ContinueEnergy(double& energy, const double* values, int32_t count) {
  double sum = energy;
  for (int32_t i = 0; i < count; ++i) sum = sum + values[i] * values[i];
  energy = sum;
}

}  // namespace vad
