// The WAV files vadhost writes, as other tools expect them: the plain
// header for PCM of up to 16 bits and two channels, WAVE_FORMAT_EXTENSIBLE
// with its channel mask beyond, IEEE float with the 18-byte "fmt " chunk,
// and a "fact" chunk whose count follows the sizes (final, placeholder or
// RF64); the "VAD" track at the pin's 0/1 or at full scale.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/vadhost/tool.h"
#include "tools/vadhost/core/wav.h"

namespace vadhost_test {
namespace {

using vadhost::Wav;
using vadhost::WavEncoding;
using vadhost::WavFormat;
namespace fs = std::filesystem;

uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// What a reader takes from a header's "fmt " and "fact" chunks.
struct Header {
  // Size of the chunk's body, without its 8-byte chunk header.
  uint32_t formatBytes = 0;
  uint16_t tag = 0;  // the sub-format's, for an extensible header
  bool extensible = false;
  // Stays 0 unless the header is extensible.
  uint32_t mask = 0;
  // True only if the chunk's body has exactly the 4 bytes of one count.
  bool fact = false;
  uint32_t factFrames = 0;
};

// Picks fields at fixed offsets of the "fmt " body. A body under 16 bytes returns the defaults
// with its size, so the caller's comparisons fail instead of reading past the end.
Header Read(const std::vector<uint8_t>& file) {
  Header header;
  const std::vector<uint8_t> format = ChunkBody(file, "fmt ");
  header.formatBytes = static_cast<uint32_t>(format.size());
  if (format.size() < 16) return header;
  header.tag = Le16(format, 0);
  if (format.size() >= 18) {
    // The field counts the bytes that follow it: 0 in an 18-byte body, 22 in a 40-byte one.
    EXPECT_EQ(Le16(format, 16), format.size() - 18) << "extension size";
  }
  header.extensible = header.tag == 0xFFFE && format.size() >= 40;
  if (header.extensible) {
    EXPECT_EQ(Le16(format, 18), Le16(format, 14)) << "valid bits";
    header.mask = Le32(format, 20);
    // The sub-format starts with the real tag, so callers compare with 1 or 3 for both header
    // forms.
    header.tag = Le16(format, 24);
  }
  const std::vector<uint8_t> fact = ChunkBody(file, "fact");
  header.fact = fact.size() == 4;
  if (header.fact) header.factFrames = Le32(fact, 0);
  return header;
}

// Alternates 4000 silent and 4000 loud frames (0.25 s each at 16 kHz): loud are frames 4000 to
// 7999 and 12000 to 15999. The last frame, 16000, is silent again and makes the length odd, so it
// is no multiple of an even block size.
Wav Bursts(WavEncoding encoding, uint16_t channels) {
  Wav wav;
  wav.encoding = encoding;
  wav.sampleRate = 16000;
  wav.channels = channels;
  for (size_t n = 0; n < 16001; ++n) {
    const bool loud = (n / 4000) % 2 == 1;
    for (uint16_t c = 0; c < channels; ++c) {
      // All channels carry the same value. The peak is 0.7 of full scale, about 22937 for 16-bit
      // PCM.
      const double value = FullScale(encoding) * (loud ? 0.7 * std::sin(0.04 * n) : 0.0);
      // Integer encodings need whole codes; float values are narrowed to float, for Float64 as
      // well.
      wav.samples.push_back(vadhost::IsFloat(encoding) ? static_cast<float>(value)
                                                       : std::round(value));
    }
  }
  return wav;
}

TEST(WavOutput, EveryOutputHasTheHeaderOtherToolsReadWithoutAWord) {
  struct File {
    const char* name;
    bool extensible;
    uint16_t tag;  // 1 PCM, 3 IEEE float
    uint32_t mask;
  };
  struct Case {
    const char* name;
    WavEncoding encoding;
    uint16_t channels;
    bool extensible;
    uint32_t inputMask;  // stated in the input's header, 0 for the default
    bool piped;          // the length unknown until the end (natively)
    const char* options;
    // The outputs to check, which need not be all that the options name: the three-channel PCM16
    // case passes over v.wav.
    std::vector<File> files;
  };
  const char* all = " --output o.wav --vad v.wav --speech-audio s.wav";
  // Each output's form depends on its own channels and encoding: from three-channel PCM16 input
  // o.wav is plain while s.wav is extensible. The stated mask 0x600 differs from the 0x3 of the
  // other stereo case, so a kept mask can be told from a default one.
  const Case cases[] = {
      {"pcm16 mono: plain, the side-chain's float too",
       WavEncoding::Pcm16,
       1,
       false,
       0,
       false,
       " --output o.wav --vad v.wav --speech-audio s.wav --sidechain c.wav",
       {{"o.wav", false, 1, 0},
        {"v.wav", false, 1, 0},
        {"s.wav", false, 1, 0},
        {"c.wav", false, 3, 0}}},
      {"pcm24 stereo: extensible, mono and stereo masks",
       WavEncoding::Pcm24,
       2,
       false,
       0,
       false,
       all,
       {{"o.wav", true, 1, 0x4}, {"v.wav", true, 1, 0x4}, {"s.wav", true, 1, 0x3}}},
      {"pcm16, three channels: extensible, no speakers known",
       WavEncoding::Pcm16,
       3,
       false,
       0,
       false,
       all,
       {{"o.wav", false, 1, 0}, {"s.wav", true, 1, 0}}},
      {"float32, three channels, from a pipe",
       WavEncoding::Float32,
       3,
       false,
       0,
       true,
       all,
       {{"o.wav", false, 3, 0}, {"v.wav", false, 3, 0}, {"s.wav", false, 3, 0}}},
      {"float64 on double pins",
       WavEncoding::Float64,
       1,
       false,
       0,
       false,
       all,
       {{"o.wav", false, 3, 0}, {"v.wav", false, 3, 0}, {"s.wav", false, 3, 0}}},
      {"extensible stereo input: its speakers kept",
       WavEncoding::Pcm16,
       2,
       true,
       0x600,
       false,
       all,
       {{"o.wav", true, 1, 0x4}, {"s.wav", true, 1, 0x600}}},
      {"extensible float input stays extensible",
       WavEncoding::Float32,
       1,
       true,
       0,
       false,
       all,
       {{"o.wav", true, 3, 0x4}, {"s.wav", true, 3, 0x4}}},
  };
  const fs::path directory = FreshDirectory("wav-headers");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wav wav = Bursts(c.encoding, c.channels);
    wav.extensible = c.extensible;
    std::vector<uint8_t> input = vadhost::EncodeWav(wav);
    if (c.inputMask) {
      // Byte 40 is the mask: 12 bytes of RIFF header, 8 of chunk header, 20 into the body. 0x600
      // is stored as 00 06 00 00. It is there only in an extensible header, so a case with a mask
      // must set `extensible`.
      for (int i = 0; i < 4; ++i) input[40 + i] = static_cast<uint8_t>(c.inputMask >> (8 * i));
    }
    WriteBytes(directory / "in.wav", input);
    const std::string arguments =
        std::string("run ") + (c.piped ? "-" : "in.wav") + " -q --preset raw" + c.options;
    const ToolResult result =
        c.piped ? RunPiped(directory, "in.wav", arguments) : RunTool(directory, arguments);
    // Without a successful run there are no files to look at, so this ends the whole test, later
    // cases included.
    ASSERT_EQ(result.status, 0) << result.err;
    for (const File& file : c.files) {
      SCOPED_TRACE(file.name);
      const std::vector<uint8_t> bytes = ReadBytes(directory / file.name);
      const Header header = Read(bytes);
      EXPECT_EQ(header.extensible, file.extensible);
      EXPECT_EQ(header.tag, file.tag);
      EXPECT_EQ(header.formatBytes, file.extensible ? 40u : file.tag == 3 ? 18u : 16u);
      if (file.extensible) {
        EXPECT_EQ(header.mask, file.mask);
      }
      const Wav read = ReadWav(directory / file.name);
      // The parser warns when samples end before the declared size, so an empty warning goes with
      // final sizes.
      EXPECT_EQ(read.warning, "");
      // Zero frames would let the size comparison below pass as 0 == 0.
      ASSERT_GT(read.Frames(), 0u);
      // DataBytes also fails if the declared size runs past the end of the file.
      EXPECT_EQ(DataBytes(bytes).size(),
                read.Frames() * read.channels * vadhost::BytesPerSample(read.encoding));
      // Every format but plain PCM counts its frames, also where the sizes
      // were written again at the end.
      EXPECT_EQ(header.fact, file.extensible || file.tag == 3);
      if (header.fact) {
        EXPECT_EQ(header.factFrames, read.Frames());
      }
    }
  }
}

TEST(WavOutput, TheFactCountFollowsTheSizesWhereverTheyAre) {
  // One frame takes 2 × 4 = 8 bytes, so 8000 data bytes are 1000 frames.
  const WavFormat stereo{WavEncoding::Float32, false, 8000, 2};
  // One frame takes 2 × 3 = 6 bytes, so 6000000000 data bytes are 1000000000 frames.
  const WavFormat wide{WavEncoding::Pcm24, true, 48000, 2};
  struct Case {
    const char* name;
    WavFormat format;
    uint64_t dataBytes;
    // Passed to WavHeader: keeps space so that the header can later be rewritten as RF64.
    bool room;
    uint32_t fact, data;
    const char* form;
  };
  const uint64_t unknown = vadhost::UnknownLength;
  const Case cases[] = {
      {"known", stereo, 8000, false, 1000, 8000, "RIFF"},
      {"a stream of unknown length", stereo, unknown, false, 0xFFFFFFFF, 0xFFFFFFFF, "RIFF"},
      {"unknown, room for RF64 kept", stereo, unknown, true, 0xFFFFFFFF, 0xFFFFFFFF, "RIFF"},
      {"written again once known", stereo, 8000, true, 1000, 8000, "RIFF"},
      {"past 4 GB: RF64, the count in ds64", wide, 6000000000, true, 0xFFFFFFFF, 0xFFFFFFFF,
       "RF64"},
  };
  // The length that every Float32 header with room must share.
  const size_t roomy = vadhost::WavHeader(stereo, unknown, true).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> header = vadhost::WavHeader(c.format, c.dataBytes, c.room);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), c.form);
    const std::vector<uint8_t> fact = ChunkBody(header, "fact");
    ASSERT_EQ(fact.size(), 4u);
    EXPECT_EQ(Le32(fact, 0), c.fact);
    // The header ends with the size field of the "data" chunk, so its last four bytes are that
    // size.
    EXPECT_EQ(Le32(header, header.size() - 4), c.data);
    // Rewritten in place: the same length whatever the sizes.
    if (c.room && c.format.encoding == stereo.encoding) {
      // The 24-bit format has a longer "fmt " chunk, so it is compared with its own kind further
      // down.
      EXPECT_EQ(header.size(), roomy);
    }
  }
  const std::vector<uint8_t> rf64 = vadhost::WavHeader(wide, 6000000000, true);
  const std::vector<uint8_t> ds64 = ChunkBody(rf64, "ds64");
  ASSERT_EQ(ds64.size(), 28u);
  // The 64-bit frame count is stored low word first. 1000000000 fits the low word, so the high one
  // must be 0.
  EXPECT_EQ(Le32(ds64, 16) | static_cast<uint64_t>(Le32(ds64, 20)) << 32, 1000000000u);
  // An empty file and one past 4 GB get headers of equal length, so neither overwrites samples.
  EXPECT_EQ(vadhost::WavHeader(wide, 0, true).size(), rf64.size());
  // Plain PCM up to 16 bits has neither.
  const std::vector<uint8_t> plain =
      vadhost::WavHeader({WavEncoding::Pcm16, false, 8000, 2}, 400, false);
  // 12 bytes of RIFF header, 24 of "fmt " and 8 of "data" header.
  EXPECT_EQ(plain.size(), 44u);
  EXPECT_TRUE(ChunkBody(plain, "fact").empty());
}

