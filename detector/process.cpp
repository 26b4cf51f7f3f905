// Block processing: the host's blocks stream through the 512-sample frame.
// "Output" gets the input delayed by one frame, "VAD" the decision of the
// frame that is leaving on "Output".
//
// Each chunk goes through one of three forms with the same results: the fast
// form (frame_chunks.h) for pins that are apart or shared whole, the plain
// form for any other pins, and for a single sample a quiet form that skips
// the floating-point environment when its conversions cannot depend on it.
// The common single samples never get here: slot 3 is process_one.S, which
// moves them itself the way the quiet form does and jumps to ProcessBlock
// for the rest.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "detector/frame_chunks.h"
#include "detector/frame_energy.h"
#include "detector/frame_sources.h"
#include "detector/process_one.h"
#include "detector/sample_convert.h"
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
static_assert(offsetof(PlugIn, frameSources) == PLUGIN_FRAME_SOURCES);
static_assert(offsetof(PlugIn, int16Gathering) == PLUGIN_INT16_GATHERING);
static_assert(offsetof(PlugIn, oneSampleLimit) == PLUGIN_ONE_SAMPLE_LIMIT);
static_assert(offsetof(PlugIn, int16Frames) == PLUGIN_INT16_FRAMES);
static_assert(sizeof(PlugIn::int16Frames[0]) == 2 * FRAME_LENGTH);
#pragma GCC diagnostic pop
static_assert(FrameLength == FRAME_LENGTH);
static_assert(SourceInt16 == SOURCE_INT16 && SourceInt32 == SOURCE_INT32 &&
              SourceFloat == SOURCE_FLOAT && SourceDouble == SOURCE_DOUBLE &&
              SourceUnsummed == SOURCE_UNSUMMED && SourceCopyNeeded == SOURCE_COPY_NEEDED);
static_assert(LaneInt16 == LANE_INT16 && LaneInt32 == LANE_INT32 && LaneFloat == LANE_FLOAT &&
              LaneDouble == LANE_DOUBLE);

static_assert(ClassifyFormat(INT16_WORD) == FormatInt16 &&
              ClassifyFormat(INT32_WORD) == FormatInt32 &&
              ClassifyFormat(FLOAT_WORD) == FormatFloat &&
              ClassifyFormat(DOUBLE_WORD) == FormatDouble &&
              ClassifyFormat(DOUBLE_WORD_2) == FormatDouble);

