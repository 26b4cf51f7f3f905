// The energy detector: Init seeds it, CompleteFrame classifies each frame,
// Release gives back what Init acquired.
#include <cstring>
#include <new>

#include "detector/frame_chunks.h"
#include "detector/frame_energy.h"
#include "detector/frame_sources.h"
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
  {
    DefaultFloatEnvironment fp;
    const double scale = sampleType == SampleTypeInt16 ? Int16NoiseScale : OtherNoiseScale;
    noiseLevel = static_cast<double>(blockLength) * scale;
    noiseFloor = noiseLevel * NoiseFloorRatio;
  }
  readPos = 0;
  frameFill = 0;
  frameSources = 0;
  delayedExactIn = ExactInAll;  // zeros fit every type; the shadows hold nothing yet
  chainEnergy = 0.0;
  squareSum = 0;
  doublesStale = 0;

  // A second Init without Release reuses the buffers instead of leaking them.
  if (frameBuffer && delayBuffer) {
    std::memset(frameBuffer, 0, FrameLength * sizeof(double));
    std::memset(delayBuffer, 0, FrameLength * sizeof(double));
  } else {
    Release();
    frameBuffer = new (std::nothrow) double[FrameLength]();
    delayBuffer = new (std::nothrow) double[FrameLength]();
    if (!frameBuffer || !delayBuffer) Release();
  }
  RefreshLanes();
}

// Slot 4. Frees only what is held, so a second call or one before Init is harmless.
void PlugIn::Release() {
  if (frameBuffer) {
    delete[] frameBuffer;
    frameBuffer = nullptr;
  }
  if (delayBuffer) {
    delete[] delayBuffer;
    delayBuffer = nullptr;
  }
  doublesStale = 0;
  RefreshLanes();  // no lane without buffers
}

// Runs inside Process, which has already put the default SSE state in place.
void PlugIn::CompleteFrame() {
  // The sum runs in sample order: the order fixes the rounding, hence the
  // bits. Process has usually kept it already, or the exact integer sum that
  // equals it (see frame_energy.h); only a frame it could not follow is summed
  // here. A frame from 16-bit pins only is all in its shadow, which becomes
  // the delayed one: the doubles are left stale until something needs them.
  // Otherwise the fast forms of Process have stored every new value into
  // delayBuffer already (frame_chunks.h); a frame another form touched is
  // copied, in the same pass as its sum where it needs one.
  const bool int16Only = (frameSources & SourceTypes) == SourceInt16;
  bool copy = !int16Only && (frameSources & SourceCopyNeeded);
  double energy = 0.0;
  if (int16Only) {
    if (frameSources & SourceUnsummed) squareSum = SquareSumOfShadow(int16Frames[int16Gathering]);
    ExactSumToDouble(squareSum, energy);
  } else if (!(frameSources & (SourceInt16 | SourceUnsummed))) {
    energy = chainEnergy;
  } else if (copy) {
    SumAndCopyFrame(energy, frameBuffer, delayBuffer);
    copy = false;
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

  delayedExactIn = ExactnessAfter(frameSources, delayedExactIn);
  if (int16Only) {
    int16Gathering ^= 1;
    doublesStale = 1;
  } else if (copy) {
    CopyFrame(delayBuffer, frameBuffer);
  }
  frameSources = 0;
  chainEnergy = 0.0;
  squareSum = 0;
  RefreshLanes();
}

void PlugIn::RefreshLanes() {
  for (OneSampleLane lane : {LaneInt16, LaneInt32, LaneFloat, LaneDouble}) {
    const bool allowed =
        LaneAllowed(lane, frameBuffer && delayBuffer, doublesStale, delayedExactIn);
    oneSampleLimit[lane] = allowed ? FrameLength - 2 : -1;
  }
}

}  // namespace vad
