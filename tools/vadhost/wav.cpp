/*
 * Converts WAV file bytes to a list of samples and back, rejecting malformed input with a message
 * that gives the file name and byte offset. ParseWav walks the RIFF chunks, has ParseFormat check
 * the "fmt " chunk, then runs Decode on each sample of the first "data" chunk. Samples are doubles
 * on the integer scale of their encoding, not normalised: 16-bit PCM spans -32768 to 32767.
 * EncodeWav writes the same layout back, clamping and rounding for the PCM encodings. Both
 * directions take sample widths from BytesPerSample and so must agree on them.
 */
#include "tools/vadhost/wav.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vadhost {
namespace {

constexpr uint16_t TagPcm = 0x0001;
constexpr uint16_t TagFloat = 0x0003;
// Marks a longer header whose real format tag sits at byte 24 of the chunk body, so it never
// selects an encoding itself.
constexpr uint16_t TagExtensible = 0xFFFE;
// The sub-format GUID of an extensible header is the format tag followed by
// these 14 bytes (KSDATAFORMAT_SUBTYPE_*).
constexpr uint8_t GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before shifting, because p[3] << 24 on a promoted int could shift into the
// sign bit.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A chunk id for messages: printable characters as they are, others as '?'.
std::string Id(const uint8_t* p) {
  std::string id;
  for (int i = 0; i < 4; ++i) id += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  return "\"" + id + "\"";
}

// Builds the error text and returns false, so a parser can report and leave with a single "return
// fail(...)". The name is held by reference and must outlive this object; a null error pointer
// drops the message but still gives false.
struct Failure {
  const std::string& name;
  std::string* error;
  bool operator()(size_t offset, const std::string& what) const {
    if (error) *error = name + ": byte " + std::to_string(offset) + ": " + what;
    return false;
  }
};

// Header values gathered by ParseFormat. ParseWav keeps them apart from its output until the
// "data" chunk has passed its checks, so a failed parse leaves the caller's Wav untouched.
struct Format {
  WavEncoding encoding;
  bool extensible;
  uint16_t channels;
  uint32_t sampleRate;
};

// Expects chunk to point at the chunk body with size bytes readable, which ParseWav has checked.
// The offset is that of the 8-byte chunk header and serves only for error positions. On failure
// the format may be partly filled.
bool ParseFormat(const uint8_t* chunk, uint32_t size, size_t offset, const Failure& fail,
                 Format* format) {
  const size_t body = offset + 8;
  if (size < 16) {
    return fail(offset,
                "\"fmt \" chunk of " + std::to_string(size) + " bytes is too short (16 expected)");
  }
  uint16_t tag = U16(chunk);
  const uint16_t channels = U16(chunk + 2);
  const uint32_t sampleRate = U32(chunk + 4);
  const uint16_t blockAlign = U16(chunk + 12);
  const uint16_t bits = U16(chunk + 14);
  format->extensible = tag == TagExtensible;
  if (format->extensible) {
    if (size < 40) {
      return fail(offset, "extensible \"fmt \" chunk of " + std::to_string(size) +
                              " bytes is too short (40 expected)");
    }
    // From here on the sub-format's tag replaces the extensible marker, so both header kinds share
    // the encoding checks below. The fields at bytes 16 to 23, valid bits among them, are not
    // read: the container width alone picks the encoding.
    tag = U16(chunk + 24);
    if (std::memcmp(chunk + 26, GuidTail, sizeof GuidTail) != 0) {
      return fail(body + 24,
                  "unsupported encoding: extensible sub-format is not PCM or IEEE float");
    }
  }
  // Without this check a block align of 0 would match below, and ParseWav would then divide by a
  // frame size of 0.
  if (channels == 0) return fail(body + 2, "zero channels");
  if (sampleRate == 0) return fail(body + 4, "sample rate 0");
  if (tag == TagPcm) {
    switch (bits) {
      case 8: format->encoding = WavEncoding::Pcm8; break;
      case 16: format->encoding = WavEncoding::Pcm16; break;
      case 24: format->encoding = WavEncoding::Pcm24; break;
      case 32: format->encoding = WavEncoding::Pcm32; break;
      default:
        return fail(body + 14, "unsupported encoding: " + std::to_string(bits) +
                                   "-bit PCM (expected 8, 16, 24 or 32 bits)");
    }
  } else if (tag == TagFloat) {
    switch (bits) {
      case 32: format->encoding = WavEncoding::Float32; break;
      case 64: format->encoding = WavEncoding::Float64; break;
      default:
        return fail(body + 14, "unsupported encoding: " + std::to_string(bits) +
                                   "-bit IEEE float (expected 32 or 64 bits)");
    }
  } else {
    // Holds "0x", four digits and the terminator, 7 bytes in all; a 16-bit tag never needs more
    // digits.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", tag);
    return fail(format->extensible ? body + 24 : body,
                std::string("unsupported encoding: format tag ") + hex +
                    " (expected PCM 0x0001 or IEEE float 0x0003)");
  }
  // Computed in 32 bits so that large channel counts cannot wrap into a false match with the
  // 16-bit field. Two channels of 24 bits give 2 * 3 = 6.
  const uint32_t expectedAlign = static_cast<uint32_t>(channels) * BytesPerSample(format->encoding);
  if (blockAlign != expectedAlign) {
    return fail(body + 12, "block align " + std::to_string(blockAlign) + " does not match " +
                               std::to_string(channels) +
                               (channels == 1 ? " channel of " : " channels of ") +
                               std::to_string(bits) + " bits (expected " +
                               std::to_string(expectedAlign) + ")");
  }
  format->channels = channels;
  format->sampleRate = sampleRate;
  return true;
}

// Writes through a pointer: a double returned by value passes through the x87
// stack on i386, which would quieten a signalling NaN of a 64-bit float file.
void Decode(WavEncoding encoding, const uint8_t* p, double* sample) {
  switch (encoding) {
    // 8-bit PCM is unsigned with its midpoint at 128, so bytes 0, 128 and 255 become -128, 0 and
    // 127. EncodeWav adds the 128 back.
    case WavEncoding::Pcm8: *sample = static_cast<double>(p[0]) - 128.0; return;
    case WavEncoding::Pcm16: *sample = static_cast<int16_t>(U16(p)); return;
    case WavEncoding::Pcm24: {
      // Sign-extend the 24-bit value through the top of a 32-bit word.
      const uint32_t raw = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                           static_cast<uint32_t>(p[2]) << 24;
      *sample = static_cast<int32_t>(raw) / 256;
      return;
    }
    case WavEncoding::Pcm32: *sample = static_cast<int32_t>(U32(p)); return;
    case WavEncoding::Float32: {
      float value;
      // Copied bytewise because a sample may start at an address not aligned for a float.
      std::memcpy(&value, p, 4);
      *sample = value;
      return;
    }
    case WavEncoding::Float64: std::memcpy(sample, p, 8); return;
  }
  *sample = 0;
}

int64_t ClampedInteger(double value, int64_t low, int64_t high) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(low)) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(std::nearbyint(value));
}

