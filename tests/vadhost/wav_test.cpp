// The WAV reader: every encoding it accepts, and a table of broken files with
// the exact one-line error, checked in-process and through vadhost run (exit
// status 1, nothing written).
#include "tools/vadhost/core/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

using vadhost::Wav;
using vadhost::WavEncoding;
namespace fs = std::filesystem;

// Builds interleaved samples from one sine that runs on across the channels, so neighbouring
// channels differ and a reader that mixed them up would be noticed. Samples are signed around 0
// for every encoding, 8-bit included.
Wav Sine(WavEncoding encoding, bool extensible, uint16_t channels, size_t frames) {
  Wav wav;
  wav.encoding = encoding;
  wav.extensible = extensible;
  wav.sampleRate = 8000;
  wav.channels = channels;
  // Each peak stays inside its encoding's range, so no sample is clipped.
  const double peak = vadhost::IsFloat(encoding)       ? 0.9
                      : encoding == WavEncoding::Pcm8  ? 120
                      : encoding == WavEncoding::Pcm16 ? 30000
                      : encoding == WavEncoding::Pcm24 ? 8000000
                                                       : 2000000000;
  for (size_t n = 0; n < frames * channels; ++n) {
    const double value = peak * std::sin(0.01 * static_cast<double>(n));
    // Rounded to what the file can hold, so tests may compare the samples read back for exact
    // equality.
    wav.samples.push_back(vadhost::IsFloat(encoding) ? static_cast<float>(value)
                                                     : std::round(value));
  }
  return wav;
}

