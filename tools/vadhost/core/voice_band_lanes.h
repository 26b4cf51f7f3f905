// The voice band's sections over several stretches at once, one stretch in
// each lane of the vector registers (VoiceBand::ProcessLong): two lanes in
// SSE2, four in AVX where the processor and the system have it.
#pragma once

#include <cstddef>

namespace vadhost {

// The coefficients, the same in every lane, and each lane's state (the
// sections' unit numerators, VoiceBand::Section); `gain` scales the last
// section's output.
template <size_t L>
struct alignas(16) LaneSection {
  double b1[L], a1[L], a2[L], z2[L];
};
template <size_t L>
struct LaneState {
  LaneSection<L> sections[4];
  alignas(16) double z1[4][L];
  alignas(16) double gain[L];
};

// Runs `steps` steps of every lane: lane 0 filters in[t] into out[t], lane
// j of 1 to L - 2 in[t + j * step], and lane L - 1 in[t + last]. Each does
// the plain form's operations in its order, so its bits are the plain
// form's from the same state.
template <size_t L>
using LaneSteps = void (*)(LaneState<L>* state, const double* in, double* out, size_t step,
                           size_t last, size_t steps);

// For 1 to 4 sections; the four-lane form's state is best 64-byte aligned.
LaneSteps<2> PairSteps(size_t sections);
LaneSteps<4> QuadSteps(size_t sections);  // only where HasAvx()

// The processor has AVX and the system saves its registers.
bool HasAvx();

}  // namespace vadhost
