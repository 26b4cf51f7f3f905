// The energy detector: Start (Init's work) seeds it, CompleteFrame
// classifies each frame, Stop (Release's) gives back what Start acquired.
#include "detector/detector.h"

#include <cstring>
#include <new>

#include "detector/plain_path.h"
#include "effect/float_env.h"

namespace vad {
namespace {

// Starting noise energy per sample of block length: 1024² for 16-bit pins,
// 67108860² for every other sample type. Both are exact doubles.
constexpr double Int16NoiseScale = 1048576.0;
constexpr double OtherNoiseScale = 4503599090499600.0;
// The floor is one sixty-fourth of the starting level.
constexpr double NoiseFloorRatio = 0.015625;
// A frame up to this fraction of threshold × noiseLevel feeds the estimate.
constexpr double NoiseUpdateRatio = 0.625;

}  // namespace

void Detector::Start(int32_t blockLength, int32_t sampleType) {
  vadFlag = 0;
  {
    DefaultFloatEnvironment fp;
    const double scale = sampleType == SampleTypeInt16 ? Int16NoiseScale : OtherNoiseScale;
    noiseLevel = static_cast<double>(blockLength) * scale;
    noiseFloor = noiseLevel * NoiseFloorRatio;
  }
  readPos = 0;
  frameFill = 0;
  // The first frame goes the plain way: its delayed frame (zeros) came from no format.
  fastPath_.Reset();

  // A second Init without Release reuses the buffers instead of leaking them.
  if (frameBuffer && delayBuffer) {
    std::memset(frameBuffer, 0, FrameLength * sizeof(double));
    std::memset(delayBuffer, 0, FrameLength * sizeof(double));
  } else {
    Stop();
    frameBuffer = new (std::nothrow) double[FrameLength]();
    delayBuffer = new (std::nothrow) double[FrameLength]();
    if (!frameBuffer || !delayBuffer) Stop();
  }
}

void Detector::Stop() {
  delete[] frameBuffer;
  frameBuffer = nullptr;
  delete[] delayBuffer;
  delayBuffer = nullptr;
  fastPath_.Reset();  // no fast form without frames
}

// Process runs it each time frameBuffer holds 512 samples, after setting
// frameFill back to 0, with the default floating-point environment in place.
// It decides the frame and makes it the delayed one.
void Detector::CompleteFrame() {
  double energy = 0.0;
  const bool steadyFrame = fastPath_.FrameEnergy(*this, energy);
  if (!steadyFrame) ContinueEnergy(energy, frameBuffer, FrameLength);

  // Comparisons with a NaN are false, so a NaN anywhere updates nothing and
  // decides "not active".
  if (energy <= (threshold * NoiseUpdateRatio) * noiseLevel) {
    noiseLevel = (1.0 - smoothing) * energy + smoothing * noiseLevel;
  }
  if (noiseFloor > noiseLevel) noiseLevel = noiseFloor;
  vadFlag = energy >= threshold * noiseLevel ? 1 : 0;

  if (!steadyFrame) std::memcpy(delayBuffer, frameBuffer, FrameLength * sizeof(double));
  fastPath_.NextFrame(*this);
}

}  // namespace vad