// Each part ends at its first zero byte, so input that contains zeros is written as a vector
// instead.
std::vector<uint8_t> Bytes(std::initializer_list<const char*> parts) {
  // Joined as a string first: GCC 12's link-time optimiser takes inserting
  // each part into the vector for an overflow.
  std::string text;
  for (const char* part : parts) text += part;
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Overwrites four bytes, lowest first, without growing the vector; `offset` + 3 must be inside it.
void Put32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(std::vector<uint8_t>* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

TEST(WavRead, EveryEncodingComesBackAsWritten) {
  for (WavEncoding encoding : {WavEncoding::Pcm8, WavEncoding::Pcm16, WavEncoding::Pcm24,
                               WavEncoding::Pcm32, WavEncoding::Float32, WavEncoding::Float64}) {
    for (bool extensible : {false, true}) {
      SCOPED_TRACE(std::string(vadhost::EncodingName(encoding)) +
                   (extensible ? " extensible" : ""));
      // Three channels of 700 frames give 2100 samples, over three periods of the sine.
      const Wav written = Sine(encoding, extensible, 3, 700);
      const std::vector<uint8_t> bytes = vadhost::EncodeWav(written);
      Wav read;
      std::string error;
      ASSERT_TRUE(vadhost::ParseWav(bytes.data(), bytes.size(), "x.wav", &read, &error)) << error;
      EXPECT_EQ(read.encoding, encoding);
      EXPECT_EQ(read.extensible, extensible);
      EXPECT_EQ(read.channels, 3);
      EXPECT_EQ(read.sampleRate, 8000u);
      // Exact equality, for the floats too.
      EXPECT_EQ(read.samples, written.samples);
    }
  }
}

TEST(WavRead, ExtremeIntegerCodesAndUnknownChunks) {
  // 24-bit: most negative, most positive, -1; 8-bit is unsigned around 128.
  std::vector<uint8_t> wav24 = vadhost::EncodeWav(Sine(WavEncoding::Pcm24, false, 1, 3));
  const uint8_t codes[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
  // The plain header is 44 bytes long, so the three samples start here and take nine bytes.
  std::memcpy(&wav24[44], codes, sizeof codes);
  // A "LIST" chunk of odd size (with its pad byte) before "fmt " is skipped.
  const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  // Byte 12 is where the first chunk begins. The RIFF size at byte 4 is not adjusted to the 12
  // added bytes, and the file must be read all the same.
  wav24.insert(wav24.begin() + 12, list.begin(), list.end());
  Wav read;
  std::string error;
  ASSERT_TRUE(vadhost::ParseWav(wav24.data(), wav24.size(), "x.wav", &read, &error)) << error;
  EXPECT_EQ(read.samples, (std::vector<double>{-8388608, 8388607, -1}));

  std::vector<uint8_t> wav8 = vadhost::EncodeWav(Sine(WavEncoding::Pcm8, false, 1, 3));
  // Stored 0, 128 and 255 stand for -128, 0 and 127.
  wav8[44] = 0, wav8[45] = 128, wav8[46] = 255;
  ASSERT_TRUE(vadhost::ParseWav(wav8.data(), wav8.size(), "x.wav", &read, &error)) << error;
  // `read` still held the 24-bit result, so this also shows that parsing replaces earlier samples.
  EXPECT_EQ(read.samples, (std::vector<double>{-128, 0, 127}));
}

// A valid 16-bit mono file of 1000 samples: "fmt " at byte 12 (body 20 to
// 35: tag 20, channels 22, rate 24, block align 32, bits 34), "data" at 36.
std::vector<uint8_t> Valid() {
  // The data chunk declares 2000 bytes, so the file is 2044 bytes long and anything appended
  // starts at byte 2044.
  return vadhost::EncodeWav(Sine(WavEncoding::Pcm16, false, 1, 1000));
}
std::vector<uint8_t> ValidExtensible() {  // "fmt " body 20 to 59, sub-format at 44, "data" at 60
  return vadhost::EncodeWav(Sine(WavEncoding::Pcm16, true, 1, 1000));
}

// The RF64 form of Valid(): a "ds64" chunk after "WAVE" holds the sizes.
std::vector<uint8_t> Rf64(uint64_t dataBytes) {
  auto b = Valid();
  std::memcpy(&b[0], "RF64", 4);
  // Both 32-bit sizes are set to the placeholder before the insertion below, which moves the
  // second one from byte 40 to byte 76.
  Put32(&b, 4, 0xFFFFFFFF);
  Put32(&b, 40, 0xFFFFFFFF);
  std::vector<uint8_t> ds64 = {'d', 's', '6', '4', 28, 0, 0, 0};
  // 8 bytes of chunk header and 28 of body. Only the data size is filled in; the other fields stay
  // 0.
  ds64.resize(36, 0);
  // The data size sits 8 bytes into the body, low byte first: 2000 begins D0 07.
  for (int i = 0; i < 8; ++i) ds64[16 + i] = static_cast<uint8_t>(dataBytes >> (8 * i));
  b.insert(b.begin() + 12, ds64.begin(), ds64.end());
  return b;
}

// One unreadable input with its message. Both the parser test and the test that runs the tool go
// through the same table.
struct Broken {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  const char* error;  // after "<file>: "
  // Found only after the samples (which a stream has already reported on):
  // the report has begun, but gets no summary line.
  bool late = false;
};

// The byte in a message is where the reader places the fault, which need not be the byte changed
// here: the 16-bit float entry patches the tag at 20 but is reported at the bits field, 34. A
// wrong chunk size or order is reported at the start of the chunk.
const Broken BrokenFiles[] = {
    {"empty", [] { return std::vector<uint8_t>{}; }, "byte 0: empty input"},
    {"unknown-start", [] { return Bytes({"0.5\t1.2\tspeech\n"}); },
     "byte 0: not a WAV file (expected \"RIFF\")"},
    // Other formats by their first bytes, each named.
    {"mp3-id3", [] { return Bytes({"ID3\4"}); },
     "byte 0: not a WAV file: starts with ID3 (an MP3?)"},
    {"mp3-frame", [] { return std::vector<uint8_t>{0xFF, 0xFB, 0x90, 0x64, 0, 0}; },
     "byte 0: not a WAV file: starts with an MPEG audio frame sync (an MP3?)"},
    {"aac-adts", [] { return std::vector<uint8_t>{0xFF, 0xF1, 0x50, 0x80, 0, 0}; },
     "byte 0: not a WAV file: starts with an ADTS frame sync (an AAC file?)"},
    {"flac", [] { return Bytes({"fLaC"}); },
     "byte 0: not a WAV file: starts with fLaC (a FLAC file?)"},
    {"ogg",
     [] {
       return Bytes({"OggS", "\1\2\3\4\5\6\7\10"});
     },
     "byte 0: not a WAV file: starts with OggS (an Ogg file: Vorbis, Opus or FLAC?)"},
    {"aiff",
     [] {
       return Bytes({"FORM", "\1\2\3\4", "AIFF"});
     },
     "byte 0: not a WAV file: starts with FORM (an AIFF file?)"},
    {"mp4",
     [] {
       return Bytes({"\1\2\3\4", "ftypM4A "});
     },
     "byte 0: not a WAV file: starts with an ftyp box (an MP4 or M4A file?)"},
    {"webm", [] { return std::vector<uint8_t>{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42}; },
     "byte 0: not a WAV file: starts with an EBML header (a Matroska or WebM file?)"},
    {"au",
     [] {
       return Bytes({".snd", "\1\2\3\4"});
     },
     "byte 0: not a WAV file: starts with .snd (an AU file?)"},
    {"one-byte", [] { return std::vector<uint8_t>{0xFF}; },
     "byte 0: not a WAV file (expected \"RIFF\")"},
    {"short-riff",
     [] {
       return Bytes({"RIFF", "abc"});
     },
     "byte 4: truncated RIFF header (12 bytes expected, 7 in the file)"},
    {"avi",
     [] {
       auto b = Valid();
       std::memcpy(&b[8], "AVI ", 4);
       return b;
     },
     "byte 8: not a WAV file: RIFF form \"AVI \" (an AVI video?), expected \"WAVE\""},
    {"riff-other-form",
     [] {
       auto b = Valid();
       std::memcpy(&b[8], "CDXA", 4);
       return b;
     },
     "byte 8: not a WAV file: RIFF form \"CDXA\", expected \"WAVE\""},
    {"truncated-chunk-header",
     [] {
       auto b = Valid();
       // Leaves two bytes after the 12-byte RIFF header, too few for a chunk's name and size.
       b.resize(14);
       return b;
     },
     "byte 12: truncated chunk header (8 bytes expected, 2 left)"},
    {"fmt-past-end",
     [] {
       auto b = Valid();
       // The "fmt " body starts at byte 20, so 4 of its 16 bytes remain.
       b.resize(24);
       return b;
     },
     "byte 12: chunk \"fmt \" of 16 bytes is larger than the file (4 bytes left)"},
    {"second-data",
     [] {
       auto b = Valid();
       // A complete chunk, so that being the second is its only fault. It follows the samples,
       // hence the late mark.
       const std::vector<uint8_t> again = {'d', 'a', 't', 'a', 2, 0, 0, 0, 1, 2};
       b.insert(b.end(), again.begin(), again.end());
       return b;
     },
     "byte 2044: second \"data\" chunk", true},
    {"second-ds64",  // the sizes come from the first: a second one is not a place to take them
     [] {
       auto b = Rf64(2000);
       // The whole "ds64" chunk, 36 bytes from byte 12, which puts its copy at byte 48.
       const std::vector<uint8_t> first(b.begin() + 12, b.begin() + 48);
       b.insert(b.begin() + 48, first.begin(), first.end());
       return b;
     },
     "byte 48: second \"ds64\" chunk"},
    {"rf64-without-ds64",
     [] {
       auto b = Valid();
       std::memcpy(&b[0], "RF64", 4);
       return b;
     },
     "byte 12: RF64 file without a \"ds64\" chunk first"},
    {"zero-channels",
     [] {
       auto b = Valid();
       Put16(&b, 22, 0);
       return b;
     },
     "byte 22: zero channels"},
    {"zero-rate",
     [] {
       auto b = Valid();
       Put32(&b, 24, 0);
       return b;
     },
     "byte 24: sample rate 0"},
    {"mp3-tag",
     [] {
       auto b = Valid();
       Put16(&b, 20, 0x55);
       return b;
     },
     "byte 20: unsupported encoding: format tag 0x0055 (expected PCM 0x0001 or IEEE float 0x0003)"},
    {"pcm12",
     [] {
       auto b = Valid();
       // The block align still says 2, so the bit depth has to be rejected first to give this
       // message.
       Put16(&b, 34, 12);
       return b;
     },
     "byte 34: unsupported encoding: 12-bit PCM (expected 8, 16, 24 or 32 bits)"},
    {"float16",
     [] {
       auto b = Valid();
       Put16(&b, 20, 3);
       return b;
     },
     "byte 34: unsupported encoding: 16-bit IEEE float (expected 32 or 64 bits)"},
    {"block-align",
     [] {
       auto b = Valid();
       // One channel of 16 bits makes a frame of 2 bytes.
       Put16(&b, 32, 3);
       return b;
     },
     "byte 32: block align 3 does not match 1 channel of 16 bits (expected 2)"},
    {"short-fmt",
     [] {
       auto b = Valid();
       Put32(&b, 16, 14);
       return b;
     },
     "byte 12: \"fmt \" chunk of 14 bytes is too short (16 expected)"},
    {"data-before-fmt",
     [] {
       auto b = Valid();
       // Renames the "fmt " chunk, so samples would come before their format is known.
       std::memcpy(&b[12], "data", 4);
       return b;
     },
     "byte 12: \"data\" chunk before the \"fmt \" chunk"},
    {"no-data",
     [] {
       auto b = Valid();
       // Cuts the file right after "fmt "; the byte reported is the end of the input.
       b.resize(36);
       return b;
     },
     "byte 36: no \"data\" chunk"},
    {"second-fmt",
     [] {
       auto b = Valid();
       std::memcpy(&b[36], "fmt ", 4);
       // The samples become a second "fmt " chunk with a believable size, so the repetition is
       // what gets reported.
       Put32(&b, 40, 16);
       return b;
     },
     "byte 36: second \"fmt \" chunk"},
    {"partial-frame",
     [] {
       auto b = Valid();
       // 1001 is odd but below the 2000 bytes present, so the size counts as meant and is an
       // error. A file that ends inside a frame only gets a warning.
       Put32(&b, 40, 1001);
       return b;
     },
     "byte 36: \"data\" chunk of 1001 bytes is not a whole number of 2-byte sample frames"},
    {"extensible-short",
     [] {
       auto b = ValidExtensible();
       // The tag still says extensible, so 18 bytes are too few, though enough for other formats.
       Put32(&b, 16, 18);
       return b;
     },
     "byte 12: extensible \"fmt \" chunk of 18 bytes is too short (40 expected)"},
    {"extensible-guid",
     [] {
       auto b = ValidExtensible();
       // Six bytes into the sub-format, past the two that hold the tag, so the tag still says PCM
       // but the identifier no longer matches.
       b[50] ^= 1;
       return b;
     },
     "byte 44: unsupported encoding: extensible sub-format is not PCM or IEEE float"},
    {"extensible-adpcm",
     [] {
       auto b = ValidExtensible();
       // Changes only the tag within the sub-format, so the message can name it.
       Put16(&b, 44, 2);
       return b;
     },
     "byte 44: unsupported encoding: format tag 0x0002 (expected PCM 0x0001 or IEEE float 0x0003)"},
};

TEST(WavRead, BrokenFilesGetTheirOneLineError) {
  // The same message whether the reader knows the size up front (a file) or
  // finds the end as it comes (a pipe).
  for (const Broken& broken : BrokenFiles) {
    for (bool knownSize : {true, false}) {
      SCOPED_TRACE(std::string(broken.name) + (knownSize ? "" : " through a pipe"));
      const std::vector<uint8_t> bytes = broken.bytes();
      Wav wav;
      std::string error;
      EXPECT_FALSE(
          vadhost::ParseWav(bytes.data(), bytes.size(), "in.wav", &wav, &error, knownSize));
      // The name passed to ParseWav is the prefix of the message.
      EXPECT_EQ(error, std::string("in.wav: ") + broken.error);
    }
  }
}

// What a writer that cannot seek back leaves in the header: the samples run
// to the end of the input, read the same from a file and from a pipe.
struct Streamed {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  // Sample frames expected; the files are mono, so this is the number of samples as well.
  size_t frames;
};

const Streamed StreamedFiles[] = {
    {"size-all-ones",
     [] {
       auto b = Valid();
       Put32(&b, 4, 0xFFFFFFFF);
       Put32(&b, 40, 0xFFFFFFFF);
       return b;
     },
     1000},
    {"size-zero",
     [] {
       auto b = Valid();
       // Zero with bytes following is taken as not filled in, not as an empty recording.
       Put32(&b, 40, 0);
       return b;
     },
     1000},
    {"sox-pipe-size",  // what sox and espeak-ng write to a pipe
     [] {
       auto b = Valid();
       // This is 0x7FFFF000, 4096 below 2 to the power of 31.
       Put32(&b, 40, 2147479552);
       return b;
     },
     1000},
    {"data-larger-than-file",
     [] {
       auto b = Valid();
       // An ordinary size, but beyond the 2000 bytes present.
       Put32(&b, 40, 100000);
       return b;
     },
     1000},
    {"truncated-data",
     [] {
       auto b = Valid();
       // 1000 - 44 = 956 bytes of samples, which is 478 frames.
       b.resize(1000);
       return b;
     },
     478},
    {"rf64", [] { return Rf64(2000); }, 1000},
    {"rf64-shorter-than-the-input", [] { return Rf64(600); }, 300},
    {"rf64-size-unknown", [] { return Rf64(0xFFFFFFFFFFFFFFFFull); }, 1000},
};

TEST(WavRead, StreamingHeadersAreReadToTheEndOfTheInput) {
  const Wav valid = Sine(WavEncoding::Pcm16, false, 1, 1000);
  for (const Streamed& streamed : StreamedFiles) {
    for (bool knownSize : {true, false}) {
      SCOPED_TRACE(std::string(streamed.name) + (knownSize ? "" : " through a pipe"));
      const std::vector<uint8_t> bytes = streamed.bytes();
      Wav wav;
      std::string error;
      ASSERT_TRUE(vadhost::ParseWav(bytes.data(), bytes.size(), "in.wav", &wav, &error, knownSize))
          << error;
      // Must hold before the comparison below, which reads as many samples from `valid`.
      ASSERT_EQ(wav.samples.size(), streamed.frames);
      // Compares with the start of the full signal, since some entries hold fewer than its 1000
      // frames.
      EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), valid.samples.begin()));
    }
  }
}