// Appends the low count bytes of value, least significant first, whatever the host byte order.
// Negative samples arrive converted modulo 2^64, which keeps their two's complement bytes: -2 with
// count 2 gives FE FF.
void Put(std::vector<uint8_t>* bytes, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

const char* EncodingName(WavEncoding encoding) {
  switch (encoding) {
    case WavEncoding::Pcm8: return "pcm8";
    case WavEncoding::Pcm16: return "pcm16";
    case WavEncoding::Pcm24: return "pcm24";
    case WavEncoding::Pcm32: return "pcm32";
    case WavEncoding::Float32: return "float32";
    case WavEncoding::Float64: return "float64";
  }
  return "?";
}

int BytesPerSample(WavEncoding encoding) {
  switch (encoding) {
    case WavEncoding::Pcm8: return 1;
    case WavEncoding::Pcm16: return 2;
    case WavEncoding::Pcm24: return 3;
    case WavEncoding::Pcm32: return 4;
    case WavEncoding::Float32: return 4;
    case WavEncoding::Float64: return 8;
  }
  return 0;
}

bool IsFloat(WavEncoding encoding) {
  return encoding == WavEncoding::Float32 || encoding == WavEncoding::Float64;
}

bool ParseWav(const uint8_t* data, size_t size, const std::string& name, Wav* out,
              std::string* error) {
  const Failure fail{name, error};
  if (size < 4 || std::memcmp(data, "RIFF", 4) != 0) {
    return fail(0, "not a WAV file (expected \"RIFF\")");
  }
  if (size < 12) {
    return fail(
        4, "truncated RIFF header (12 bytes expected, " + std::to_string(size) + " in the file)");
  }
  if (std::memcmp(data + 8, "WAVE", 4) != 0) {
    return fail(8, "not a WAV file (RIFF form " + Id(data + 8) + ", expected \"WAVE\")");
  }
  // The RIFF size word is not trusted: many writers leave it wrong. Chunks
  // are walked up to the end of the bytes actually there.
  bool haveFormat = false;
  Format format{};
  size_t offset = 12;
  while (true) {
    // Must precede the subtraction below: skipping a pad byte that is not there leaves offset at
    // size + 1, and size - offset would wrap.
    if (offset >= size) return fail(size, "no \"data\" chunk");
    if (size - offset < 8) {
      return fail(offset, "truncated chunk header (8 bytes expected, " +
                              std::to_string(size - offset) + " left)");
    }
    const uint8_t* header = data + offset;
    const uint32_t chunkSize = U32(header + 4);
    const size_t left = size - offset - 8;
    const bool isData = std::memcmp(header, "data", 4) == 0;
    // Comparing with the bytes left, instead of adding chunkSize to offset, avoids overflow and
    // guarantees that the whole body is readable from here on.
    if (chunkSize > left) {
      return fail(offset, (isData ? "\"data\" chunk of " : "chunk " + Id(header) + " of ") +
                              std::to_string(chunkSize) + " bytes is larger than the file (" +
                              std::to_string(left) + " bytes left)");
    }
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (haveFormat) return fail(offset, "second \"fmt \" chunk");
      if (!ParseFormat(header + 8, chunkSize, offset, fail, &format)) return false;
      haveFormat = true;
    } else if (isData) {
      if (!haveFormat) return fail(offset, "\"data\" chunk before the \"fmt \" chunk");
      const uint32_t frameBytes = format.channels * BytesPerSample(format.encoding);
      // Stereo 16-bit has 4-byte frames, so 12 bytes pass as 3 frames and 10 bytes fail. An empty
      // chunk passes and yields no samples.
      if (chunkSize % frameBytes != 0) {
        return fail(offset, "\"data\" chunk of " + std::to_string(chunkSize) +
                                " bytes is not a whole number of " + std::to_string(frameBytes) +
                                "-byte sample frames");
      }
      out->encoding = format.encoding;
      out->extensible = format.extensible;
      out->channels = format.channels;
      out->sampleRate = format.sampleRate;
      const int width = BytesPerSample(format.encoding);
      // Counts samples across all channels, left interleaved as in the file: 12 bytes of stereo
      // 16-bit give 6.
      const size_t count = chunkSize / width;
      out->samples.resize(count);
      for (size_t i = 0; i < count; ++i)
        Decode(format.encoding, header + 8 + i * width, &out->samples[i]);
      return true;
    }
    // Chunks are padded to an even size; a missing pad byte at the end is harmless.
    offset += 8 + static_cast<size_t>(chunkSize) + (chunkSize & 1);
  }
}

