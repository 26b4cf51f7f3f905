// Block processing: the host's blocks stream through the 512-sample frame.
// "Output" gets the input delayed by one frame, "VAD" the decision of the
// frame that is leaving on "Output".
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "detector/sample_convert.h"
#include "effect/float_env.h"
#include "effect/plugin.h"
#include "effect/sample_format.h"

namespace vad {

namespace {

// One chunk in an integer or 32-bit float type, sample by sample. Each input
// sample is read before its position in "Output" or "VAD" is written, so the
// host may process in place.
template <typename Sample, typename FromDelayed>
void MoveSamples(const Sample* input, Sample* output, Sample* decision, double* frame,
                 const double* delayed, int32_t count, Sample flag, FromDelayed fromDelayed) {
  for (int32_t i = 0; i < count; ++i) {
    frame[i] = static_cast<double>(input[i]);
    if (output) output[i] = fromDelayed(delayed[i]);
    if (decision) decision[i] = flag;
  }
}

template <typename Sample>
Sample* At(void* data, int32_t position) {
  return data ? static_cast<Sample*>(data) + position : nullptr;
}

}  // namespace

// Slot 3. The host calls it once per block, after Init. Never allocates,
// never calls the host, always returns 1. Reads the input record's data,
// format and sampleCount and the outputs' data; writes no record field.
int32_t PlugIn::Process(PinBuffer** inputs, PinBuffer** outputs, uint32_t) {
  // No buffers (before Init, after Release, or Init ran out of memory): the
  // block passes untouched rather than through a null frame.
  if (!frameBuffer || !delayBuffer) return 1;
  DefaultFloatEnvironment fp;
  const PinBuffer* input = inputs[0];
  while (readPos < input->sampleCount) {
    const int32_t chunk = std::min(input->sampleCount - readPos, FrameLength - frameFill);
    void* const in = input->data;
    void* const out = outputs[0]->data;
    void* const decision = outputs[1]->data;
    double* const frame = frameBuffer + frameFill;
    const double* const delayed = delayBuffer + frameFill;
    switch (ClassifyFormat(input->format)) {
      case FormatDouble:
        std::memcpy(frame, At<double>(in, readPos), chunk * sizeof(double));
        if (out) std::memcpy(At<double>(out, readPos), delayed, chunk * sizeof(double));
        if (decision) FillDoubles(static_cast<double>(vadFlag), At<double>(decision, readPos), chunk);
        break;
      case FormatInt16:
        MoveSamples(At<int16_t>(in, readPos), At<int16_t>(out, readPos), At<int16_t>(decision, readPos),
                    frame, delayed, chunk, static_cast<int16_t>(vadFlag),
                    [](double d) { return static_cast<int16_t>(TruncateToInt32(d) & 0xFFFF); });
        break;
      case FormatInt32:
        MoveSamples(At<int32_t>(in, readPos), At<int32_t>(out, readPos), At<int32_t>(decision, readPos),
                    frame, delayed, chunk, vadFlag, TruncateToInt32);
        break;
      case FormatFloat:
        MoveSamples(At<float>(in, readPos), At<float>(out, readPos), At<float>(decision, readPos), frame,
                    delayed, chunk, static_cast<float>(vadFlag), [](double d) { return static_cast<float>(d); });
        break;
      case FormatNone:
        break;  // counted, not moved: the frame completes on what it holds
    }
    readPos += chunk;
    frameFill += chunk;
    if (frameFill == FrameLength) {
      frameFill = 0;
      CompleteFrame();
    }
  }
  readPos = 0;
  return 1;
}

}  // namespace vad