TEST(WavRead, VadhostRejectsBrokenFilesAndWritesNothing) {
  const fs::path directory = FreshDirectory("broken");
  for (const Broken& broken : BrokenFiles) {
    SCOPED_TRACE(broken.name);
    WriteBytes(directory / "in.wav", broken.bytes());
    // Names every kind of output, so that any file created before the error was noticed shows up
    // in the listing.
    const ToolResult result = RunTool(
        directory,
        "run in.wav --output out.wav --vad vad.wav --labels l.txt --segments s.csv --plot p.svg");
    EXPECT_EQ(result.status, 1);
    // The command runs inside the directory, so the message has the bare file name.
    EXPECT_EQ(result.err, std::string("in.wav: ") + broken.error + "\n");
    if (broken.late) {
      // A late error comes after output has begun, so only the closing summary must be missing.
      EXPECT_EQ(result.out.find("segments, speech"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.out, "");
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(directory))
      left.push_back(entry.path().filename().string());
    // RunTool has already deleted its captures. The directory serves all entries, so a leftover
    // would fail the following ones too.
    EXPECT_EQ(left, std::vector<std::string>{"in.wav"});
  }
  // Nothing on standard input is named as such.
  WriteBytes(directory / "in.wav", {});
  const ToolResult piped = RunPiped(directory, "in.wav", "run - --labels l.txt");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "stdin: byte 0: empty input\n");
  EXPECT_FALSE(fs::exists(directory / "l.txt"));
}

