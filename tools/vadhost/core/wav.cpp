/*
 * Reads WAV, RF64 and BW64 data from a byte source that is only ever read forwards, and builds
 * headers and sample bytes for writing. Open walks the chunks and stops at the first audio byte;
 * ReadBytes then hands out whole sample frames, which Read turns into doubles, until a successful
 * call gives no frames. The running offset that Fill and ReadBytes advance gives error messages
 * their place and tells how much audio has been read. ParseWav drives this reader over a memory
 * buffer, and EncodeWav goes the other way through WavHeader and EncodeSamples.
 */
#include "tools/vadhost/core/wav.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace vadhost {
namespace {

constexpr uint16_t TagPcm = 0x0001;
constexpr uint16_t TagFloat = 0x0003;
constexpr uint16_t TagExtensible = 0xFFFE;
// The sub-format GUID of an extensible header is the format tag followed by
// these 14 bytes (KSDATAFORMAT_SUBTYPE_*).
constexpr uint8_t GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters. The
// casts come before the shifts because a top byte of 0x80 or more, promoted to int, would not fit
// after a shift by 24.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

// A chunk id for messages: printable characters as they are, others as '?'.
std::string Id(const uint8_t* p) {
  std::string id;
  for (int i = 0; i < 4; ++i) id += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  return "\"" + id + "\"";
}

// "1 byte", "2 bytes".
std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string NotWholeFrames(uint64_t dataBytes, uint64_t frameBytes) {
  return "\"data\" chunk of " + Bytes(dataBytes) + " is not a whole number of " +
         std::to_string(frameBytes) + "-byte sample frames";
}

using Fail = std::function<bool(uint64_t offset, const std::string& what)>;

// True where the magic stands at byte `at` and lies wholly within the `got` bytes read, so a short
// file cannot match on uninitialised bytes: "ftyp" at 4 needs at least 8 bytes. The length comes
// from strlen, so a magic must not contain a zero byte.
bool Starts(const uint8_t* head, size_t got, const char* magic, size_t at = 0) {
  const size_t size = std::strlen(magic);
  return got >= at + size && std::memcmp(head + at, magic, size) == 0;
}

// Why the first bytes of a file that is not RIFF are no WAV: the format
// they most likely begin, so a user sees at once what they gave.
std::string NotWave(const uint8_t* head, size_t got) {
  struct Known {
    const char* magic;
    size_t at;
    const char* what;
  };
  static const Known known[] = {
      {"ID3", 0, "starts with ID3 (an MP3?)"},
      {"fLaC", 0, "starts with fLaC (a FLAC file?)"},
      {"OggS", 0, "starts with OggS (an Ogg file: Vorbis, Opus or FLAC?)"},
      {"FORM", 0, "starts with FORM (an AIFF file?)"},
      {".snd", 0, "starts with .snd (an AU file?)"},
      {"caff", 0, "starts with caff (a Core Audio file?)"},
      {"\x1A\x45\xDF\xA3", 0, "starts with an EBML header (a Matroska or WebM file?)"},
      {"ftyp", 4, "starts with an ftyp box (an MP4 or M4A file?)"},
  };
  for (const Known& k : known)
    if (Starts(head, got, k.magic, k.at)) return std::string("not a WAV file: ") + k.what;
  // An MPEG audio frame: 11 bits of sync; layer bits 00 are AAC's ADTS.
  if (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) {
    // Bits 1 and 2 of the second byte are the layer: FF FB gives 0x02, which is reported as MPEG
    // audio, and FF F1 gives 0, which is reported as ADTS.
    return (head[1] & 0x06) == 0 ? "not a WAV file: starts with an ADTS frame sync (an AAC file?)"
                                 : "not a WAV file: starts with an MPEG audio frame sync (an MP3?)";
  }
  return "not a WAV file (expected \"RIFF\")";
}

// The likely format of a RIFF file of another form than "WAVE", or "".
std::string RiffForm(const uint8_t* form) {
  static const std::pair<const char*, const char*> known[] = {
      {"AVI ", " (an AVI video?)"}, {"WEBP", " (a WebP image?)"}, {"RMID", " (a MIDI file?)"}};
  // Compares four bytes without a length check; the caller gets here only after all 12 header
  // bytes have been read.
  for (const auto& [id, what] : known)
    if (std::memcmp(form, id, 4) == 0) return what;
  return "";
}

// Checks a "fmt " body and fills `format`. `size` is the declared size, while `chunk` holds at
// most the first 40 bytes of it, the furthest any field here reaches. A refusal goes through
// `fail`, whose false is returned, and may leave `format` partly filled.
bool ParseFormat(const uint8_t* chunk, uint32_t size, uint64_t offset, const Fail& fail,
                 WavFormat* format) {
  // Errors point at the field itself, past the 8-byte chunk header: with the chunk at byte 12 the
  // body starts at 20, so an unsupported bit count is reported at byte 34.
  const uint64_t body = offset + 8;
  if (size < 16) {
    return fail(offset, "\"fmt \" chunk of " + Bytes(size) + " is too short (16 expected)");
  }
  uint16_t tag = U16(chunk);
  const uint16_t channels = U16(chunk + 2);
  const uint32_t sampleRate = U32(chunk + 4);
  const uint16_t blockAlign = U16(chunk + 12);
  const uint16_t bits = U16(chunk + 14);
  format->extensible = tag == TagExtensible;
  if (format->extensible) {
    if (size < 40) {
      return fail(offset,
                  "extensible \"fmt \" chunk of " + Bytes(size) + " is too short (40 expected)");
    }
    format->channelMask = U32(chunk + 20);
    // From here on the tag is the one inside the sub-format GUID, so extensible and plain files
    // share the checks below.
    tag = U16(chunk + 24);
    if (std::memcmp(chunk + 26, GuidTail, sizeof GuidTail) != 0) {
      return fail(body + 24,
                  "unsupported encoding: extensible sub-format is not PCM or IEEE float");
    }
  }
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
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", tag);
    return fail(format->extensible ? body + 24 : body,
                std::string("unsupported encoding: format tag ") + hex +
                    " (expected PCM 0x0001 or IEEE float 0x0003)");
  }
  // Computed in 32 bits, as the product can exceed the 16-bit header field: 65535 channels of 8
  // bytes make 524280, which then matches no block align instead of wrapping round to one that
  // might. The encoding must have been set above, since the sample width comes from it.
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
  // Each encoding keeps its own scale: 16-bit samples come out as -32768 to 32767, 8-bit ones,
  // stored unsigned, as -128 to 127, and floats as they are stored. EncodeSamples expects the same
  // scales back.
  switch (encoding) {
    case WavEncoding::Pcm8: *sample = static_cast<double>(p[0]) - 128.0; return;
    case WavEncoding::Pcm16: *sample = static_cast<int16_t>(U16(p)); return;
    // The value sits in the upper three bytes, so the division by 256 is exact for negative
    // numbers too: FF FF FF becomes 0xFFFFFF00, which is -256, and gives -1.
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
      std::memcpy(&value, p, 4);
      *sample = value;
      return;
    }
    case WavEncoding::Float64: std::memcpy(sample, p, 8); return;
  }
  *sample = 0;
}

