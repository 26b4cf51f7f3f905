// A WAV output written as it goes. The header states the length when it is
// known up front; otherwise (and for files too long for 32-bit sizes) it
// keeps room for the RF64 sizes and is written again at the end. On
// standard output, a device or a FIFO, where nothing can be written again,
// an unknown length is sent as 0xFFFFFFFF, the streaming writer's header.
//
// PCM of more than 16 bits or more than two channels is written as
// WAVE_FORMAT_EXTENSIBLE (with the channel mask and the sub-format GUID),
// float as IEEE float with the 18-byte "fmt " chunk (extensible when the
// input was), and both with a "fact" chunk, whose frame count is written
// again with the sizes; plain PCM keeps the plain 16-byte header.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/wav.h"

namespace vadhost {

class WavOutput {
 public:
  // Writes the header to `file`; `expectedFrames` is -1 when not known.
  void Begin(OutputFile* file, const WavFormat& format, int64_t expectedFrames);
  // `values` in the file's sample values (wav.h).
  void Add(const double* values, size_t count);
  // Sample frames already in the file's encoding.
  void AddEncoded(const uint8_t* bytes, size_t size);
  // The pad byte and the final sizes.
  void End();

 private:
  OutputFile* file_ = nullptr;
  WavFormat format_;
  uint64_t width_ = 0, dataBytes_ = 0;
  bool ds64Room_ = false;
  std::vector<uint8_t> bytes_;
};

}  // namespace vadhost
