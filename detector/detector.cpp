// The energy detector: Init seeds it, CompleteFrame classifies each frame,
// Release gives back what Init acquired.
#include "detector/detector.h"

#include <cstring>
#include <new>

#include "detector/fast_path.h"
#include "detector/plain_path.h"
#include "effect/float_env.h"
#include "effect/plugin.h"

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

// Slot 2. The host calls it before the first Process and after each Release.
// Sends 29 (NotifyInit), 11 and 17, in this order. Allocates the only memory
// the audio path ever uses; on failure both buffers stay null and Process
// then passes blocks through untouched.
void PlugIn::Init() {
  vadFlag = 0;
  Request(RequestNotify, NotifyInit, nullptr);
  const int32_t blockLength = Request(RequestGetBlockLength, 0, nullptr);
  const int32_t sampleType = Request(RequestGetSampleType, 0, nullptr);
  Start(blockLength, sampleType);
}

// Slot 4. Frees only what is held, so a second call or one before Init is harmless.
void PlugIn::Release() { Stop(); }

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
  steady = FormatNone;
  gathering = FormatNone;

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
  steady = FormatNone;  // no fast form without frames
}

// Process runs it each time frameBuffer holds 512 samples, after setting
// frameFill back to 0, with the default floating-point environment in place.
// It decides the frame and makes it the delayed one.
void Detector::CompleteFrame(bool plainOnly) {
  const bool steadyFrame = steady != FormatNone;
  double energy = 0.0;
  if (steadyFrame) {
    SteadyEnergy(*this, energy);
  } else {
    ContinueEnergy(energy, frameBuffer, FrameLength);
  }

  // Comparisons with a NaN are false, so a NaN anywhere updates nothing and
  // decides "not active".
  if (energy <= (threshold * NoiseUpdateRatio) * noiseLevel) {
    noiseLevel = (1.0 - smoothing) * energy + smoothing * noiseLevel;
  }
  if (noiseFloor > noiseLevel) noiseLevel = noiseFloor;
  vadFlag = energy >= threshold * noiseLevel ? 1 : 0;

  if (steadyFrame) {
    HandOverSteady(*this);
  } else {
    std::memcpy(delayBuffer, frameBuffer, FrameLength * sizeof(double));
    if (gathering != FormatNone && !plainOnly) EnterSteady(*this, gathering);
  }
}

}  // namespace vad
