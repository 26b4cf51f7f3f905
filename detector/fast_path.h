// The fast path of Process: SSE2 forms for steady states only, where every
// value of the delayed frame and of the frame gathered so far came from one
// sample format (Detector::steady) and the pins are apart or shared whole.
// In such a state every conversion is exact, so the forms may move several
// samples per step and keep the frame energy while they move:
//
//   16-bit: the frames live in two 16-bit shadows (int16Frames) instead of
//     the doubles; "Output" copies the delayed shadow; the energy is the
//     exact integer Σ x², equal to the sequential sum because every partial
//     sum of at most 512 × 32768² = 2^39 is exact in a double.
//   32-bit integer, float, double: the samples widen into frameBuffer and
//     also into delayBuffer at the position whose delayed value has just
//     gone out, so the completed frame needs no copy; the energy chain runs
//     in the same loop as the moves, in the time its dependent additions
//     leave free. Samples the single-sample entry moved get both, sum and
//     copy, in one pass at the next block or the frame's end.
//
// Everything else goes to the plain path (plain_path.h): LeaveSteady puts
// the doubles it reads in place, and a frame of one format that completes
// there makes the next one steady again (EnterSteady), so a format change,
// a mixed frame, an unmatched word or overlapping pins cost at most the
// next two frames.
#pragma once

#include <cstdint>

#include "detector/detector.h"

namespace vad {

// True when each output is null, the input itself, or apart from the input,
// and the outputs are apart from each other or the same buffer.
bool PinsApart(const void* input, const void* output, const void* decision, int32_t count,
               int32_t bytesPerSample);

// One chunk in the steady state of `format` (== detector.steady), pins apart
// or shared whole. The 16-bit form is exact and needs no floating-point
// environment; the others need the default one.
void MoveSteadyChunk(Detector& detector, SampleFormat format, const void* input, void* output,
                     void* decision, int32_t count);

// A steady frame's energy, from the sums kept and the samples not yet summed.
void SteadyEnergy(Detector& detector, double& energy);
// After a steady frame's energy: that frame becomes the delayed one.
void HandOverSteady(Detector& detector);
// Before a plain chunk: the doubles the plain path reads, from the 16-bit
// shadows where they live there; the state is no longer steady.
void LeaveSteady(Detector& detector);
// After the plain path completed a frame whose every value came from
// `format`: the next frame is steady in that format.
void EnterSteady(Detector& detector, SampleFormat format);

}  // namespace vad
