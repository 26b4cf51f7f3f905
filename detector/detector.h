// The energy detector's state: the frame it streams the host's blocks
// through, the noise estimate and the decision. The PlugIn object holds it
// right after the host's part, at NoiseLevelOffset.
//
// Process has two paths with the same results. The plain path
// (plain_path.h) is the algorithm as it reads, sample by sample, and takes
// any state and any pins. The fast path (fast_path.h) takes only steady
// states, and keeps what it needs for them to itself; it is checked against
// the plain path bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detector/block.h"
#include "detector/fast_path.h"
#include "effect/boundary.h"
#include "effect/float_env.h"
#include "effect/sample_format.h"

namespace vad {

// The tests' oracle: a detector whose every chunk and frame goes the plain way.
struct PlainOnly {};

class Detector {
 public:
  Detector() = default;
  explicit Detector(PlainOnly) : fastPath_(FastPath::Closed{}) {}

  // Init's work once the host has answered: seeds the noise estimate from
  // the block length and the sample type, clears the decision and the
  // positions, and zero-fills both frames (acquiring them on the first
  // call; after a failed allocation both stay null).
  void Start(int32_t blockLength, int32_t sampleType);
  // Release: frees what is held.
  void Stop();
  // One host block through the frame: "Output" gets the input delayed by
  // one frame, "VAD" the decision of the frame that is leaving on "Output".
  // Nothing at all without the frames.
  void Process(const PinBuffer* input, PinBuffer* const* outputs);

  // The sample format the fast path is steady in, or FormatNone.
  SampleFormat Steady() const { return fastPath_.Steady(); }

  alignas(8) double noiseLevel = 0.0;
  alignas(8) double noiseFloor = 0.0;
  int32_t vadFlag = 0;
  alignas(8) double smoothing = 0.75;
  alignas(8) double threshold = 4.0;
  double* frameBuffer = nullptr;
  double* delayBuffer = nullptr;
  int32_t readPos = 0;
  int32_t frameFill = 0;

 private:
  friend struct DetectorLayout;

  // The block chunk by chunk through the frame; `frameEnvironment`: each
  // completed frame sets up the default floating-point environment itself.
  void MoveChunks(const Block& block, bool frameEnvironment);
  void CompleteFrame();

  FastPath fastPath_;
};

// Inline, so that slot 3's general entry costs no call of its own (3 % of a
// block of 64 samples).
inline void Detector::Process(const PinBuffer* input, PinBuffer* const* outputs) {
  // No buffers (before Init, after Release, or Init ran out of memory): the
  // block passes untouched rather than through a null frame.
  if (!frameBuffer || !delayBuffer) return;
  const int32_t count = input->sampleCount;
  if (count <= 0) return;
  Block block{
      ClassifyFormat(input->format), input->data, outputs[0]->data, outputs[1]->data, count, false};
  block.pinsApart = block.format != FormatNone && PinsApart(block.in, block.out, block.decision,
                                                            count, BytesPerSample(block.format));
  // An exact block raises nothing: only its frames' decisions need the
  // default floating-point environment. Anything else gets it once for the
  // whole block.
  if (fastPath_.Exact(block)) {
    MoveChunks(block, true);
  } else {
    DefaultFloatEnvironment fp;
    MoveChunks(block, false);
  }
}

// What the single-sample entry reads by number (fast_path.h), against the
// members: the detector starts at NoiseLevelOffset in the effect object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct DetectorLayout {
  static_assert(offsetof(Detector, noiseLevel) == 0);
  static_assert(NoiseLevelOffset + offsetof(Detector, vadFlag) == PLUGIN_VAD_FLAG);
  static_assert(NoiseLevelOffset + offsetof(Detector, frameBuffer) == PLUGIN_FRAME_BUFFER);
  static_assert(NoiseLevelOffset + offsetof(Detector, delayBuffer) == PLUGIN_DELAY_BUFFER);
  static_assert(NoiseLevelOffset + offsetof(Detector, frameFill) == PLUGIN_FRAME_FILL);
  static_assert(NoiseLevelOffset + offsetof(Detector, fastPath_) == PLUGIN_FAST_PATH);
};
#pragma GCC diagnostic pop

}  // namespace vad
