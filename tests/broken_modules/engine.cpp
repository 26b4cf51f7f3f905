/*
 * Runs a frame-based activity detector over blocks of any length. EngineInit claims a table entry
 * for the effect, asks the host for its settings and clears the state. EngineProcess then stores
 * each input sample while putting out the sample and decision held from the frame before, and
 * hands each full frame to CompleteFrame, which adapts the noise level and decides. Without a
 * started entry, EngineProcess returns before it reads a pin.
 */
#include "tests/broken_modules/engine.h"

#include <xmmintrin.h>

#include <cstdlib>
#include <cstring>

namespace broken {
namespace {

constexpr int Frame = 512;

struct Detector {
  vad::VelmEffect* effect = nullptr;
  unsigned long lastUse = 0;
  bool started = false;
  double noiseLevel = 0, noiseFloor = 0, smoothing = 0.75;
  int32_t vadFlag = 0;
  // Next position in both frame and delayed, 0 to 511. It carries over between Process calls:
  // after a first block of 600 samples it stands at 88.
  int fill = 0;
  double frame[Frame] = {}, delayed[Frame] = {};
};
Detector detectors[64];
unsigned long uses = 0;

// An effect destroyed through slot 0 rather than UnLoadEffect keeps its
// entry; a new effect then takes the entry unused for longest.
Detector* Find(vad::VelmEffect* effect, bool claim) {
  for (Detector& d : detectors) {
    if (d.effect == effect) {
      d.lastUse = ++uses;
      return &d;
    }
  }
  if (!claim) return nullptr;
  Detector* oldest = &detectors[0];
  for (Detector& d : detectors) {
    // A free entry wins at once, otherwise the smallest lastUse. With all 64 taken, a new effect
    // evicts one, whose owner then counts as never initialised.
    if (!d.effect || d.lastUse < oldest->lastUse) oldest = &d;
    if (!d.effect) break;
  }
  *oldest = Detector();
  oldest->effect = effect;
  oldest->lastUse = ++uses;
  return oldest;
}

int32_t Ask(vad::VelmEffect* effect, int32_t request, int32_t index) {
  vad::HostCallback callback;  // the object's second word
  std::memcpy(&callback, reinterpret_cast<const uint8_t*>(effect) + 4, sizeof callback);
  return callback(effect, request, index, nullptr);
}

double Energy(const double* x, EngineFault fault) {
  // Each addition rounds, so the order shows in the last bits: with x[0] = 2^27, x[2] = x[3] =
  // 1.25 and zeros elsewhere, double precision gives 2^54 in plain order but 2^54 + 4 in lanes.
  if (fault == EngineFault::ReorderedSum) {
    double lanes[4] = {0, 0, 0, 0};
    for (int i = 0; i < Frame; ++i) lanes[i % 4] = lanes[i % 4] + x[i] * x[i];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }
  double energy = 0.0;
  for (int i = 0; i < Frame; ++i) energy = energy + x[i] * x[i];
  return energy;
}

void CompleteFrame(Detector& d, double threshold, EngineFault fault) {
  const double energy = Energy(d.frame, fault);
  // The bound uses the level from before this frame, the decision the level after it. With
  // threshold 2, level 100 and energy 120, the bound is 125, the level becomes 0.25 * 120 + 0.75 *
  // 100 = 105, and 120 < 210 gives 0. A NaN energy fails both comparisons: no update, flag 0.
  const double bound = threshold * 0.625 * d.noiseLevel;
  const bool update = fault == EngineFault::NoiseUpdateStrict ? energy < bound : energy <= bound;
  if (update) {
    double smoothing = d.smoothing;
    if (fault == EngineFault::RisingSmoothing && energy > d.noiseLevel) smoothing = 0.5;
    if (fault == EngineFault::FallingSmoothing && energy < d.noiseLevel) smoothing = 0.5;
    d.noiseLevel = (1.0 - smoothing) * energy + smoothing * d.noiseLevel;
  }
  if (d.noiseFloor > d.noiseLevel) d.noiseLevel = d.noiseFloor;
  const double decideAt = threshold * d.noiseLevel;
  d.vadFlag =
      (fault == EngineFault::DecisionStrict ? energy > decideAt : energy >= decideAt) ? 1 : 0;
  std::memcpy(d.delayed, d.frame, sizeof d.frame);
}

// The delayed value on an integer pin: truncated, saturated, NaN as 0.
int32_t ToInt32(double value) {
  // NaN and out-of-range values must be caught before the cast, which is undefined for them.
  if (value != value) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

void EngineInit(vad::VelmEffect* effect, EngineFault fault) {
  Detector* d = Find(effect, true);
  if (!d) return;
  // Cleared before the first request, so a host that asks for the decision inside the callback
  // reads 0.
  d->vadFlag = 0;
  Ask(effect, vad::RequestNotify, vad::NotifyInit);
  const int32_t blockLength = Ask(effect, vad::RequestGetBlockLength, 0);
  const int32_t sampleType = Ask(effect, vad::RequestGetSampleType, 0);
  d->noiseLevel = blockLength * (sampleType == 1 ? 1048576.0 : 4503599090499600.0);
  d->noiseFloor = d->noiseLevel * 0.015625;
  // Under a locale with a decimal comma strtod stops at the dot and yields 0, so an update
  // replaces the level with the frame's energy.
  d->smoothing = fault == EngineFault::LocaleSmoothing ? std::strtod("0.75", nullptr) : 0.75;
  d->fill = 0;
  std::memset(d->frame, 0, sizeof d->frame);
  std::memset(d->delayed, 0, sizeof d->delayed);
  d->started = true;
}

int32_t EngineProcess(vad::VelmEffect* effect, vad::PinBuffer** inputs, vad::PinBuffer** outputs,
                      double threshold, EngineFault fault) {
  Detector* d = Find(effect, false);
  if (!d || !d->started) return 1;
  // The host's settings stay the host's; the status flags the arithmetic
  // raises are left raised, as a plain module leaves them.
  const unsigned host = _mm_getcsr();
  // Masks all exceptions, rounds to nearest and keeps denormals, so the host's settings cannot
  // change the results.
  _mm_setcsr(0x1F80 | (host & 0x3F));
  const vad::PinBuffer& in = *inputs[0];
  const uint32_t w = in.format;
  auto has = [w](uint32_t bits) { return (w & bits) == bits; };
  // The first match wins: 0x0D contains both 0x09 and 0x05 and is read as 16-bit. The 3 only marks
  // float, whose samples take four bytes.
  const int type = has(0x02) || has(0x41) ? 8 : has(0x09) ? 2 : has(0x05) ? 4 : has(0x21) ? 3 : 0;
  auto* out = static_cast<uint8_t*>(outputs[0]->data);
  auto* vad = static_cast<uint8_t*>(outputs[1]->data);
  const auto* data = static_cast<const uint8_t*>(in.data);
  for (int32_t i = 0; i < in.sampleCount; ++i) {
    // Each case below also reads its input sample before writing, so "Output" may share the
    // input's memory.
    const double delayed = d->delayed[d->fill];
    const int32_t flag = d->vadFlag;
    switch (type) {
      case 8: {
        std::memcpy(&d->frame[d->fill], data + 8 * i, 8);
        const double decision = flag;
        if (out) std::memcpy(out + 8 * i, &delayed, 8);
        if (vad) std::memcpy(vad + 8 * i, &decision, 8);
        break;
      }
      case 2: {
        int16_t v;
        std::memcpy(&v, data + 2 * i, 2);
        d->frame[d->fill] = v;
        // Only the low 16 bits go out, without saturation: 40000 becomes -25536.
        const int16_t o = static_cast<int16_t>(static_cast<uint16_t>(ToInt32(delayed)));
        const int16_t f = static_cast<int16_t>(flag);
        if (out) std::memcpy(out + 2 * i, &o, 2);
        if (vad) std::memcpy(vad + 2 * i, &f, 2);
        break;
      }
      case 4: {
        int32_t v;
        std::memcpy(&v, data + 4 * i, 4);
        d->frame[d->fill] = v;
        const int32_t o = ToInt32(delayed);
        if (out) std::memcpy(out + 4 * i, &o, 4);
        if (vad) std::memcpy(vad + 4 * i, &flag, 4);
        break;
      }
      case 3: {
        float v;
        std::memcpy(&v, data + 4 * i, 4);
        d->frame[d->fill] = v;
        const float o = static_cast<float>(delayed), f = static_cast<float>(flag);
        if (out) std::memcpy(out + 4 * i, &o, 4);
        if (vad) std::memcpy(vad + 4 * i, &f, 4);
        break;
      }
      default: break;  // no pattern: nothing moves, the frame goes on counting
    }
    if (++d->fill == Frame) {
      d->fill = 0;
      CompleteFrame(*d, threshold, fault);
    }
  }
  _mm_setcsr((host & ~0x3Fu) | (_mm_getcsr() & 0x3F) | (host & 0x3F));
  return 1;
}

void EngineRelease(vad::VelmEffect* effect) {
  // The entry and its last decision stay readable until EngineForget or eviction.
  if (Detector* d = Find(effect, false)) d->started = false;
}

int32_t EngineDecision(vad::VelmEffect* effect) {
  const Detector* d = Find(effect, false);
  return d ? d->vadFlag : 0;
}

void EngineForget(vad::VelmEffect* effect) {
  if (Detector* d = Find(effect, false)) d->effect = nullptr;
}

}  // namespace broken