namespace {

template <typename Sample>
Sample* At(void* data, int32_t position) {
  return data ? static_cast<Sample*>(data) + position : nullptr;
}

template <typename Sample>
Chunk<Sample> ChunkOf(PlugIn& effect, void* in, void* out, void* decision, int32_t count) {
  return {At<Sample>(in, effect.readPos),        At<Sample>(out, effect.readPos),
          At<Sample>(decision, effect.readPos),  effect.frameBuffer + effect.frameFill,
          effect.delayBuffer + effect.frameFill, count,
          static_cast<Sample>(effect.vadFlag)};
}

Int16Shadow ShadowOf(PlugIn& effect) {
  const int32_t fill = effect.frameFill;
  return {effect.int16Frames[effect.int16Gathering] + fill,
          effect.int16Frames[effect.int16Gathering ^ 1] + fill};
}

// The doubles that frames from 16-bit pins left to their shadows, as the
// algorithm has them: frameBuffer holds the new samples before frameFill and
// the delayed frame's after it, delayBuffer the delayed frame. Exact, so no
// floating-point environment is needed.
void MaterializeDoubles(PlugIn& effect) {
  const int16_t* const gathered = effect.int16Frames[effect.int16Gathering];
  const int16_t* const delayed = effect.int16Frames[effect.int16Gathering ^ 1];
  for (int32_t i = 0; i < FrameLength; ++i) {
    effect.frameBuffer[i] = i < effect.frameFill ? gathered[i] : delayed[i];
    effect.delayBuffer[i] = delayed[i];
  }
  effect.doublesStale = 0;
  effect.RefreshLanes();
  // delayBuffer before frameFill still has the delayed values: copy at completion.
  effect.frameSources |= SourceCopyNeeded;
}

// How 16-bit outputs are made from the delayed frame, from what is known about it.
Int16Out Int16OutputsOf(const PlugIn& effect) {
  if (effect.delayedExactIn & ExactInInt16Shadow) return Int16Out::FromShadow;
  return (effect.delayedExactIn & ExactInInt32) ? Int16Out::FromInt32 : Int16Out::Converted;
}

// A 16-bit chunk needs no particular floating-point environment: its
// conversions are exact and raise no flag, unless delayed values of another
// type must be converted with fix-ups.
bool NeedsFloatEnvironment(const PlugIn& effect, SampleFormat format, bool asBlocks) {
  return format != FormatInt16 || !asBlocks || Int16OutputsOf(effect) == Int16Out::Converted;
}

// One chunk. Both sums follow every chunk here, so the frame energy is ready
// when the frame is full. Chain types run with the default floating-point
// environment in force.
void MoveChunk(PlugIn& effect, SampleFormat format, bool asBlocks, void* in, void* out,
               void* decision, int32_t count) {
  if (effect.doublesStale && format != FormatInt16) MaterializeDoubles(effect);
  const bool int32Out = effect.delayedExactIn & ExactInInt32;
  switch (format) {
    case FormatInt16: {
      if (effect.doublesStale && !asBlocks) MaterializeDoubles(effect);
      const auto chunk = ChunkOf<int16_t>(effect, in, out, decision, count);
      const Int16Shadow shadow = ShadowOf(effect);
      effect.squareSum +=
          asBlocks ? MoveInt16Fast(chunk, shadow, Int16OutputsOf(effect), !effect.doublesStale)
                   : MoveInt16Plain(chunk, shadow.frame);
      break;
    }
    case FormatInt32: {
      const auto chunk = ChunkOf<int32_t>(effect, in, out, decision, count);
      asBlocks ? MoveInt32Fast(chunk, int32Out, effect.chainEnergy)
               : MoveInt32Plain(chunk, effect.chainEnergy);
      break;
    }
    case FormatFloat: {
      const auto chunk = ChunkOf<float>(effect, in, out, decision, count);
      asBlocks ? MoveFloatFast(chunk, effect.chainEnergy)
               : MoveFloatPlain(chunk, effect.chainEnergy);
      break;
    }
    case FormatDouble: {
      const auto chunk = ChunkOf<double>(effect, in, out, decision, count);
      asBlocks ? MoveDoubleFast(chunk, effect.chainEnergy)
               : MoveDoublePlain(chunk, effect.chainEnergy);
      break;
    }
    case FormatNone:
      // Counted, not moved: the frame completes on what it holds, which
      // delayBuffer holds too.
      ContinueEnergy(effect.chainEnergy, effect.frameBuffer + effect.frameFill, count);
      break;
  }
  effect.frameSources |=
      SourceOf(format) | (asBlocks || format == FormatNone ? 0 : SourceCopyNeeded);
}

template <typename T, typename Bits>
Bits BitsOf(const T& value) {
  Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A float that converts to double the same way under any MXCSR and raises
// no flag: not subnormal (DAZ, denormal flag) and not signalling (invalid).
bool ConvertsQuietly(float value) {
  const uint32_t bits = BitsOf<float, uint32_t>(value);
  const uint32_t exponent = bits & 0x7F800000, mantissa = bits & 0x007FFFFF;
  if (exponent == 0) return mantissa == 0;
  return exponent != 0x7F800000 || mantissa == 0 || (mantissa & 0x00400000);
}

// A delayed value that is a float and not a float subnormal (which FTZ would flush).
bool NarrowsQuietly(double value) {
  const uint64_t bits = BitsOf<double, uint64_t>(value);
  const uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  return exponent >= 1023 - 126 || (bits << 1) == 0;
}

// One sample that completes no frame, the whole block of a host that calls
// per sample, in a state or format process_one.S leaves here (the first
// frame after Init, a frame after a change of type, other format words).
// Where every conversion involved is exact and raises no flag, it
// moves without saving and restoring MXCSR, which would cost more than the
// sample; false, moving nothing, where that does not hold. Every square is
// left to CompleteFrame (SourceUnsummed): a sum kept here would be one more
// load and store per sample.
[[gnu::always_inline]] inline bool MoveOneQuietly(PlugIn& effect, const PinBuffer* input,
                                                  PinBuffer** outputs) {
  const int32_t fill = effect.frameFill;
  const SampleFormat format = ClassifyFormat(input->format);
  const void* const in = input->data;
  void* const out = outputs[0]->data;
  void* const decision = outputs[1]->data;
  if (format == FormatInt16 && effect.doublesStale) {
    // The steady state of a 16-bit stream: the shadows alone (see
    // MaterializeDoubles). doublesStale also means the buffers exist.
    const int32_t gathering = effect.int16Gathering;
    const int16_t s = *static_cast<const int16_t*>(in);
    const int16_t delayed = effect.int16Frames[gathering ^ 1][fill];
    const auto flag = static_cast<int16_t>(effect.vadFlag);
    effect.int16Frames[gathering][fill] = s;
    if (out) *static_cast<int16_t*>(out) = delayed;
    if (decision) *static_cast<int16_t*>(decision) = flag;
    effect.frameSources |= SourceInt16 | SourceUnsummed;
    effect.frameFill = fill + 1;
    return true;
  }
  if (!effect.frameBuffer) return false;  // Init allocates both buffers or neither
  if (format != FormatInt16 && effect.doublesStale) MaterializeDoubles(effect);
  double* const frame = effect.frameBuffer + fill;
  const double* const delayed = effect.delayBuffer + fill;
  const bool int32Out = !out || (effect.delayedExactIn & ExactInInt32);
  switch (format) {
    case FormatInt16: {
      const bool fromShadow = effect.delayedExactIn & ExactInInt16Shadow;
      if (!int32Out && !fromShadow) return false;
      const int16_t s = *static_cast<const int16_t*>(in);
      *frame = s;
      effect.int16Frames[effect.int16Gathering][fill] = s;
      if (out) {
        *static_cast<int16_t*>(out) =
            fromShadow ? effect.int16Frames[effect.int16Gathering ^ 1][fill]
                       : static_cast<int16_t>(static_cast<int32_t>(*delayed) & 0xFFFF);
      }
      if (decision) *static_cast<int16_t*>(decision) = static_cast<int16_t>(effect.vadFlag);
      break;
    }
    case FormatInt32: {
      if (!int32Out) return false;
      *frame = *static_cast<const int32_t*>(in);
      if (out) *static_cast<int32_t*>(out) = static_cast<int32_t>(*delayed);
      if (decision) *static_cast<int32_t*>(decision) = effect.vadFlag;
      break;
    }
    case FormatFloat: {
      const float s = *static_cast<const float*>(in);
      if (!ConvertsQuietly(s)) return false;
      if (out && !((effect.delayedExactIn & ExactInFloat) && NarrowsQuietly(*delayed)))
        return false;
      *frame = s;
      if (out) *static_cast<float*>(out) = static_cast<float>(*delayed);
      // 1.0f or 0.0f by its bits: no constant to load.
      const uint32_t flag = static_cast<uint32_t>(-effect.vadFlag) & 0x3F800000u;
      if (decision) std::memcpy(decision, &flag, sizeof flag);
      break;
    }
    case FormatDouble: {
      // Bits only, never a floating-point instruction: 1.0 or 0.0.
      const uint32_t flag[2] = {0, static_cast<uint32_t>(-effect.vadFlag) & 0x3FF00000u};
      std::memcpy(frame, in, sizeof(double));
      if (out) std::memcpy(out, delayed, sizeof(double));
      if (decision) std::memcpy(decision, flag, sizeof(double));
      break;
    }
    case FormatNone: break;
  }
  effect.frameSources |= SourceOf(format) | SourceCopyNeeded | SourceUnsummed;
  effect.frameFill = fill + 1;
  return true;
}

// Any block: chunk by chunk through the frame. `OwnEnvironment`: the caller
// has not put the default floating-point environment in place, so each
// completed frame gets its own.
template <bool OwnEnvironment>
void MoveChunks(PlugIn& effect, SampleFormat format, bool asBlocks, void* in, void* out,
                void* decision, int32_t count) {
  while (effect.readPos < count) {
    if constexpr (OwnEnvironment) {
      // A completed frame may have changed what the next chunk needs.
      if (NeedsFloatEnvironment(effect, format, asBlocks)) {
        DefaultFloatEnvironment fp;
        MoveChunks<false>(effect, format, asBlocks, in, out, decision, count);
        return;
      }
    }
    const int32_t chunk = std::min(count - effect.readPos, FrameLength - effect.frameFill);
    MoveChunk(effect, format, asBlocks, in, out, decision, chunk);
    effect.readPos += chunk;
    effect.frameFill += chunk;
    if (effect.frameFill == FrameLength) {
      effect.frameFill = 0;
      if constexpr (OwnEnvironment) {
        DefaultFloatEnvironment fp;
        effect.CompleteFrame();
      } else {
        effect.CompleteFrame();
      }
    }
  }
  effect.readPos = 0;
}

// Any block. Kept out of ProcessBlock so that its single-sample case stays
// a short function.
[[gnu::noinline]] void MoveBlock(PlugIn& effect, PinBuffer** inputs, PinBuffer** outputs) {
  // No buffers (before Init, after Release, or Init ran out of memory): the
  // block passes untouched rather than through a null frame.
  if (!effect.frameBuffer || !effect.delayBuffer) return;
  const PinBuffer* const input = inputs[0];
  const int32_t count = input->sampleCount;
  if (count <= 0) return;
  const SampleFormat format = ClassifyFormat(input->format);
  void* const in = input->data;
  void* const out = outputs[0]->data;
  void* const decision = outputs[1]->data;
  const bool asBlocks = PinsMoveAsBlocks(in, out, decision, count, BytesPerSample(format));
  if (NeedsFloatEnvironment(effect, format, asBlocks)) {
    DefaultFloatEnvironment fp;
    MoveChunks<false>(effect, format, asBlocks, in, out, decision, count);
  } else {
    MoveChunks<true>(effect, format, asBlocks, in, out, decision, count);
  }
}

}  // namespace

// Slot 3 itself, PlugIn::Process, is in process_one.S: it moves the single
// samples of a host that calls per sample in the common states and jumps
// here for everything else, with the stack as the host left it. The host
// calls Process once per block, after Init. Never allocates, never calls the
// host, always returns 1. Reads the input record's data, format and
// sampleCount and the outputs' data; writes no record field.
int32_t PlugIn::ProcessBlock(PinBuffer** inputs, PinBuffer** outputs, uint32_t) {
  if (inputs[0]->sampleCount == 1 && frameFill < FrameLength - 1 &&
      MoveOneQuietly(*this, inputs[0], outputs)) {
    return 1;
  }
  MoveBlock(*this, inputs, outputs);
  return 1;
}

}  // namespace vad
