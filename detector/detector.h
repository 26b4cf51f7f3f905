// The energy detector's state: the frame it streams the host's blocks
// through, the noise estimate and the decision. The PlugIn object holds it
// right after the host's part, so noiseLevel sits at offset 48.
//
// Process has two paths with the same results. The plain path
// (plain_path.h) is the algorithm as it reads, sample by sample, and takes
// any state and any pins. The fast path (fast_path.h) takes only steady
// states, which one byte, `steady`, names; it is checked against the plain
// path bit for bit.
#pragma once

#include <cstdint>

#include "effect/boundary.h"
#include "effect/sample_format.h"

namespace vad {

constexpr int FrameLength = 512;

class Detector {
 public:
  // Init's work once the host has answered: seeds the noise estimate from
  // the block length and the sample type, clears the decision and the
  // positions, and zero-fills both frames (acquiring them on the first
  // call; after a failed allocation both stay null).
  void Start(int32_t blockLength, int32_t sampleType);
  // Release: frees what is held.
  void Stop();
  // One host block through the frame; nothing at all without the frames.
  // `plainOnly` keeps every chunk and frame on the plain path: the tests'
  // oracle for the fast path.
  void Process(const PinBuffer* input, PinBuffer* const* outputs, bool plainOnly = false);

  alignas(8) double noiseLevel = 0.0;
  alignas(8) double noiseFloor = 0.0;
  int32_t vadFlag = 0;
  alignas(8) double smoothing = 0.75;
  alignas(8) double threshold = 4.0;
  double* frameBuffer = nullptr;
  double* delayBuffer = nullptr;
  int32_t readPos = 0;
  int32_t frameFill = 0;

  // The fast path's state. `steady` is the one sample format that every
  // value of the delayed frame and of the frame gathered so far came from,
  // moved by that format's fast form; FormatNone otherwise (the plain path's
  // state, and the state without frames). Slot 3's assembly entry tests it
  // and nothing else.
  SampleFormat steady = FormatNone;
  // The one format the frame gathered so far came from, by either path;
  // FormatNone once two formats or an unmatched word took part. A frame of
  // one format makes that format steady when it completes.
  SampleFormat gathering = FormatNone;
  // Which of int16Frames holds the frame being gathered.
  uint8_t int16Gathering = 0;
  // The fast forms' sums cover the frame up to here: chainEnergy, the
  // energy of frameBuffer[0, summedFill) in sample order (and delayBuffer
  // holds those new values too), or squareSum, the exact Σ x² of the 16-bit
  // frame's first summedFill samples. The single-sample entry leaves the
  // rest to the next block or the frame's end.
  int32_t summedFill = 0;
  alignas(8) double chainEnergy = 0.0;
  alignas(8) uint64_t squareSum = 0;
  // While 16-bit frames are steady they live here alone, not in the doubles
  // of frameBuffer and delayBuffer: the frame being gathered and the
  // delayed one.
  int16_t int16Frames[2][FrameLength] = {};

 private:
  // One host block as Process has read it.
  struct Block {
    SampleFormat format;
    const void* in;
    void* out;
    void* decision;
    int32_t count;
    bool fastPins;  // apart or shared whole, and not plainOnly
    bool plainOnly;
  };
  // The block chunk by chunk through the frame; `frameEnvironment`: each
  // completed frame sets up the default floating-point environment itself.
  void MoveChunks(const Block& block, bool frameEnvironment);
  void CompleteFrame(bool plainOnly);
};

}  // namespace vad