// Limits the value before the cast, because converting a double outside the integer's range is
// undefined. NaN needs its own test, as it fails both comparisons. The bounds are whole numbers,
// so rounding a value between them can reach a bound but not pass it.
int64_t ClampedInteger(double value, int64_t low, int64_t high) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(low)) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(NearestInteger(value));
}

// Appends the low `count` bytes, lowest first. A negative integer arrives as its two's complement,
// so cutting it short keeps its value in the narrower width: -2 in three bytes is FE FF FF.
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

// Returns false in every case, so that a caller can report and give up in one return statement;
// `error` may be null.
bool WavReader::Fail(uint64_t offset, const std::string& what, std::string* error) const {
  if (error) *error = name_ + ": byte " + std::to_string(offset) + ": " + what;
  return false;
}

// Repeats short reads until `size` bytes are there or the input ends. The end of the input is not
// a failure: the result is true with *got below `size`, and callers must check both. The offset
// advances by what arrived even when the source then reports an error.
bool WavReader::Fill(uint8_t* data, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    const size_t n = source_->Read(data + *got, size - *got);
    if (n == 0) break;
    *got += n;
  }
  offset_ += *got;
  return source_->Error().empty();
}

// Reads the bytes and throws them away, so it works on a source that cannot seek. Like Fill it
// returns true when the input ends early, with *skipped telling how far it came.
bool WavReader::Skip(uint64_t size, uint64_t* skipped) {
  uint8_t scratch[4096];
  *skipped = 0;
  while (*skipped < size) {
    size_t got;
    const bool ok = Fill(
        scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, size - *skipped)), &got);
    *skipped += got;
    if (!ok) return false;
    if (got == 0) break;
  }
  return true;
}