std::vector<uint8_t> EncodeWav(const Wav& wav) {
  const int width = BytesPerSample(wav.encoding);
  const uint16_t tag = IsFloat(wav.encoding) ? TagFloat : TagPcm;
  const uint32_t dataBytes = static_cast<uint32_t>(wav.samples.size() * width);
  const uint32_t formatBytes = wav.extensible ? 40 : 16;
  std::vector<uint8_t> bytes;
  bytes.reserve(12 + 8 + formatBytes + 8 + dataBytes + 1);
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  // Counts everything after this size field, pad byte included. Three mono 8-bit samples give 4 +
  // 8 + 16 + 8 + 3 + 1 = 40 in a 48-byte file, while the "data" size written later stays 3.
  Put(&bytes, 4 + 8 + formatBytes + 8 + dataBytes + (dataBytes & 1), 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(&bytes, formatBytes, 4);
  Put(&bytes, wav.extensible ? TagExtensible : tag, 2);
  Put(&bytes, wav.channels, 2);
  Put(&bytes, wav.sampleRate, 4);
  Put(&bytes, static_cast<uint64_t>(wav.sampleRate) * wav.channels * width, 4);
  Put(&bytes, static_cast<uint64_t>(wav.channels) * width, 2);
  Put(&bytes, 8 * width, 2);
  // Adds 2 + 2 + 4 + 2 + 14 = 24 bytes to the basic 16, matching the 40 announced above and
  // putting the sub-format tag at byte 24, where ParseFormat looks for it.
  if (wav.extensible) {
    Put(&bytes, 22, 2);         // extension size
    Put(&bytes, 8 * width, 2);  // valid bits
    Put(&bytes, 0, 4);          // no speaker positions assigned
    Put(&bytes, tag, 2);
    bytes.insert(bytes.end(), GuidTail, GuidTail + sizeof GuidTail);
  }
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  Put(&bytes, dataBytes, 4);
  for (double value : wav.samples) {
    switch (wav.encoding) {
      case WavEncoding::Pcm8: Put(&bytes, ClampedInteger(value, -128, 127) + 128, 1); break;
      case WavEncoding::Pcm16: Put(&bytes, ClampedInteger(value, -32768, 32767), 2); break;
      case WavEncoding::Pcm24: Put(&bytes, ClampedInteger(value, -8388608, 8388607), 3); break;
      case WavEncoding::Pcm32: Put(&bytes, ClampedInteger(value, INT32_MIN, INT32_MAX), 4); break;
      case WavEncoding::Float32: {
        const float narrow = static_cast<float>(value);
        uint32_t raw;
        std::memcpy(&raw, &narrow, 4);
        Put(&bytes, raw, 4);
        break;
      }
      case WavEncoding::Float64: {
        uint64_t raw;
        std::memcpy(&raw, &value, 8);
        Put(&bytes, raw, 8);
        break;
      }
    }
  }
  if (dataBytes & 1) bytes.push_back(0);
  return bytes;
}

}  // namespace vadhost