#ifndef _WIN32
// The "| tee o.wav" inside the arguments lands behind the tool, so its standard output is a pipe
// and cannot be sought. The status would be that of tee, which is why it is not checked.
TEST(WavOutput, AStreamOnStandardOutputKeepsPlaceholdersInEveryCount) {
  const fs::path directory = FreshDirectory("wav-stream");
  WriteBytes(directory / "in.wav", vadhost::EncodeWav(Bursts(WavEncoding::Float32, 1)));
  // Piped in and out: nothing is known up front and nothing can be written again.
  RunTool(directory, "run - -q --preset raw --output - | tee o.wav", "", "cat in.wav | ");
  const std::vector<uint8_t> bytes = ReadBytes(directory / "o.wav");
  const Header header = Read(bytes);
  EXPECT_EQ(header.tag, 3);
  EXPECT_TRUE(header.fact);
  // The count keeps the placeholder although the samples did end.
  EXPECT_EQ(header.factFrames, 0xFFFFFFFFu);
  const Wav read = ReadWav(directory / "o.wav");
  // The output is 512 frames longer than the 16001 frames of input.
  EXPECT_EQ(read.Frames(), 16001u + 512);
}
#endif

TEST(WavOutput, TheVadTrackIsThePinOrAtFullScale) {
  const fs::path directory = FreshDirectory("vad-scale");
  WriteBytes(directory / "in.wav", vadhost::EncodeWav(Bursts(WavEncoding::Pcm16, 1)));
  // Each format with the sample value that a pin's 1 must become at full scale, such as 32767 for
  // int16.
  const std::pair<const char*, double> cases[] = {
      {"int16", 32767}, {"int32", 2147483647}, {"float", 1}, {"double", 1}};
  for (const auto& [format, full] : cases) {
    SCOPED_TRACE(format);
    const std::string run = std::string("run in.wav -q --preset raw --format ") + format;
    ASSERT_EQ(RunTool(directory, run + " --vad pin.wav").status, 0);
    ASSERT_EQ(RunTool(directory, run + " --vad full.wav --vad-scale full").status, 0);
    const Wav pin = ReadWav(directory / "pin.wav"), scaled = ReadWav(directory / "full.wav");
    EXPECT_EQ(scaled.encoding, pin.encoding);
    // Fatal, because the loop indexes both tracks by the length of the first.
    ASSERT_EQ(scaled.samples.size(), pin.samples.size());
    size_t ones = 0, wrong = 0;
    for (size_t n = 0; n < pin.samples.size(); ++n) {
      ones += pin.samples[n] == 1;
      // Mismatches are counted and checked once, so a wrong scale gives one failure instead of
      // thousands.
      wrong += !(pin.samples[n] == 0 || pin.samples[n] == 1) ||
               scaled.samples[n] != pin.samples[n] * full;
    }
    // A track of zeros alone would match at any scale, so some speech must have been marked.
    EXPECT_GT(ones, 0u);
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace vadhost_test