// Sets the warning for audio that ended before its declared size or in the middle of a frame.
// `declared_` is 0 where the header gave no usable size, so only a partial frame is noted then. An
// end that the source reports as a stop is not noted at all.
void WavReader::NoteEnd(uint64_t dataBytes) {
  const uint64_t frameBytes = static_cast<uint64_t>(format_.FrameBytes());
  const uint64_t partial = dataBytes % frameBytes;
  const bool early = declared_ > 0 && dataBytes < declared_;
  if ((!early && partial == 0) || source_->Stopped()) return;
  // The integer division drops a partial frame before the time is worked out: 88,202 bytes of
  // 16-bit stereo at 44,100 Hz are 22,050 whole frames, shown as 0.500 s.
  auto seconds = [&](uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s",
                  static_cast<double>(bytes / frameBytes) / format_.sampleRate);
    return std::string(text);
  };
  warning_ = name_ + ": warning: the file is cut short (damaged, or still being written?): ";
  if (early) warning_ += seconds(dataBytes) + " read, the header declares " + seconds(declared_);
  if (early && partial) warning_ += "; ";
  if (partial) {
    warning_ += "the last sample frame (" + Bytes(partial) + " of " + std::to_string(frameBytes) +
                ") is dropped";
  }
}

bool WavReader::Open(ByteSource* source, const std::string& name, std::string* error) {
  source_ = source;
  name_ = name;
  offset_ = 0;
  const auto fail = [&](uint64_t offset, const std::string& what) {
    return Fail(offset, what, error);
  };
  const auto readFailure = [&] { return fail(offset_, "cannot read: " + source_->Error()); };
  uint8_t head[12];
  size_t got;
  if (!Fill(head, sizeof head, &got)) return readFailure();
  // Both ids mark the 64-bit form, whose real data size stands in a "ds64" chunk. The length test
  // comes first because `head` is uninitialised beyond `got`.
  const bool rf64 =
      got >= 4 && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0);
  // Nothing at all is its own case: a file not yet written, a pipe whose
  // writer failed.
  if (got == 0) return fail(0, "empty input");
  if (got < 4 || (!rf64 && std::memcmp(head, "RIFF", 4) != 0)) return fail(0, NotWave(head, got));
  if (got < 12) {
    return fail(
        4, "truncated RIFF header (12 bytes expected, " + std::to_string(got) + " in the file)");
  }
  if (std::memcmp(head + 8, "WAVE", 4) != 0) {
    return fail(8, "not a WAV file: RIFF form " + Id(head + 8) + RiffForm(head + 8) +
                       ", expected \"WAVE\"");
  }
  // The RIFF size word is not trusted: many writers leave it wrong. Chunks
  // are walked up to the end of the bytes actually there.
  bool haveFormat = false;
  uint64_t ds64Data = UnknownLength;
  while (true) {
    const uint64_t at = offset_;
    uint8_t header[8];
    if (!Fill(header, sizeof header, &got)) return readFailure();
    if (got == 0) return fail(at, "no \"data\" chunk");
    if (got < 8) {
      return fail(at,
                  "truncated chunk header (8 bytes expected, " + std::to_string(got) + " left)");
    }
    const uint32_t size = U32(header + 4);
    const bool isData = std::memcmp(header, "data", 4) == 0;
    // The first chunk follows the 12-byte RIFF header. Requiring "ds64" there means its size is
    // known before any "data" chunk that refers to it.
    if (rf64 && at == 12 && std::memcmp(header, "ds64", 4) != 0) {
      return fail(at, "RF64 file without a \"ds64\" chunk first");
    }
    if (isData) {
      if (!haveFormat) return fail(at, "\"data\" chunk before the \"fmt \" chunk");
      dataOffset_ = at;
      uint64_t declared = size;
      // All ones in the 32-bit field refers to the size from "ds64"; any other value is used as it
      // stands, even in an RF64 file.
      if (rf64 && size == 0xFFFFFFFF) declared = ds64Data;
      // Writers that cannot seek back leave 0 or all ones: read to the end.
      toEnd_ = declared == 0 || declared == 0xFFFFFFFF || declared == UnknownLength;
      // A real size, which the input should hold; not a streaming writer's
      // placeholder (sox and espeak-ng write 0x7FFFF000, arecord 0x7FFFFFFF).
      declared_ = toEnd_ || (declared >= 0x7FFF0000u && declared <= 0xFFFFFFFFu) ? 0 : declared;
      const int64_t remaining = source_->Remaining();
      const uint64_t frameBytes = static_cast<uint64_t>(format_.FrameBytes());
      // A size beyond the end of the input does not refuse the file: what is there gets read. This
      // must come after `declared_` is set, which takes `toEnd_` to mean a placeholder size; in
      // the other order the declared length would be lost and NoteEnd could not report the missing
      // part.
      if (remaining >= 0 && !toEnd_ && declared > static_cast<uint64_t>(remaining)) toEnd_ = true;
      if (toEnd_) {
        if (remaining >= 0)
          knownFrames_ = static_cast<int64_t>(static_cast<uint64_t>(remaining) / frameBytes);
      } else {
        dataLeft_ = declared;
        if (remaining >= 0) {
          // Only checked here when the input's length is known. On a pipe the same check waits in
          // ReadBytes until the declared bytes have really arrived.
          if (declared % frameBytes != 0) return fail(at, NotWholeFrames(declared, frameBytes));
          knownFrames_ = static_cast<int64_t>(declared / frameBytes);
        }
      }
      bytes_.clear();
      carried_ = handedOut_ = 0;
      finished_ = false;
      warning_.clear();
      return true;
    }
    uint8_t body[40];
    const bool isFormat = std::memcmp(header, "fmt ", 4) == 0;
    const bool isDs64 = rf64 && std::memcmp(header, "ds64", 4) == 0;
    // Only these two chunks are looked into, and of them no more than 40 bytes; the rest of a
    // longer one, and the whole of any other chunk, is skipped below.
    const size_t wanted = isFormat || isDs64 ? std::min<size_t>(size, sizeof body) : 0;
    if (isFormat && haveFormat) return fail(at, "second \"fmt \" chunk");
    // "ds64" is the first chunk of an RF64 file; another one would give the sizes a second time.
    if (isDs64 && at != 12) return fail(at, "second \"ds64\" chunk");
    if (!Fill(body, wanted, &got)) return readFailure();
    const uint64_t taken = got;
    uint64_t skipped = 0;
    // After a short read there is nothing left to skip, so `skipped` stays 0 and the size check
    // below reports the bytes that were found.
    if (taken == wanted && !Skip(size - taken, &skipped)) return readFailure();
    if (taken + skipped < size) {
      return fail(at, (isFormat ? std::string("chunk \"fmt \"") : "chunk " + Id(header)) + " of " +
                          Bytes(size) + " is larger than the file (" + Bytes(taken + skipped) +
                          " left)");
    }
    if (isFormat) {
      if (!ParseFormat(body, size, at, fail, &format_)) return false;
      haveFormat = true;
    } else if (isDs64) {
      if (size < 28)
        return fail(at, "\"ds64\" chunk of " + Bytes(size) + " is too short (28 expected)");
      // The 8 bytes before this are the RIFF size, which is left unused here as in a plain file.
      ds64Data = U64(body + 8);
    }
    // Chunks are padded to an even size; a missing pad byte at the end is harmless.
    if (size & 1) {
      if (!Skip(1, &skipped)) return readFailure();
    }
  }
}

