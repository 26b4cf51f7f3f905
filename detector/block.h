// What Process streams: the host's blocks, through a frame of 512 samples.
#pragma once

#include <cstdint>

#include "effect/sample_format.h"

namespace vad {

constexpr int FrameLength = 512;

// One host block as Process has read it: the input's sample format (that of
// all three pins), the pins' data and the input's sample count.
struct Block {
  SampleFormat format;
  const void* in;
  void* out;
  void* decision;
  int32_t count;
  // Each output null, the input itself or apart from it, and the outputs
  // apart from each other or one buffer (PinsApart, fast_path.h).
  bool pinsApart;
};

}  // namespace vad
