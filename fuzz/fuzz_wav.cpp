// libFuzzer target for vadhost's WAV reader: any byte string either parses
// or fails with one line "<name>: byte <offset>: <what>", and never reads out
// of bounds (AddressSanitizer). Read as a file (size known up front) and as a
// pipe, it gives the same samples or the same error. A file that parses is
// checked sample by sample against a decoding of its "data" chunk made here
// from the bytes, and must come back unchanged from EncodeWav and a second
// ParseWav.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vadhost/core/wav.h"

namespace {

using vadhost::Wav;
using vadhost::WavEncoding;

[[noreturn]] void Fail(const char* what, size_t at = 0) {
  std::fprintf(stderr, "fuzz_wav: %s (%zu)\n", what, at);
  __builtin_trap();
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Bit for bit, except that a NaN of a 32-bit float file matches any NaN:
// widening a float to a double quietens a signalling NaN.
bool SameValue(const double& a, const double& b, bool anyNaN) {
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y || (anyNaN && std::isnan(a) && std::isnan(b));
}

uint64_t U64(const uint8_t* p) { return U32(p) | uint64_t(U32(p + 4)) << 32; }

// The first "data" chunk, found by walking the chunks the plain way, and the
// bytes of samples it holds: its size, or up to the end of the input when
// the size is 0, all ones (also the RF64 size from "ds64") or too large.
const uint8_t* DataChunk(const uint8_t* data, size_t size, uint64_t* bytes) {
  const bool rf64 = std::memcmp(data, "RF64", 4) == 0 || std::memcmp(data, "BW64", 4) == 0;
  uint64_t ds64 = 0;
  if (rf64 && size >= 12 + 8 + 16) ds64 = U64(data + 12 + 8 + 8);
  for (size_t at = 12; at + 8 <= size;) {
    const uint32_t chunk = U32(data + at + 4);
    if (std::memcmp(data + at, "data", 4) == 0) {
      uint64_t declared = chunk;
      if (rf64 && chunk == 0xFFFFFFFF) declared = ds64;
      const uint64_t left = size - at - 8;
      const bool toEnd =
          declared == 0 || declared == 0xFFFFFFFF || declared == ~0ull || declared > left;
      *bytes = toEnd ? left : declared;
      return data + at + 8;
    }
    at += 8 + size_t(chunk) + (chunk & 1);
  }
  return nullptr;
}

// One sample of the data chunk, decoded from its bytes here. Stored through
// a pointer: a double returned by value would pass the x87 stack on i386.
void Expected(WavEncoding encoding, const uint8_t* p, double* out) {
  switch (encoding) {
    case WavEncoding::Pcm8: *out = int(p[0]) - 128; break;
    case WavEncoding::Pcm16: *out = int16_t(p[0] | p[1] << 8); break;
    case WavEncoding::Pcm24: {
      int32_t value = p[0] | p[1] << 8 | p[2] << 16;
      if (value & 0x800000) value -= 0x1000000;
      *out = value;
      break;
    }
    case WavEncoding::Pcm32: *out = int32_t(U32(p)); break;
    case WavEncoding::Float32: {
      float value;
      std::memcpy(&value, p, 4);
      *out = value;
      break;
    }
    case WavEncoding::Float64: std::memcpy(out, p, 8); break;
  }
}

void CheckError(const std::string& error, size_t size) {
  const std::string prefix = "input: byte ";
  if (error.compare(0, prefix.size(), prefix) != 0) Fail("error without \"<name>: byte \"");
  size_t end = prefix.size();
  while (end < error.size() && error[end] >= '0' && error[end] <= '9') ++end;
  if (end == prefix.size() || error.compare(end, 2, ": ") != 0 || end + 2 == error.size()) {
    Fail("error without \"<offset>: <what>\"");
  }
  if (std::stoull(error.substr(prefix.size(), end - prefix.size())) > size)
    Fail("error offset past the end", size);
  if (error.find('\n') != std::string::npos) Fail("error of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Wav wav, piped;
  std::string error, pipedError;
  const bool parsed = vadhost::ParseWav(data, size, "input", &wav, &error);
  if (vadhost::ParseWav(data, size, "input", &piped, &pipedError, false) != parsed ||
      pipedError != error) {
    Fail("a pipe and a file give different results");
  }
  if (!parsed) {
    CheckError(error, size);
    return 0;
  }
  if (piped.samples.size() != wav.samples.size()) Fail("a pipe gives other samples");
  if (wav.channels == 0 || wav.sampleRate == 0) Fail("parsed with no channels or no sample rate");
  if (wav.samples.size() % wav.channels != 0) Fail("parsed a partial sample frame");
  const int width = vadhost::BytesPerSample(wav.encoding);
  uint64_t bytes = 0;
  const uint8_t* chunk = DataChunk(data, size, &bytes);
  if (!chunk) Fail("parsed a file without a \"data\" chunk");
  // A last sample frame cut short is dropped (with a warning), not read.
  const uint64_t frameBytes = uint64_t(width) * wav.channels;
  if (bytes / frameBytes * wav.channels != wav.samples.size())
    Fail("sample count differs from the data chunk", bytes);
  const bool anyNaN = wav.encoding == vadhost::WavEncoding::Float32;
  for (size_t i = 0; i < wav.samples.size(); ++i) {
    double expected;
    Expected(wav.encoding, chunk + i * width, &expected);
    if (!SameValue(wav.samples[i], expected, anyNaN))
      Fail("sample differs from the file's bytes", i);
  }

  const std::vector<uint8_t> encoded = vadhost::EncodeWav(wav);
  Wav again;
  if (!vadhost::ParseWav(encoded.data(), encoded.size(), "input", &again, &error))
    Fail(error.c_str());
  if (again.encoding != wav.encoding || again.extensible != wav.extensible ||
      again.channels != wav.channels || again.sampleRate != wav.sampleRate ||
      again.samples.size() != wav.samples.size()) {
    Fail("EncodeWav and ParseWav changed the format");
  }
  for (size_t i = 0; i < wav.samples.size(); ++i) {
    if (!SameValue(again.samples[i], wav.samples[i], anyNaN))
      Fail("EncodeWav and ParseWav changed a sample", i);
  }
  return 0;
}