bool WavReader::ReadTrailingChunks(std::string* error) {
  // The pad byte of an odd "data" chunk, then the chunks up to the end of the
  // input; they are not used, but a second "data" chunk means audio that would
  // be left out.
  uint64_t skipped;
  // The offset has moved past the 8-byte chunk header and the audio since `dataOffset_`, so the
  // difference less 8 is the audio read.
  const uint64_t dataBytes = offset_ - dataOffset_ - 8;
  if ((dataBytes & 1) && !Skip(1, &skipped))
    return Fail(offset_, "cannot read: " + source_->Error(), error);
  while (true) {
    const uint64_t at = offset_;
    uint8_t header[8];
    size_t got;
    if (!Fill(header, sizeof header, &got))
      return Fail(offset_, "cannot read: " + source_->Error(), error);
    // The audio is already complete, so a torn chunk header here, or a chunk cut short below, ends
    // the walk quietly, where Open would refuse the file.
    if (got < 8) return true;
    if (std::memcmp(header, "data", 4) == 0) return Fail(at, "second \"data\" chunk", error);
    const uint32_t size = U32(header + 4);
    // Added in 64 bits: an odd size of 0xFFFFFFFF plus its pad byte would wrap to 0 in 32 bits,
    // and the walk would take the chunk's contents for headers.
    if (!Skip(static_cast<uint64_t>(size) + (size & 1), &skipped))
      return Fail(offset_, "cannot read: " + source_->Error(), error);
    if (skipped < size) return true;
  }
}

