/* The fast path of Process: SSE2 forms for steady states only, where every
   value of the delayed frame and of the frame gathered so far came from one
   sample format and the pins are apart or shared whole. In such a state
   every conversion is exact, so the forms may move several samples per step
   and keep the frame energy while they move:

     16-bit: the frames live in two 16-bit shadows instead of the doubles;
       "Output" copies the delayed shadow; the energy is the exact integer
       Σ x², equal to the sequential sum because every partial sum of at
       most 512 × 32768² = 2^39 is exact in a double.
     32-bit integer, float, double: the samples widen into frameBuffer and
       also into delayBuffer at the position whose delayed value has just
       gone out, so the completed frame needs no copy; the energy chain runs
       in the same loop as the moves, in the time its dependent additions
       leave free. Samples the single-sample entry moved get both, sum and
       copy, in one pass at the next block or the frame's end.

   Everything else goes back to the detector for the plain path
   (plain_path.h), and a frame of one format that completes there makes the
   next one steady again, so a format change, a mixed frame, an unmatched
   word or overlapping pins cost at most the next two frames.

   This header is also the single-sample entry's (process_one.S), the fast
   path's form for blocks of one sample: the numbers up to the C++ part are
   all that the assembly knows of the C++ side, and the C++ part checks each
   of them against the definitions, so a layout change fails to compile
   instead of corrupting a stream. */
#pragma once

/* PinBuffer: data, format, sampleCount. */
#define PIN_DATA 0
#define PIN_FORMAT 4
#define PIN_SAMPLE_COUNT 12

/* The detector's members in the effect object (detector.h checks them). */
#define PLUGIN_VAD_FLAG 64
#define PLUGIN_FRAME_BUFFER 88
#define PLUGIN_DELAY_BUFFER 92
#define PLUGIN_FRAME_FILL 100
#define PLUGIN_FAST_PATH 104

/* The fast path's state in the effect object. */
#define PLUGIN_STEADY (PLUGIN_FAST_PATH + 0)
#define PLUGIN_INT16_GATHERING (PLUGIN_FAST_PATH + 2)
#define PLUGIN_INT16_FRAMES (PLUGIN_FAST_PATH + 24)

#define FRAME_LENGTH 512

/* The steady byte: the SampleFormat values. */
#define STEADY_DOUBLE 1
#define STEADY_INT16 2
#define STEADY_INT32 3
#define STEADY_FLOAT 4

/* The words, each matching one pattern only, that process_one.S moves
   itself; any other word goes the general way. */
#define INT16_WORD 0x09
#define INT32_WORD 0x05
#define FLOAT_WORD 0x21
#define DOUBLE_WORD 0x02
#define DOUBLE_WORD_2 0x41

#ifndef __ASSEMBLER__

#include <cstddef>
#include <cstdint>

#include "detector/block.h"
#include "effect/boundary.h"
#include "effect/sample_format.h"

namespace vad {

class Detector;

// True when each output is null, the input itself, or apart from the input,
// and the outputs are apart from each other or the same buffer.
bool PinsApart(const void* input, const void* output, const void* decision, int32_t count,
               int32_t bytesPerSample);

// The fast path's state, owned by the detector and changed only here and by
// the single-sample entry. While 16-bit frames are steady, the doubles of
// frameBuffer and delayBuffer are stale: the frames live in the shadows
// alone. So the fast path puts the doubles back (exactly) before it answers
// that a chunk or a frame is the plain path's, and the detector reads or
// writes the doubles only after such an answer.
class FastPath {
 public:
  FastPath() = default;
  // The tests' oracle: a fast path that never becomes steady, so every
  // chunk and frame goes the plain way.
  struct Closed {};
  explicit FastPath(Closed) : closed_(true) {}

  // Not steady and nothing gathered: a new stream, with the doubles true
  // (Init), or no frames at all (Release).
  void Reset() {
    steady_ = FormatNone;
    gathering_ = FormatNone;
  }

  // The one sample format the fast path is steady in; FormatNone when it is
  // not (the plain path's state, and the state without frames).
  SampleFormat Steady() const { return steady_; }

  // True when the whole block is steady 16-bit on pins apart: exact all
  // through and raising nothing, so only its frames' decisions need the
  // default floating-point environment.
  bool Exact(const Block& block) const {
    return block.pinsApart && block.format == FormatInt16 && steady_ == FormatInt16;
  }

