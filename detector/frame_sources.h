// What Process records about the frames for its shortcuts: which sources
// filled the frame being gathered (PlugIn::frameSources), and which integer
// or float types hold every value of the delayed frame exactly
// (PlugIn::delayedExactIn).
#pragma once

#include <cstdint>

#include "effect/sample_format.h"

namespace vad {

enum FrameSource : uint8_t {
  SourceInt16 = 0x01,  // a 16-bit chunk; its squares are in squareSum,
  SourceInt32 = 0x02,  // the other types' in chainEnergy in sample order,
  SourceFloat = 0x04,  // unless SourceUnsummed is set
  SourceDouble = 0x08,
  SourceNone = 0x10,        // a chunk that moved nothing: the frame kept its values
  SourceTypes = 0x1F,       // the bits above
  SourceUnsummed = 0x20,    // a chunk whose squares are in neither sum
  SourceCopyNeeded = 0x40,  // a chunk that left delayBuffer as it was (see frame_chunks.h)
};

enum ExactIn : uint8_t {
  ExactInInt32 = 0x01,  // every delayed value is an integer in the 32-bit range
  ExactInFloat = 0x02,  // every delayed value is a 32-bit float
  ExactInAll = ExactInInt32 | ExactInFloat,
  ExactInInt16Shadow = 0x04,  // the delayed frame came from 16-bit pins only: its shadow holds it
};

// The single-sample forms of Process in assembly (process_one.S), each
// allowed only where its moves are exact and need no floating-point
// environment; any other sample goes through the C++ forms.
enum OneSampleLane : uint8_t {
  LaneInt16,   // frames live in the 16-bit shadows alone
  LaneInt32,   // doubles current, every delayed value an integer in range
  LaneFloat,   // doubles current, every delayed value a float
  LaneDouble,  // doubles current
};

constexpr bool LaneAllowed(OneSampleLane lane, bool buffers, bool doublesStale,
                           uint8_t delayedExactIn) {
  if (!buffers) return false;
  switch (lane) {
    case LaneInt16: return doublesStale;
    case LaneInt32: return !doublesStale && (delayedExactIn & ExactInInt32);
    case LaneFloat: return !doublesStale && (delayedExactIn & ExactInFloat);
    case LaneDouble: return !doublesStale;
  }
  return false;
}

constexpr uint8_t SourceOf(SampleFormat format) {
  switch (format) {
    case FormatInt16: return SourceInt16;
    case FormatInt32: return SourceInt32;
    case FormatFloat: return SourceFloat;
    case FormatDouble: return SourceDouble;
    case FormatNone: break;
  }
  return SourceNone;
}

// The exactness of a completed frame, from its sources and from the frame
// before it (whose values stay where a chunk moved nothing).
constexpr uint8_t ExactnessAfter(uint8_t sources, uint8_t previous) {
  if ((sources & SourceTypes) == SourceInt16) return ExactInAll | ExactInInt16Shadow;
  uint8_t exact = ExactInAll;  // 16-bit values fit both types
  if (sources & SourceInt32) exact &= ExactInInt32;
  if (sources & SourceFloat) exact &= ExactInFloat;
  if (sources & SourceDouble) exact = 0;
  if (sources & SourceNone) exact &= previous & ExactInAll;
  return exact;
}

}  // namespace vad