// Hands out up to `maxFrames` whole frames as a pointer into `bytes_`, good until the next call. A
// successful call with no frames means the end. Bytes of an unfinished frame are kept for the next
// call: if 10 bytes of 4-byte frames arrive, two frames go out and 2 bytes are carried over.
bool WavReader::ReadBytes(size_t maxFrames, const uint8_t** bytes, size_t* frames,
                          std::string* error) {
  const size_t frameBytes = static_cast<size_t>(format_.FrameBytes());
  // The partial frame after the last piece handed out goes first.
  if (carried_) std::memmove(bytes_.data(), bytes_.data() + handedOut_, carried_);
  handedOut_ = 0;
  // Room for at least one frame, even when `maxFrames` is 0. The carried bytes are always fewer
  // than that, so each pass below can ask for at least one byte and the loop cannot stand still.
  bytes_.resize(std::max<size_t>(maxFrames, 1) * frameBytes);
  *bytes = bytes_.data();
  *frames = 0;
  // Goes round again while less than a whole frame has arrived, so that a slow input is not
  // mistaken for the end.
  while (!finished_ && *frames == 0) {
    size_t want = bytes_.size() - carried_;
    if (!toEnd_) want = static_cast<size_t>(std::min<uint64_t>(want, dataLeft_));
    size_t got = 0;
    if (want > 0) {
      // One read, not a full buffer: live input is passed on as it arrives.
      got = source_->Read(bytes_.data() + carried_, want);
      offset_ += got;
      if (got == 0 && !source_->Error().empty()) {
        return Fail(offset_, "cannot read: " + source_->Error(), error);
      }
      if (!toEnd_) dataLeft_ -= got;
    }
    const size_t have = carried_ + got;
    *frames = have / frameBytes;
    handedOut_ = *frames * frameBytes;
    carried_ = have - handedOut_;
    if (want > 0 && got == 0) {
      // The input ended inside the chunk, or the size said "to the end".
      finished_ = true;
      NoteEnd(offset_ - dataOffset_ - 8);
      // Cleared after NoteEnd has counted the partial frame, which is dropped here and must not
      // turn up at the front of a later call.
      carried_ = 0;
    } else if (!toEnd_ && dataLeft_ == 0) {
      finished_ = true;
      // All declared bytes have arrived, so a remainder is a fault of the header and not of a
      // cut-off input: an error, where the branch above only warns. The chunks after the audio are
      // checked in this same call, so a second "data" chunk makes the call fail that would have
      // given the last frames.
      const uint64_t dataBytes = offset_ - dataOffset_ - 8;
      if (carried_) return Fail(dataOffset_, NotWholeFrames(dataBytes, frameBytes), error);
      if (!ReadTrailingChunks(error)) return false;
    }
  }
  return true;
}

// Gives interleaved samples, replacing what `samples` held. `raw`, if given, receives a copy of
// the same frames' undecoded bytes, since the buffer they lie in is reused by the next call.
bool WavReader::Read(size_t maxFrames, std::vector<double>* samples, std::string* error,
                     std::vector<uint8_t>* raw) {
  const uint8_t* bytes;
  size_t frames;
  if (!ReadBytes(maxFrames, &bytes, &frames, error)) return false;
  samples->resize(frames * format_.channels);
  DecodeSamples(format_.encoding, bytes, samples->size(), samples->data());
  if (raw) raw->assign(bytes, bytes + frames * format_.FrameBytes());
  return true;
}

