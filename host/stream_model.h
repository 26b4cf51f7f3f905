// An independent model of what the module must put on its two output pins,
// written from the behaviour's description rather than from the module: it
// keeps the frame value of every sample since Init and derives each output
// sample from its position (one frame back), not from buffers and counters.
#pragma once

#include <cstdint>
#include <vector>

#include "effect/sample_format.h"

namespace vadhost {

class StreamModel {
 public:
  static constexpr int64_t Frame = 512;

  void Init(int32_t blockLength, int32_t sampleType);
  // The ratio as the module stores it: a value numerically equal to the
  // stored one (0.0 and -0.0 alike; NaN equals nothing) changes nothing,
  // otherwise negatives become 0.0. True when the module must then notify.
  bool SetThreshold(double ratio);
  // By reference, like Value(): the ratio may be a signalling NaN.
  const double& Threshold() const { return threshold_; }
  int32_t Decision() const { return decisions_.empty() ? 0 : decisions_.back(); }
  int64_t Samples() const { return samples_; }
  double NoiseLevel() const { return noiseLevel_; }

  // One host block of `count` samples in `format`. Fills what "Output" and
  // "VAD" must hold, in that format's bytes; `written` is false when the
  // format moves no samples (the pins must then keep their contents).
  struct Block {
    std::vector<uint8_t> output, vad;
    // The frame value each sample of "Output" plays out, before any
    // conversion to the pin's type (0 for the first frame).
    std::vector<double> delayed;
    bool written = false;
  };
  Block Process(vad::SampleFormat format, const void* input, int32_t count);

  // At the quiet fixed point: a whole number of frames in, the last frame
  // all zeros, the noise level at its floor (above 0) and the decision 0, so
  // that a frame of zeros changes nothing but the count.
  bool Quiet() const;
  // Frames of zeros, at the quiet fixed point, counted without being kept.
  void SkipQuietFrames(int64_t frames);

  // How a `format` word reads, from the four bit patterns alone: 2 or 0x41 is
  // a 64-bit float, 9 a 16-bit integer, 5 a 32-bit integer, 0x21 a 32-bit
  // float. A word with several patterns is read as the first of them in that
  // order, the module's documented choice; FormatNone when none matches.
  static vad::SampleFormat FormatOf(uint32_t word);

 private:
  // By reference: a double returned by value travels through the x87 stack
  // on i386, which would quieten a signalling NaN that must come out bit for bit.
  const double& Value(int64_t n) const { return values_[n - firstKept_]; }
  void CompleteFrame(int64_t first);

  // Frame value of every sample since Init; positions before firstKept_ are
  // dropped once no output can refer to them, so long runs stay small.
  std::vector<double> values_;
  int64_t firstKept_ = 0;
  int64_t samples_ = 0;
  std::vector<int32_t> decisions_;  // one per completed frame from firstDecision_ on
  int64_t firstDecision_ = 0;
  double noiseLevel_ = 0, noiseFloor_ = 0, threshold_ = 4.0;
};

// The conversions a delayed value takes on its way out, by format.
int32_t ModelToInt32(double value);

}  // namespace vadhost
