// WAV files for vadhost: parsing from memory and encoding to memory.
//
// ParseWav does no I/O and never ends the process, so it can be fuzzed and
// tested on byte strings; file and stream handling lives in file_io.h.
//
// Accepted: RIFF/WAVE with a "fmt " chunk before the "data" chunk; PCM of 8,
// 16, 24 or 32 bits, IEEE float of 32 or 64 bits, each also as
// WAVE_FORMAT_EXTENSIBLE; any sample rate above 0; one or more channels.
// Chunks after "data" are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vadhost {

enum class WavEncoding : uint8_t { Pcm8, Pcm16, Pcm24, Pcm32, Float32, Float64 };

// "pcm8", "pcm16", "pcm24", "pcm32", "float32", "float64".
const char* EncodingName(WavEncoding encoding);
int BytesPerSample(WavEncoding encoding);
bool IsFloat(WavEncoding encoding);

struct Wav {
  WavEncoding encoding = WavEncoding::Pcm16;
  bool extensible = false;  // the file used WAVE_FORMAT_EXTENSIBLE; writing keeps it
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  // Interleaved samples in the file's own values, each exact in a double:
  // integers as signed values (8-bit PCM is unsigned in the file and is
  // centred here: byte - 128), floats as stored.
  std::vector<double> samples;

  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Fills `out` from the bytes of a whole WAV file. On failure returns false
// and sets `error` to one line: "<name>: byte <offset>: <what was wrong>".
bool ParseWav(const uint8_t* data, size_t size, const std::string& name, Wav* out,
              std::string* error);

// The bytes of a WAV file holding `wav`. Values are rounded to the nearest
// integer and clamped to the encoding's range for PCM; NaN becomes 0 there.
std::vector<uint8_t> EncodeWav(const Wav& wav);

}  // namespace vadhost