// `count` is in samples, not frames, so `bytes` must hold count times the sample width and
// `samples` must have room for `count` values.
void DecodeSamples(WavEncoding encoding, const uint8_t* bytes, size_t count, double* samples) {
  const int width = BytesPerSample(encoding);
  for (size_t i = 0; i < count; ++i) Decode(encoding, bytes + i * width, samples + i);
}

namespace {

// Serves a caller's buffer, which is not copied and must outlive the source. At the end Read
// returns 0 bytes. With `knownSize` false, Remaining gives -1, so the reader treats the buffer as
// it would a pipe.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size, bool knownSize)
      : data_(data), size_(size), knownSize_(knownSize) {}
  size_t Read(uint8_t* out, size_t size) override {
    const size_t n = std::min(size, size_ - at_);
    if (n) std::memcpy(out, data_ + at_, n);
    at_ += n;
    return n;
  }
  int64_t Remaining() const override { return knownSize_ ? static_cast<int64_t>(size_ - at_) : -1; }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
  bool knownSize_;
};

}  // namespace

// Decodes the whole buffer in pieces of up to 4096 frames. On failure `out` may already hold the
// format and some of the samples, so it is to be used only after true.
bool ParseWav(const uint8_t* data, size_t size, const std::string& name, Wav* out,
              std::string* error, bool knownSize) {
  MemorySource source(data, size, knownSize);
  WavReader reader;
  if (!reader.Open(&source, name, error)) return false;
  const WavFormat& format = reader.Format();
  out->encoding = format.encoding;
  out->extensible = format.extensible;
  out->sampleRate = format.sampleRate;
  out->channels = format.channels;
  out->samples.clear();
  std::vector<double> piece;
  do {
    if (!reader.Read(4096, &piece, error)) return false;
    out->samples.insert(out->samples.end(), piece.begin(), piece.end());
  } while (!piece.empty());
  // Fetched after the loop, because a cut-off is only noticed when the reader reaches the end.
  out->warning = reader.Warning();
  return true;
}

namespace {

// The speakers of a written extensible file: the ones the input stated,
// else front centre for mono and front left and right for stereo; more
// channels than that, of unknown meaning, get no positions assigned.
uint32_t ChannelMask(const WavFormat& format) {
  if (format.channelMask) return format.channelMask;
  return format.channels == 1 ? 0x4 : format.channels == 2 ? 0x3 : 0;
}

}  // namespace