// A file cut short (damaged, still being copied, a recording interrupted)
// is read to where it ends, with one warning naming it and both durations;
// a partial last sample frame is dropped with it. Valid() declares 1000
// frames at 8000 Hz.
TEST(WavRead, CutShortFilesAreReadToTheirEndWithOneWarning) {
  // 400 frames at 8000 Hz last 0.050 s; the declared 1000 last 0.125 s.
  const std::string declared =
      "in.wav: warning: the file is cut short (damaged, or still being "
      "written?): 0.050 s read, the header declares 0.125 s";
  const struct {
    const char* name;
    // Total file size: the header, then 800 or 801 bytes of samples. Both hold 400 whole frames,
    // the second with one byte over.
    size_t size;
    std::string warning;
  } cases[] = {
      {"at a frame boundary", 44 + 800, declared},
      {"inside a frame", 44 + 801, declared + "; the last sample frame (1 byte of 2) is dropped"},
  };
  const fs::path directory = FreshDirectory("cut-short");
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = Valid();
    bytes.resize(c.size);
    for (bool knownSize : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (knownSize ? "" : " through a pipe"));
      Wav wav;
      std::string error;
      ASSERT_TRUE(vadhost::ParseWav(bytes.data(), bytes.size(), "in.wav", &wav, &error, knownSize))
          << error;
      EXPECT_EQ(wav.Frames(), 400u);
      EXPECT_EQ(wav.warning, c.warning);
    }
    SCOPED_TRACE(c.name);
    WriteBytes(directory / "in.wav", bytes);
    const ToolResult result = RunTool(directory, "run in.wav --output out.wav");
    ASSERT_EQ(result.status, 0) << result.err;
    // The warning is all that standard error holds, and the run still succeeds.
    EXPECT_EQ(result.err, c.warning + "\n");
    // The output has the 400 frames that were read plus 512, not the declared 1000.
    EXPECT_EQ(ReadWav(directory / "out.wav").Frames(), 400u + 512);
  }
  // A streaming writer's placeholder sizes are no cut: no warning.
  std::vector<uint8_t> streamed = Valid();
  // The same number as the pipe size in the table above; it too exceeds the bytes present, but
  // must not be reported as a cut.
  Put32(&streamed, 40, 0x7FFFF000);
  Wav wav;
  std::string error;
  ASSERT_TRUE(vadhost::ParseWav(streamed.data(), streamed.size(), "in.wav", &wav, &error));
  EXPECT_EQ(wav.warning, "");
}

}  // namespace
}  // namespace vadhost_test
