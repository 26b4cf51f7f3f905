// A detector of the broken modules' own, written from the behaviour as it
// reads, per sample: for the faults that live inside the detector's
// arithmetic, which no wrapper around the real module can reach. Without a
// fault it is a conforming module of its own, and the validator must pass it.
// Its state sits in a fixed table (no allocation anywhere).
#pragma once

#include <cstdint>

#include "effect/boundary.h"

namespace broken {

enum class EngineFault {
  None,
  NoiseUpdateStrict,  // the noise update needs E < bound, equality no longer updates
  DecisionStrict,     // a frame is active only when E > threshold x noiseLevel
  RisingSmoothing,    // a rising update moves the level half the way, not a quarter
  FallingSmoothing,   // a falling update moves the level half the way
  ReorderedSum,       // the energy is summed in four interleaved lanes
  LocaleSmoothing,    // the smoothing comes from strtod("0.75"), which a locale can change
};

// Init: the three requests, the noise level and floor, clear frames.
void EngineInit(vad::VelmEffect* effect, EngineFault fault);
// Process with the ratio the host set; returns 1. Before Init (or after
// Release) it touches nothing.
int32_t EngineProcess(vad::VelmEffect* effect, vad::PinBuffer** inputs, vad::PinBuffer** outputs,
                      double threshold, EngineFault fault);
void EngineRelease(vad::VelmEffect* effect);
// The latest decision (0 before any frame).
int32_t EngineDecision(vad::VelmEffect* effect);
// The effect is gone: its entry is free again.
void EngineForget(vad::VelmEffect* effect);

}  // namespace broken
