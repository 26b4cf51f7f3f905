// One chunk of a host block through the frame, per sample type: the input
// into frameBuffer, the delayed frame out to "Output", the decision to "VAD",
// and the chunk's share of the frame energy.
//
// Every type has a plain form that reads like the algorithm, sample by
// sample, and a fast form (SSE2) that the tests compare with it bit for bit.
// The fast forms move several samples per step, so they need pins that are
// each null, the input itself, or apart from the others (PinsMoveAsBlocks);
// the plain forms take any pins.
//
// The fast forms also write each new frame value into the delayed frame at
// its position once the old value there has gone out. No output reads that
// position again before the frame completes, and at completion it must hold
// the new value anyway, so CompleteFrame's copy is already done for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vad {

template <typename Sample>
struct Chunk {
  const Sample* input;
  Sample* output;    // null: not written
  Sample* decision;  // null: not written
  double* frame;     // frameBuffer + frameFill
  double* delayed;   // delayBuffer + frameFill
  int32_t count;
  Sample flag;  // vadFlag in the pin's type
};

// The 16-bit samples of the frame being gathered and of the delayed frame,
// kept beside the doubles while frames come from 16-bit pins only.
struct Int16Shadow {
  int16_t* frame;          // at frameFill
  const int16_t* delayed;  // at frameFill; valid only if the delayed frame came from 16-bit pins
};

// How the 16-bit fast form makes "Output" samples.
enum class Int16Out {
  FromShadow,  // the delayed frame came from 16-bit pins: its samples as they were
  FromInt32,   // every delayed value is an integer in the 32-bit range
  Converted,   // any delayed value: truncated, saturated, NaN as 0, low 16 bits
};

// True when each output is null, the input itself, or apart from the input,
// and the outputs are apart from each other or the same buffer.
bool PinsMoveAsBlocks(const void* input, const void* output, const void* decision, int32_t count,
                      int32_t bytesPerSample);

// Plain forms. The 16-bit one returns the chunk's exact Σ x² and fills the
// shadow; the others continue `energy` over the chunk in sample order.
uint64_t MoveInt16Plain(const Chunk<int16_t>& chunk, int16_t* shadowFrame);
void MoveInt32Plain(const Chunk<int32_t>& chunk, double& energy);
void MoveFloatPlain(const Chunk<float>& chunk, double& energy);
void MoveDoublePlain(const Chunk<double>& chunk, double& energy);

// Fast forms, same results (and the delayed frame written as described
// above). `delayedAreInt32` promises that every delayed value is an integer
// in the 32-bit range, so truncation needs no fix-ups.
// Without `writeDoubles` (only with Int16Out::FromShadow) the 16-bit form
// fills the shadow alone and leaves frame and delayed as they are.
uint64_t MoveInt16Fast(const Chunk<int16_t>& chunk, const Int16Shadow& shadow, Int16Out outputs,
                       bool writeDoubles = true);
void MoveInt32Fast(const Chunk<int32_t>& chunk, bool delayedAreInt32, double& energy);
void MoveFloatFast(const Chunk<float>& chunk, double& energy);
void MoveDoubleFast(const Chunk<double>& chunk, double& energy);

// The exact Σ x² of a frame's 512 16-bit values (a shadow frame).
uint64_t SquareSumOfShadow(const int16_t* frame);

// Continues `energy` over a frame's 512 values in sample order, as
// ContinueEnergy does, while copying them bit for bit to `copy`: the copy
// costs nothing under the additions' latency.
void SumAndCopyFrame(double& energy, const double* frame, double* copy);

// The 512 values of a frame, bit for bit (CompleteFrame's copy, for frames
// that a plain form or a single-sample call took part in).
void CopyFrame(double* destination, const double* source);

}  // namespace vad