  // The detector offers the chunk of `count` samples at its readPos and
  // frameFill, short of the frame's end, in the default floating-point
  // environment unless the block is Exact. True: moved. False: the chunk
  // is the plain path's; the fast path has left any steady state, and
  // frameBuffer and delayBuffer hold the true doubles again.
  bool Take(Detector& detector, const Block& block, int32_t count) {
    // While steady, the frame gathered so far came from the steady format
    // alone, so a chunk taken leaves gathering_ as it is.
    if (block.pinsApart && steady_ == block.format) {
      MoveSteady(detector, block, count);
      return true;
    }
    HandBack(detector, block);
    return false;
  }

  // At a full frame. True: the frame was steady, and `energy` is its energy.
  // False: the frame is the plain path's, and frameBuffer holds it.
  bool FrameEnergy(Detector& detector, double& energy);

  // After the frame's decision, and after the detector has copied a plain
  // frame into delayBuffer: a steady frame becomes the delayed one, and a
  // plain frame whose every value came from one format makes the next
  // frame steady in that format.
  void NextFrame(Detector& detector);

 private:
  friend struct SingleSampleLayout;

  void MoveSteady(Detector& detector, const Block& block, int32_t count);
  // A chunk for the plain path: notes its format and leaves any steady
  // state, with the doubles put back.
  void HandBack(Detector& detector, const Block& block);
  void CatchUp(Detector& detector, int32_t end);
  void Enter(const Detector& detector, SampleFormat format);

  // The one format that every value of the delayed frame and of the frame
  // gathered so far came from, moved by that format's fast form; FormatNone
  // otherwise. The single-sample entry tests it and nothing else.
  SampleFormat steady_ = FormatNone;
  // The one format the frame gathered so far came from, by either path;
  // FormatNone once two formats or an unmatched word took part. A frame of
  // one format makes that format steady when it completes.
  SampleFormat gathering_ = FormatNone;
  // Which of int16Frames_ holds the frame being gathered.
  uint8_t int16Gathering_ = 0;
  // Never steady: the tests' oracle.
  bool closed_ = false;
  // The fast forms' sums cover the frame up to here: chainEnergy_, the
  // energy of frameBuffer[0, summedFill_) in sample order (and delayBuffer
  // holds those new values too), or squareSum_, the exact Σ x² of the
  // 16-bit frame's first summedFill_ samples. The single-sample entry
  // leaves the rest to the next block or the frame's end.
  int32_t summedFill_ = 0;
  alignas(8) double chainEnergy_ = 0.0;
  alignas(8) uint64_t squareSum_ = 0;
  // While 16-bit frames are steady they live here alone: the frame being
  // gathered and the delayed one.
  int16_t int16Frames_[2][FrameLength] = {};
};

// The numbers above against the definitions (the detector's members are
// checked in detector.h).
struct SingleSampleLayout {
  static_assert(PLUGIN_FAST_PATH + offsetof(FastPath, steady_) == PLUGIN_STEADY);
  static_assert(PLUGIN_FAST_PATH + offsetof(FastPath, int16Gathering_) == PLUGIN_INT16_GATHERING);
  static_assert(PLUGIN_FAST_PATH + offsetof(FastPath, int16Frames_) == PLUGIN_INT16_FRAMES);
  static_assert(sizeof(FastPath::int16Frames_[0]) == 2 * FRAME_LENGTH);
  static_assert(sizeof(FastPath::steady_) == 1 && sizeof(FastPath::int16Gathering_) == 1);
};
static_assert(offsetof(PinBuffer, data) == PIN_DATA);
static_assert(offsetof(PinBuffer, format) == PIN_FORMAT);
static_assert(offsetof(PinBuffer, sampleCount) == PIN_SAMPLE_COUNT);
static_assert(FrameLength == FRAME_LENGTH);
static_assert(FormatInt16 == STEADY_INT16 && FormatInt32 == STEADY_INT32 &&
              FormatFloat == STEADY_FLOAT && FormatDouble == STEADY_DOUBLE);
static_assert(ClassifyFormat(INT16_WORD) == FormatInt16 &&
              ClassifyFormat(INT32_WORD) == FormatInt32 &&
              ClassifyFormat(FLOAT_WORD) == FormatFloat &&
              ClassifyFormat(DOUBLE_WORD) == FormatDouble &&
              ClassifyFormat(DOUBLE_WORD_2) == FormatDouble);

}  // namespace vad

#endif