// The header's length depends on the format and `ds64Room` alone, not on `dataBytes`, so one made
// with an unknown length can later be overwritten in place by the final one. Plain PCM takes 44
// bytes, or 80 with the room for "ds64".
std::vector<uint8_t> WavHeader(const WavFormat& format, uint64_t dataBytes, bool ds64Room) {
  const int width = BytesPerSample(format.encoding);
  const uint64_t frameBytes = static_cast<uint64_t>(format.channels) * width;
  const bool isFloat = IsFloat(format.encoding);
  const uint16_t tag = isFloat ? TagFloat : TagPcm;
  // The 16 common bytes, 2 more for the extension's size, and for an extensible header the 22
  // bytes of the extension itself.
  const uint32_t formatBytes = format.extensible ? 40 : isFloat ? 18 : 16;
  const bool fact = format.extensible || isFloat;
  const bool known = dataBytes != UnknownLength;
  // Everything after the RIFF id and this size field: "WAVE", the chunks with their 8-byte
  // headers, and the pad byte of odd audio. For plain PCM with 1,000 bytes of audio that is 4 + 8
  // + 16 + 8 + 1,000 = 1,036.
  const uint64_t riffBytes = 4 + (ds64Room ? 36 : 0) + 8 + formatBytes + (fact ? 12 : 0) + 8 +
                             (known ? dataBytes + (dataBytes & 1) : 0);
  const bool fits = known && riffBytes <= 0xFFFFFFFF;
  const bool rf64 = ds64Room && known && !fits;
  const uint64_t frames = known ? dataBytes / frameBytes : UnknownLength;
  std::vector<uint8_t> bytes;
  const char* form = rf64 ? "RF64" : "RIFF";
  bytes.insert(bytes.end(), form, form + 4);
  // All ones serves both RF64, whose sizes are in "ds64", and a plain file whose length is unknown
  // or too great for 32 bits. The "data" size below does the same, and Open then reads to the end
  // of the input.
  Put(&bytes, fits ? riffBytes : 0xFFFFFFFF, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E'});
  if (ds64Room) {
    // "JUNK" is a chunk that readers skip. It has the size of a "ds64" chunk, so a file that
    // outgrows 32 bits can have it replaced without moving the audio.
    const char* sizes = rf64 ? "ds64" : "JUNK";
    bytes.insert(bytes.end(), sizes, sizes + 4);
    Put(&bytes, 28, 4);
    Put(&bytes, rf64 ? riffBytes : 0, 8);
    Put(&bytes, rf64 ? dataBytes : 0, 8);
    Put(&bytes, rf64 ? frames : 0, 8);
    Put(&bytes, 0, 4);  // no table of other sizes
  }
  bytes.insert(bytes.end(), {'f', 'm', 't', ' '});
  Put(&bytes, formatBytes, 4);
  Put(&bytes, format.extensible ? TagExtensible : tag, 2);
  Put(&bytes, format.channels, 2);
  Put(&bytes, format.sampleRate, 4);
  Put(&bytes, static_cast<uint64_t>(format.sampleRate) * frameBytes, 4);
  Put(&bytes, frameBytes, 2);
  Put(&bytes, 8 * width, 2);
  if (format.extensible) {
    Put(&bytes, 22, 2);         // extension size
    Put(&bytes, 8 * width, 2);  // valid bits
    Put(&bytes, ChannelMask(format), 4);
    Put(&bytes, tag, 2);
    bytes.insert(bytes.end(), GuidTail, GuidTail + sizeof GuidTail);
  } else if (isFloat) {
    Put(&bytes, 0, 2);  // no extension
  }
  if (fact) {
    bytes.insert(bytes.end(), {'f', 'a', 'c', 't'});
    Put(&bytes, 4, 4);
    // Counts frames, that is samples per channel.
    Put(&bytes, fits && frames <= 0xFFFFFFFF ? frames : 0xFFFFFFFF, 4);
  }
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  Put(&bytes, fits ? dataBytes : 0xFFFFFFFF, 4);
  return bytes;
}

void EncodeSamples(WavEncoding encoding, const double* values, size_t count,
                   std::vector<uint8_t>* bytes) {
  for (size_t i = 0; i < count; ++i) {
    const double value = values[i];
    switch (encoding) {
      // 8-bit samples are stored unsigned, so -128 is written as 0 and 127 as 255.
      case WavEncoding::Pcm8: Put(bytes, ClampedInteger(value, -128, 127) + 128, 1); break;
      case WavEncoding::Pcm16: Put(bytes, ClampedInteger(value, -32768, 32767), 2); break;
      case WavEncoding::Pcm24: Put(bytes, ClampedInteger(value, -8388608, 8388607), 3); break;
      case WavEncoding::Pcm32: Put(bytes, ClampedInteger(value, INT32_MIN, INT32_MAX), 4); break;
      case WavEncoding::Float32: {
        const float narrow = static_cast<float>(value);
        uint32_t raw;
        std::memcpy(&raw, &narrow, 4);
        Put(bytes, raw, 4);
        break;
      }
      case WavEncoding::Float64: {
        uint64_t raw;
        // Copied from the array and not from `value`, so that the bits reach the file without
        // passing through a floating-point variable.
        std::memcpy(&raw, &values[i], 8);
        Put(bytes, raw, 8);
        break;
      }
    }
  }
}

std::vector<uint8_t> EncodeWav(const Wav& wav) {
  const WavFormat format{wav.encoding, wav.extensible, wav.sampleRate, wav.channels};
  const uint64_t dataBytes = wav.samples.size() * BytesPerSample(wav.encoding);
  std::vector<uint8_t> bytes = WavHeader(format, dataBytes, false);
  EncodeSamples(wav.encoding, wav.samples.data(), wav.samples.size(), &bytes);
  // The pad byte keeps the chunk's length even. WavHeader has counted it in the RIFF size but not
  // in the "data" size.
  if (dataBytes & 1) bytes.push_back(0);
  return bytes;
}

}  // namespace vadhost
