// Block processing: the host's blocks stream through the 512-sample frame.
// "Output" gets the input delayed by one frame, "VAD" the decision of the
// frame that is leaving on "Output". Each chunk takes the fast path where
// the state is steady in the block's format and the pins allow it, the plain
// path otherwise (detector.h).
#include <algorithm>
#include <cstdint>

#include "detector/detector.h"
#include "detector/fast_path.h"
#include "detector/plain_path.h"
#include "detector/process_one.h"
#include "effect/float_env.h"
#include "effect/plugin.h"
#include "effect/sample_format.h"

namespace vad {

// What process_one.S relies on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PinBuffer, data) == PIN_DATA);
static_assert(offsetof(PinBuffer, format) == PIN_FORMAT);
static_assert(offsetof(PinBuffer, sampleCount) == PIN_SAMPLE_COUNT);
static_assert(offsetof(PlugIn, vadFlag) == PLUGIN_VAD_FLAG);
static_assert(offsetof(PlugIn, frameBuffer) == PLUGIN_FRAME_BUFFER);
static_assert(offsetof(PlugIn, delayBuffer) == PLUGIN_DELAY_BUFFER);
static_assert(offsetof(PlugIn, frameFill) == PLUGIN_FRAME_FILL);
static_assert(offsetof(PlugIn, steady) == PLUGIN_STEADY);
static_assert(offsetof(PlugIn, int16Gathering) == PLUGIN_INT16_GATHERING);
static_assert(offsetof(PlugIn, int16Frames) == PLUGIN_INT16_FRAMES);
static_assert(sizeof(PlugIn::int16Frames[0]) == 2 * FRAME_LENGTH);
#pragma GCC diagnostic pop
static_assert(FrameLength == FRAME_LENGTH);
static_assert(FormatInt16 == STEADY_INT16 && FormatInt32 == STEADY_INT32 &&
              FormatFloat == STEADY_FLOAT && FormatDouble == STEADY_DOUBLE);
static_assert(ClassifyFormat(INT16_WORD) == FormatInt16 &&
              ClassifyFormat(INT32_WORD) == FormatInt32 &&
              ClassifyFormat(FLOAT_WORD) == FormatFloat &&
              ClassifyFormat(DOUBLE_WORD) == FormatDouble &&
              ClassifyFormat(DOUBLE_WORD_2) == FormatDouble);

void Detector::Process(const PinBuffer* input, PinBuffer* const* outputs, bool plainOnly) {
  // No buffers (before Init, after Release, or Init ran out of memory): the
  // block passes untouched rather than through a null frame.
  if (!frameBuffer || !delayBuffer) return;
  const int32_t count = input->sampleCount;
  if (count <= 0) return;
  Block block{ClassifyFormat(input->format),
              input->data,
              outputs[0]->data,
              outputs[1]->data,
              count,
              false,
              plainOnly};
  block.fastPins =
      !plainOnly && block.format != FormatNone &&
      PinsApart(block.in, block.out, block.decision, count, BytesPerSample(block.format));
  // Steady 16-bit chunks are exact and raise nothing: only their frames'
  // decisions need the default floating-point environment. Anything else
  // gets it once for the whole block.
  if (block.fastPins && block.format == FormatInt16 && steady == FormatInt16) {
    MoveChunks(block, true);
  } else {
    DefaultFloatEnvironment fp;
    MoveChunks(block, false);
  }
}

void Detector::MoveChunks(const Block& block, bool frameEnvironment) {
  while (readPos < block.count) {
    const int32_t chunk = std::min(block.count - readPos, FrameLength - frameFill);
    gathering = frameFill == 0 || gathering == block.format ? block.format : FormatNone;
    if (block.fastPins && steady == block.format) {
      MoveSteadyChunk(*this, block.format, block.in, block.out, block.decision, chunk);
    } else {
      LeaveSteady(*this);
      MovePlainChunk(*this, block.format, block.in, block.out, block.decision, chunk);
    }
    readPos += chunk;
    frameFill += chunk;
    if (frameFill == FrameLength) {
      frameFill = 0;
      if (frameEnvironment) {
        DefaultFloatEnvironment fp;
        CompleteFrame(block.plainOnly);
      } else {
        CompleteFrame(block.plainOnly);
      }
    }
  }
  readPos = 0;
}

// Slot 3 itself, PlugIn::Process, is in process_one.S: it moves the single
// samples of a host that calls per sample in steady states and jumps here
// for everything else, with the stack as the host left it. The host calls
// Process once per block, after Init. Never allocates, never calls the host,
// always returns 1. Reads the input record's data, format and sampleCount
// and the outputs' data; writes no record field.
int32_t PlugIn::ProcessBlock(PinBuffer** inputs, PinBuffer** outputs, uint32_t) {
  Detector::Process(inputs[0], outputs);
  return 1;
}

}  // namespace vad
