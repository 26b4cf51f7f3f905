#include "detector/plain_path.h"

#include <cstring>

#include "detector/sample_convert.h"

namespace vad {
namespace {

// Sample by sample, each input sample read before anything is written at its
// position of "Output" or "VAD", so the pins may overlap in any way.
template <typename Sample, typename FromDelayed>
void MoveSamples(const Detector& d, const void* input, void* output, void* decision, int32_t count,
                 FromDelayed fromDelayed) {
  const Sample* in = static_cast<const Sample*>(input) + d.readPos;
  Sample* out = output ? static_cast<Sample*>(output) + d.readPos : nullptr;
  Sample* vad = decision ? static_cast<Sample*>(decision) + d.readPos : nullptr;
  double* frame = d.frameBuffer + d.frameFill;
  const double* delayed = d.delayBuffer + d.frameFill;
  const Sample flag = static_cast<Sample>(d.vadFlag);
  for (int32_t i = 0; i < count; ++i) {
    frame[i] = static_cast<double>(in[i]);
    if (out) out[i] = fromDelayed(delayed[i]);
    if (vad) vad[i] = flag;
  }
}

int16_t ToInt16(double d) { return static_cast<int16_t>(TruncateToInt32(d) & 0xFFFF); }
float ToFloat(double d) { return static_cast<float>(d); }

}  // namespace

void MovePlainChunk(Detector& d, SampleFormat format, const void* input, void* output,
                    void* decision, int32_t count) {
  switch (format) {
    case FormatDouble: {
      // Whole-chunk moves in this order: frame, "Output", "VAD".
      const size_t bytes = static_cast<size_t>(count) * sizeof(double);
      std::memcpy(d.frameBuffer + d.frameFill, static_cast<const double*>(input) + d.readPos,
                  bytes);
      if (output)
        std::memcpy(static_cast<double*>(output) + d.readPos, d.delayBuffer + d.frameFill, bytes);
      if (decision) FillDoubles(d.vadFlag, static_cast<double*>(decision) + d.readPos, count);
      break;
    }
    case FormatInt16: MoveSamples<int16_t>(d, input, output, decision, count, ToInt16); break;
    case FormatInt32:
      MoveSamples<int32_t>(d, input, output, decision, count, TruncateToInt32);
      break;
    case FormatFloat: MoveSamples<float>(d, input, output, decision, count, ToFloat); break;
    case FormatNone: break;  // counted, not moved: the frame keeps what it holds
  }
}

}  // namespace vad
