/*
 * Models a one-frame delay line with an energy-based decision for each 512-sample frame. Process
 * reads the value and decision from one frame back before storing the new sample, and runs
 * CompleteFrame once a frame is full, so its decision is ready when that frame starts to play out.
 * Stored values and decisions are found by absolute position minus firstKept_ or firstDecision_,
 * so these offsets must move whenever the vectors are trimmed.
 */
#include "host/stream_model.h"

#include <cstring>

namespace vadhost {

int32_t ModelToInt32(double value) {
  if (value != value) return 0;
  // The limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined.
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(value);  // truncates toward zero
}

void StreamModel::Init(int32_t blockLength, int32_t sampleType) {
  values_.clear();
  firstKept_ = samples_ = firstDecision_ = 0;
  decisions_.clear();
  noiseLevel_ = blockLength * (sampleType == 1 ? 1048576.0 : 4503599090499600.0);
  noiseFloor_ = noiseLevel_ / 64;
}

bool StreamModel::SetThreshold(double ratio) {
  // Compared before clamping: -1.0 with 0.0 stored still returns true, though the ratio stays 0.0.
  if (ratio == threshold_) return false;
  threshold_ = ratio < 0.0 ? 0.0 : ratio;
  return true;
}

vad::SampleFormat StreamModel::FormatOf(uint32_t word) {
  auto has = [word](uint32_t bits) { return (word & bits) == bits; };
  if (has(0x02) || has(0x41)) return vad::FormatDouble;
  if (has(0x09)) return vad::FormatInt16;
  if (has(0x05)) return vad::FormatInt32;
  if (has(0x21)) return vad::FormatFloat;
  return vad::FormatNone;
}

void StreamModel::CompleteFrame(int64_t first) {
  double energy = 0.0;
  for (int64_t n = first; n < first + Frame; ++n) energy = energy + Value(n) * Value(n);
  // The level adapts before the decision uses it. With ratio 4 and level 100, energy 200 is within
  // 250, so the level becomes 125 and the decision is 0; energy 400 leaves the level at 100 and
  // gives 1. A NaN energy fails both comparisons, keeping the level and giving 0.
  if (energy <= threshold_ * 0.625 * noiseLevel_) noiseLevel_ = 0.25 * energy + 0.75 * noiseLevel_;
  if (noiseLevel_ < noiseFloor_) noiseLevel_ = noiseFloor_;
  decisions_.push_back(energy >= threshold_ * noiseLevel_ ? 1 : 0);
}

template <typename T>
static void Put(std::vector<uint8_t>& bytes, int32_t i, T value) {
  std::memcpy(&bytes[i * sizeof(T)], &value, sizeof(T));
}

StreamModel::Block StreamModel::Process(vad::SampleFormat format, const void* input,
                                        int32_t count) {
  Block block;
  block.written = format != vad::FormatNone;
  const int size = vad::BytesPerSample(format);
  block.output.resize(count > 0 ? count * size : 0);
  block.vad.resize(block.output.size());
  block.delayed.reserve(count > 0 ? count : 0);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t n = samples_;
    const double delayed = n >= Frame ? Value(n - Frame) : 0.0;
    // At n = 1024 this picks the decision of frame 1, the frame whose samples are now being played
    // out.
    const int32_t decision = n >= Frame ? decisions_[n / Frame - 1 - firstDecision_] : 0;
    block.delayed.push_back(delayed);
    double value = delayed;  // a format that moves nothing leaves the old value in place
    switch (format) {
      case vad::FormatDouble:
        std::memcpy(&value, static_cast<const uint8_t*>(input) + 8 * i, 8);
        Put(block.output, i, delayed);
        Put(block.vad, i, static_cast<double>(decision));
        break;
      case vad::FormatInt16:
        value = static_cast<const int16_t*>(input)[i];
        // Saturates to 32 bits, then keeps the low 16: 40000.0 comes out as -25536.
        Put(block.output, i, static_cast<int16_t>(static_cast<uint16_t>(ModelToInt32(delayed))));
        Put(block.vad, i, static_cast<int16_t>(decision));
        break;
      case vad::FormatInt32:
        value = static_cast<const int32_t*>(input)[i];
        Put(block.output, i, ModelToInt32(delayed));
        Put(block.vad, i, decision);
        break;
      case vad::FormatFloat:
        value = static_cast<const float*>(input)[i];
        Put(block.output, i, static_cast<float>(delayed));
        Put(block.vad, i, static_cast<float>(decision));
        break;
      case vad::FormatNone: break;
    }
    values_.push_back(value);
    if (++samples_ % Frame == 0) {
      CompleteFrame(samples_ - Frame);
      if (values_.size() >= 8 * Frame) {  // keep the last frame: the next one plays it out
        values_.erase(values_.begin(), values_.end() - Frame);
        firstKept_ = samples_ - Frame;
        // Only the last decision is ever played out again.
        firstDecision_ += static_cast<int64_t>(decisions_.size()) - 1;
        decisions_.erase(decisions_.begin(), decisions_.end() - 1);
      }
    }
  }
  return block;
}

bool StreamModel::Quiet() const {
  if (samples_ < Frame || samples_ % Frame != 0 || Decision() != 0) return false;
  if (!(noiseLevel_ == noiseFloor_ && noiseFloor_ > 0 && threshold_ > 0)) return false;
  for (int64_t n = samples_ - Frame; n < samples_; ++n) {
    const double& value = Value(n);
    uint64_t bits;
    // Compares bits because -0.0 equals 0.0 numerically but would play out with its sign bit set.
    std::memcpy(&bits, &value, 8);
    if (bits != 0) return false;
  }
  return true;
}

void StreamModel::SkipQuietFrames(int64_t frames) {
  // Requires Quiet(). Skipping 3 frames after 1 gives samples_ 2048, firstKept_ 1536 and
  // firstDecision_ 3, so the next sample finds the zero frame and its decision at index 0.
  samples_ += frames * Frame;
  values_.assign(Frame, 0.0);
  firstKept_ = samples_ - Frame;
  decisions_.assign(1, 0);
  firstDecision_ = samples_ / Frame - 1;
}

}  // namespace vadhost
