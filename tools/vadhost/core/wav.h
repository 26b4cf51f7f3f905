// WAV files for vadhost: a reader that takes the input in pieces from any
// byte source (a file or a pipe, never seeking), and the bytes of headers
// and samples for writing.
//
// The reader does no I/O of its own and never ends the process, so it can be
// fuzzed and tested on byte strings; files and streams live in file_io.h.
//
// Accepted: RIFF/WAVE and its 64-bit forms RF64 and BW64 (sizes in a "ds64"
// chunk), with a "fmt " chunk before the "data" chunk; PCM of 8, 16, 24 or
// 32 bits, IEEE float of 32 or 64 bits, each also as WAVE_FORMAT_EXTENSIBLE;
// any sample rate above 0; one or more channels. A "data" size of 0 or
// 0xFFFFFFFF (what a writer that cannot seek back leaves), or one that runs
// past the end of the input, means: the samples go on to the end of the
// input. Chunks after "data" are skipped, but a second "data" chunk is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vadhost {

enum class WavEncoding : uint8_t { Pcm8, Pcm16, Pcm24, Pcm32, Float32, Float64 };

// nearbyint in the default rounding mode (to nearest, ties to even) for
// |value| < 2^51: adding and taking away 1.5 * 2^52 leaves the integer part.
// The i386 C library's nearbyint saves and restores the FP environment on
// every call, which cost more than all the rest of a run.
inline double NearestInteger(double value) {
  constexpr double Shift = 6755399441055744.0;
  volatile double shifted = value + Shift;  // not folded away by the compiler
  return shifted - Shift;
}

// "pcm8", "pcm16", "pcm24", "pcm32", "float32", "float64".
const char* EncodingName(WavEncoding encoding);
int BytesPerSample(WavEncoding encoding);
bool IsFloat(WavEncoding encoding);

struct WavFormat {
  WavEncoding encoding = WavEncoding::Pcm16;
  bool extensible = false;  // the file used WAVE_FORMAT_EXTENSIBLE; writing keeps it
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  // The speakers an extensible file assigns; 0 for none stated. Writing
  // takes the usual ones for mono and stereo in its place.
  uint32_t channelMask = 0;

  int FrameBytes() const { return channels * BytesPerSample(encoding); }
};

// Where the reader takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; fewer when that is what has arrived, 0 only at the
  // end of the input or on an error (then Error() says why).
  virtual size_t Read(uint8_t* data, size_t size) = 0;
  virtual std::string Error() const { return {}; }
  // The bytes still to come when the source knows (a regular file), else -1.
  // Only lets the reader report a broken length before any sample is used.
  virtual int64_t Remaining() const { return -1; }
  // Whether the input ended because the work was asked to stop there (an
  // interrupt), not at its end: then a shorter input is no damage.
  virtual bool Stopped() const { return false; }
};

// Reads one WAV stream: the header with Open, then the samples in pieces.
// Errors are one line: "<name>: byte <offset>: <what was wrong>".
class WavReader {
 public:
  // Reads up to the first sample of the "data" chunk.
  bool Open(ByteSource* source, const std::string& name, std::string* error);
  const WavFormat& Format() const { return format_; }
  // The number of sample frames the header announces and the input holds,
  // when both are known; -1 otherwise (a pipe, or a streaming header).
  int64_t KnownFrames() const { return knownFrames_; }

  // Up to `maxFrames` sample frames, interleaved, in the file's own values,
  // each exact in a double: integers as signed values (8-bit PCM is unsigned
  // in the file and centred here: byte - 128), floats as stored. Empty at
  // the end of the samples, after the rest of the input has been checked.
  // `raw`, when given, gets the same frames as the file holds them.
  bool Read(size_t maxFrames, std::vector<double>* samples, std::string* error,
            std::vector<uint8_t>* raw = nullptr);
  // The same piece as the file's own bytes: `*frames` whole sample frames
  // at `*bytes`, valid until the next call (for a caller that decodes them
  // itself); 0 frames at the end.
  bool ReadBytes(size_t maxFrames, const uint8_t** bytes, size_t* frames, std::string* error);
  // After the end: "" or the one warning line for an input cut short (it
  // ends before the size its header declares, or inside a sample frame,
  // which is dropped), naming the file and the durations read and declared;
  // never for one that an interrupt stopped (ByteSource::Stopped).
  const std::string& Warning() const { return warning_; }

 private:
  bool Fail(uint64_t offset, const std::string& what, std::string* error) const;
  bool Fill(uint8_t* data, size_t size, size_t* got);  // reads until full or the end
  bool Skip(uint64_t size, uint64_t* skipped);
  bool ReadTrailingChunks(std::string* error);
  void NoteEnd(uint64_t dataBytes);

  ByteSource* source_ = nullptr;
  std::string name_;
  WavFormat format_;
  uint64_t offset_ = 0;      // bytes taken from the source so far
  uint64_t dataOffset_ = 0;  // the "data" chunk header
  uint64_t dataLeft_ = 0;    // bytes of samples still to read
  bool toEnd_ = false;       // the samples run to the end of the input
  bool finished_ = false;
  int64_t knownFrames_ = -1;
  uint64_t declared_ = 0;  // the data size the header declares, 0 for "to the end"
  std::string warning_;
  std::vector<uint8_t> bytes_;  // the piece handed out, then a partial frame
  size_t handedOut_ = 0;
  size_t carried_ = 0;
};

// `count` samples of `encoding` from the file's bytes to its values, as
// WavReader::Read gives them.
void DecodeSamples(WavEncoding encoding, const uint8_t* bytes, size_t count, double* samples);

// A whole file in memory (for the tests and the fuzzer).
struct Wav {
  WavEncoding encoding = WavEncoding::Pcm16;
  bool extensible = false;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  std::vector<double> samples;  // interleaved, as WavReader::Read gives them
  std::string warning;          // WavReader::Warning

  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads `data` through WavReader. `knownSize` tells the reader the size up
// front, as a regular file does; without it the bytes come as from a pipe.
bool ParseWav(const uint8_t* data, size_t size, const std::string& name, Wav* out,
              std::string* error, bool knownSize = true);

// Header bytes for `dataBytes` of samples (UnknownLength: not known yet).
// Every format but plain PCM gets a "fact" chunk with the number of sample
// frames (0xFFFFFFFF while not known or beyond 32 bits), and plain IEEE
// float the 18-byte "fmt " chunk. With `ds64Room` the header keeps 36 bytes for a "ds64" chunk: a
// "JUNK" chunk while the size fits 32 bits, the RF64 form beyond; both layouts have the same
// length, so a finished file's header can be rewritten in place. Without it, sizes that do not fit
// (or are unknown) are written as 0xFFFFFFFF, the streaming writer's header.
constexpr uint64_t UnknownLength = UINT64_MAX;
std::vector<uint8_t> WavHeader(const WavFormat& format, uint64_t dataBytes, bool ds64Room);
// Appends `count` values in `encoding`: rounded to the nearest integer and
// clamped to the range for PCM (NaN becomes 0 there); floats bit for bit.
void EncodeSamples(WavEncoding encoding, const double* values, size_t count,
                   std::vector<uint8_t>* bytes);
// The bytes of a whole WAV file holding `wav` (plain RIFF).
std::vector<uint8_t> EncodeWav(const Wav& wav);

}  // namespace vadhost
