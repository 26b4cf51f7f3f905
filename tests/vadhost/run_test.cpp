// vadhost run and sweep end to end on the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/vadhost/tool.h"
#ifdef VADHOST_TEST_EXPAT
#include <expat.h>
#endif
#include "tools/vadhost/core/segments.h"
#include "tools/vadhost/core/wav.h"

namespace vadhost_test {
namespace {

using vadhost::Wav;
using vadhost::WavEncoding;
namespace fs = std::filesystem;

// These tests run whole vadhost command lines through RunTool and check the exit status, both text
// streams and the files left behind. Each test works in its own FreshDirectory, so relative names
// in the arguments and in the expected messages refer to that place. Input is either the recording
// named by Example, a path set at build time and compared with golden files, or a synthetic wave
// from Signal whose right answer can be computed in the test. Much of the arithmetic rests on the
// detector's frame of 512 samples: "Output" lags the input by one frame, and labels start and end
// on frame edges.
const std::string Example = VADHOST_EXAMPLE;

// The first run pins the detector's own decisions. The second adds --min-silence, so a change in
// shaping shows up in the shaped files while the raw labels still match.
TEST(Run, ExampleGivesTheGoldenLabelsAndSegments) {
  const fs::path directory = FreshDirectory("golden");
  ToolResult raw = RunTool(directory, "run " + Example + " --preset raw --labels raw.txt");
  ASSERT_EQ(raw.status, 0) << raw.err;
  ExpectGolden("speech_labels.txt", ReadText(directory / "raw.txt"));

  ToolResult demo = RunTool(
      directory, "run " + Example +
                     " --preset raw --min-silence 0.25 --labels shaped.txt --segments shaped.csv");
  ASSERT_EQ(demo.status, 0) << demo.err;
  ExpectGolden("speech_shaped_labels.txt", ReadText(directory / "shaped.txt"));
  ExpectGolden("speech_shaped_segments.csv", ReadText(directory / "shaped.csv"));
  // The report names the file by the path it was given; keep the golden copy free of it.
  std::string report = demo.out;
  // Every pass searches from the start again, so the loop ends only if the replacement text does
  // not itself contain the path.
  for (size_t at; (at = report.find(Example)) != std::string::npos;)
    report.replace(at, Example.size(), "speech.wav");
  // The one character beyond the directory's length is the separator after it:
  // "<directory>/shaped.txt" becomes "shaped.txt".
  for (size_t at; (at = report.find(fs::path(directory).string())) != std::string::npos;)
    report.erase(at, directory.string().size() + 1);
  ExpectGolden("speech_shaped_report.txt", report);
}

// The pin format only changes how samples are handed to the module, so the labels of all four runs
// are compared with one golden file, the same one that the plain raw run has to match.
TEST(Run, EveryPinFormatGivesTheSameSegments) {
  const fs::path directory = FreshDirectory("formats");
  for (const char* format : {"int16", "int32", "float", "double"}) {
    SCOPED_TRACE(format);
    const ToolResult result =
        RunTool(directory, "run " + Example + " --preset raw --format " + format +
                               " --labels labels.txt --segments s.json");
    ASSERT_EQ(result.status, 0) << result.err;
    ExpectGolden("speech_labels.txt", ReadText(directory / "labels.txt"));
    EXPECT_NE(ReadText(directory / "s.json").find("\"segments\": ["), std::string::npos);
  }
  // Two equal channels mix down (by their mean) to the mono file again.
  Wav stereo = ReadWav(Example);
  // Samples are interleaved by frame, so each mono value is written twice in a row: 5, -3 becomes
  // 5, 5, -3, -3, and the mean of each pair is the mono value again. The frame count stays as it
  // was because channels is doubled too.
  std::vector<double> both;
  for (double value : stereo.samples) both.insert(both.end(), {value, value});
  stereo.samples = both;
  stereo.channels = 2;
  WriteBytes(directory / "stereo.wav", vadhost::EncodeWav(stereo));
  const ToolResult mixed =
      RunTool(directory, "run stereo.wav --preset raw --format float --labels stereo.txt");
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  ExpectGolden("speech_labels.txt", ReadText(directory / "stereo.txt"));
  // --unscaled float samples are far below the seeded noise floor: nothing is speech.
  const ToolResult unscaled = RunTool(
      directory, "run " + Example + " --preset raw --format float --unscaled --labels u.txt");
  ASSERT_EQ(unscaled.status, 0) << unscaled.err;
  EXPECT_EQ(ReadText(directory / "u.txt"), "");
}

// A signal with loud bursts over quiet noise, in the file's own values.
Wav Signal(WavEncoding encoding, uint16_t channels, size_t frames) {
  Wav wav;
  wav.encoding = encoding;
  wav.sampleRate = 16000;
  wav.channels = channels;
  const double full = FullScale(encoding);
  uint32_t noise = 12345;
  for (size_t n = 0; n < frames; ++n) {
    for (uint16_t c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      // The shift leaves 24 bits, so the quotient lies in 0 to just under 1 and the hiss within
      // 0.005 of zero. Added to a burst of 0.8, it stays below full scale.
      const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
      const bool loud = (n / 3000) % 2 == 1;
      // The factor c + 1 gives the second channel twice the frequency of the first, so a test that
      // reads the wrong channel sees different samples.
      double value = full * (hiss + (loud ? 0.8 * std::sin(0.05 * n * (c + 1)) : 0.0));
      if (n == 7) value = -full - (vadhost::IsFloat(encoding) ? 0 : 1);  // the most negative code
      if (n == 8) value = full;
      // Integer encodings need whole codes and float encodings a value that a 32-bit float holds,
      // so writing the file does not round the samples a second time.
      wav.samples.push_back(vadhost::IsFloat(encoding) ? static_cast<float>(value)
                                                       : std::round(value));
    }
  }
  return wav;
}

// One trip through the tool: the encoding of the file, the pin format it passes through, and
// options appended to the command as they stand, which is why extra begins with a space.
struct RoundTrip {
  WavEncoding encoding;
  const char* format;
  uint16_t channels = 1;
  const char* extra = "";
};

TEST(Run, OutputIsTheInputDelayedByOneFrameBitForBit) {
  // Each pin format here can hold every value of its encoding: int16 takes up to 16 bits, int32 up
  // to 32, and a double's 53-bit significand covers pcm32 and float32. Blocks of 160 and 1000
  // samples do not divide evenly into frames of 512, so block edges and frame edges fall at
  // different places.
  const RoundTrip cases[] = {
      {WavEncoding::Pcm8, "int16"},
      {WavEncoding::Pcm16, "int16"},
      {WavEncoding::Pcm24, "int32"},
      {WavEncoding::Pcm32, "int32"},
      {WavEncoding::Float32, "float"},
      {WavEncoding::Float64, "double"},
      {WavEncoding::Pcm8, "double"},
      {WavEncoding::Pcm24, "double"},
      {WavEncoding::Pcm32, "double"},
      {WavEncoding::Float32, "double"},
      {WavEncoding::Pcm16, "int16", 2, " --channel 2 --block 160"},
      {WavEncoding::Float32, "float", 1, " --unscaled --block 1000"},
  };
  const fs::path directory = FreshDirectory("roundtrip");
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(vadhost::EncodingName(c.encoding)) + " through " + c.format + c.extra);
    WriteBytes(directory / "in.wav", vadhost::EncodeWav(Signal(c.encoding, c.channels, 20000)));
    const Wav input = ReadWav(directory / "in.wav");  // the values as the file holds them
    const ToolResult result =
        RunTool(directory, std::string("run in.wav --output out.wav --vad vad.wav -q --format ") +
                               c.format + c.extra);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const Wav output = ReadWav(directory / "out.wav");
    EXPECT_EQ(output.encoding, c.encoding);
    EXPECT_EQ(output.channels, 1);
    // For 20000 frames this is 20512 samples. The check has to stop the test on a mismatch,
    // because the loop below uses the output's length to index the input.
    ASSERT_EQ(output.samples.size(), input.Frames() + 512);
    // --channel counts from 1 and the sample index from 0, so "--channel 2" is index 1. For output
    // sample 513 of the stereo case the expected value is input.samples[(513 - 512) * 2 + 1], the
    // second channel of the second frame.
    const uint16_t channel = c.channels == 2 ? 1 : 0;
    size_t mismatches = 0;
    for (size_t n = 0; n < output.samples.size(); ++n) {
      const double expected = n < 512 ? 0.0 : input.samples[(n - 512) * c.channels + channel];
      // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different. Mismatches are
      // summed and checked once, so a broken trip gives one failure instead of thousands.
      mismatches += std::memcmp(&expected, &output.samples[n], sizeof expected) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
    // "VAD" is aligned with "Output": 0 for the first frame, then 0/1 per frame.
    const Wav vad = ReadWav(directory / "vad.wav");
    ASSERT_EQ(vad.samples.size(), output.samples.size());
    bool binary = true;
    for (size_t n = 0; n < vad.samples.size(); ++n)
      binary &= vad.samples[n] == 0 || vad.samples[n] == 1;
    EXPECT_TRUE(binary);
    // Sample 100 lies within the first 512, before any decision can have come out of the module.
    EXPECT_EQ(vad.samples[100], 0);
  }
}

// No --format is given here, so the tool chooses the pins itself. The test checks the choice
// through the report's text and its effect through the raw bytes of the data.
TEST(Run, TheDefaultPinFormatKeepsEveryEncodingBitForBit) {
  const fs::path directory = FreshDirectory("lossless");
  const std::pair<WavEncoding, const char*> cases[] = {
      {WavEncoding::Pcm8, "int16"},    {WavEncoding::Pcm16, "int16"},
      {WavEncoding::Pcm24, "int32"},   {WavEncoding::Pcm32, "int32"},
      {WavEncoding::Float32, "float"}, {WavEncoding::Float64, "double"}};
  for (const auto& [encoding, pins] : cases) {
    SCOPED_TRACE(vadhost::EncodingName(encoding));
    Wav wav = Signal(encoding, 1, 20000);
    if (vadhost::IsFloat(encoding)) {
      // Values a float file may hold that no arithmetic may touch.
      const double specials[] = {-0.0,          HUGE_VAL, -HUGE_VAL, std::nan("0x12345"),
                                 -std::nan(""), 1e-40,    -1e-45,    1e20};
      // These replace samples 100 to 107 with signed zero, infinities, NaNs, values far beyond
      // full scale and values so small that a 32-bit float holds them only as subnormals. Scaling,
      // clipping or flushing to zero anywhere on the way would change their bits.
      for (size_t i = 0; i < std::size(specials); ++i) wav.samples[100 + i] = specials[i];
      // This is the smallest positive double. It would turn into zero as a 32-bit float, so it is
      // used only where the file holds doubles.
      if (encoding == WavEncoding::Float64) wav.samples[200] = 4.9e-324;
    }
    WriteBytes(directory / "in.wav", vadhost::EncodeWav(wav));
    const ToolResult result = RunTool(directory, "run in.wav --output out.wav");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");  // no warning
    EXPECT_NE(result.out.find(std::string(pins) + " pins"), std::string::npos) << result.out;
    // The comparison is on bytes and not on parsed samples because NaN is unequal to itself, and a
    // changed NaN payload would otherwise go unnoticed.
    const std::vector<uint8_t> in = DataBytes(ReadBytes(directory / "in.wav"));
    const std::vector<uint8_t> out = DataBytes(ReadBytes(directory / "out.wav"));
    const size_t width = static_cast<size_t>(vadhost::BytesPerSample(encoding));
    // 512 samples of silence, then the input.
    ASSERT_EQ(out.size(), in.size() + 512 * width);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 512 * width));
  }
  // An explicit format that cannot hold the samples is said, in one line.
  WriteBytes(directory / "in.wav", vadhost::EncodeWav(Signal(WavEncoding::Pcm24, 1, 2000)));
  // Precision loss is a warning and not an error, so the status stays 0. The wording depends on
  // --output: without it only the detector sees rounded samples, with it the written file differs
  // from the input as well.
  const ToolResult narrow = RunTool(directory, "run in.wav --format int16");
  EXPECT_EQ(narrow.status, 0);
  EXPECT_EQ(narrow.err,
            "in.wav: warning: int16 pins do not hold pcm24 samples exactly (--format int32 "
            "does)\n");
  const ToolResult written = RunTool(directory, "run in.wav --format int16 --output out.wav");
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.err,
            "in.wav: warning: int16 pins do not hold pcm24 samples exactly; --output is not the "
            "input (--format int32 is)\n");
}

TEST(Run, LabelsAreTheVadPinWithTheFrameDelayTakenOut) {
  const fs::path directory = FreshDirectory("delay");
  WriteBytes(directory / "in.wav", vadhost::EncodeWav(Signal(WavEncoding::Pcm16, 1, 20000)));
  const ToolResult result =
      RunTool(directory, "run in.wav --preset raw --vad vad.wav --labels l.txt --block 333");
  ASSERT_EQ(result.status, 0) << result.err;
  const Wav vad = ReadWav(directory / "vad.wav");
  std::vector<uint8_t> decision;
  // Sample 512 of the pin's file belongs to input sample 0, so dropping the first frame puts the
  // decisions on the input's time line. Segments found in them must then give the very label text
  // that the tool wrote.
  for (size_t n = 512; n < vad.samples.size(); ++n) decision.push_back(vad.samples[n] != 0);
  const std::string expected = vadhost::LabelTrack(vadhost::FindSegments(decision), 16000);
  EXPECT_EQ(ReadText(directory / "l.txt"), expected);
  // Full-scale clicks at samples 7 and 8 make frame 0 speech; the bursts
  // over samples 3000-5999, 9000-11999 and 15000-17999 each give a label
  // from the frame holding their first sample to the end of the frame holding their last.
  EXPECT_EQ(expected,
            "0.000000\t0.032000\tspeech\n0.160000\t0.384000\tspeech\n"
            "0.544000\t0.768000\tspeech\n0.928000\t1.152000\tspeech\n");
}

TEST(Run, StandardStreamsSeveralInputsAndShaping) {
  const fs::path directory = FreshDirectory("streams");
  fs::copy_file(Example, directory / "a.wav");
  fs::copy_file(Example, directory / "b.wav");
  ASSERT_EQ(RunTool(directory, "run a.wav --output file.wav -q").status, 0);
  // The last argument names the file fed to standard input.
  const ToolResult piped = RunTool(directory, "run - --output - --labels -", "a.wav");
  EXPECT_EQ(piped.status, 2);  // two outputs to standard output
  const ToolResult stream = RunTool(directory, "run - --preset raw --output -", "a.wav");
  ASSERT_EQ(stream.status, 0) << stream.err;
  // The report goes to stderr when the pin takes stdout.
  EXPECT_NE(stream.err.find("stdin: 10 segments"), std::string::npos) << stream.err;
  // The files must agree in every byte, header included. file.wav was written without --preset
  // raw, which does not matter here: the pin carries the delayed input whatever the detector's
  // settings are.
  EXPECT_EQ(std::vector<uint8_t>(stream.out.begin(), stream.out.end()),
            ReadBytes(directory / "file.wav"));

  const ToolResult several = RunTool(
      directory,
      "run a.wav b.wav --preset raw --jobs 2 --labels {name}.txt --pad 0.1 --min-speech 0.4");
  ASSERT_EQ(several.status, 0) << several.err;
  EXPECT_EQ(ReadText(directory / "a.txt"), ReadText(directory / "b.txt"));
  // Raw segments start 0.800-1.280, 1.344-2.048, 2.112-2.400: the last is
  // under 0.4 s and goes, the others widen by 0.1 s and then overlap, so merge.
  EXPECT_EQ(ReadText(directory / "a.txt").substr(0, 24), "0.700000\t2.148000\tspeech");
}

// The example as a program writing to a pipe leaves it: the sizes in the
// header say "unknown" or "more than there is".
TEST(Run, PipedInputWithAStreamingHeaderGivesWhatTheFileGives) {
  const fs::path directory = FreshDirectory("piped");
  fs::copy_file(Example, directory / "a.wav");
  const ToolResult file = RunTool(directory, "run a.wav --labels file.txt --output file.wav -q");
  ASSERT_EQ(file.status, 0) << file.err;
  const std::vector<uint8_t> example = ReadBytes(Example);
  const Wav fileOutput = ReadWav(directory / "file.wav");
  const uint32_t sizes[] = {0xFFFFFFFF, 2147479552, 0};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> streamed = example;
    // In the example's 44-byte header, bytes 40 to 43 hold the length of the data, lowest byte
    // first: 2147479552 is 0x7FFFF000 and becomes 00 F0 FF 7F. The samples after it stay as they
    // are.
    for (int i = 0; i < 4; ++i) streamed[40 + i] = static_cast<uint8_t>(size >> (8 * i));
    WriteBytes(directory / "streamed.wav", streamed);
    const ToolResult piped =
        RunPiped(directory, "streamed.wav", "run - --labels piped.txt --output piped.wav");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadText(directory / "piped.txt"), ReadText(directory / "file.txt"));
    // The header keeps room for RF64 sizes (a "JUNK" chunk) when the length is not known.
    EXPECT_EQ(ReadWav(directory / "piped.wav").samples, fileOutput.samples);
    EXPECT_NE(piped.out.find("stdin: 16000 Hz, 1 channel pcm16"), std::string::npos) << piped.out;
    // On standard output the length cannot be written afterwards: the header says "unknown".
    const ToolResult out = RunPiped(directory, "streamed.wav", "run - --output -");
    ASSERT_EQ(out.status, 0) << out.err;
    const std::vector<uint8_t> bytes(out.out.begin(), out.out.end());
    // The iterators below reach up to byte 44, so a shorter output must end the test here.
    ASSERT_GT(bytes.size(), 44u);
#ifndef _WIN32
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 44),
              std::vector<uint8_t>(4, 0xFF));
#endif
    Wav wav;
    std::string error;
    ASSERT_TRUE(vadhost::ParseWav(bytes.data(), bytes.size(), "stdout", &wav, &error, false))
        << error;
    // Samples are compared instead of bytes, since the headers differ between an output of known
    // and of unknown length.
    EXPECT_EQ(wav.samples, fileOutput.samples);
  }
}

// Status 2 means that the command line itself is wrong, status 1 that a well-formed command failed
// on something it had to open: a module that does not load, or a file with fewer channels than
// asked for.
TEST(Run, UsageErrorsExitWith2AndBadModulesWith1) {
  const fs::path directory = FreshDirectory("usage");
  fs::copy_file(Example, directory / "a.wav");
  const char* usage[] = {
      "",                                       // no subcommand
      "run",                                    // no input
      "run a.wav --format int8",                // unknown pin format
      "run a.wav --block 0",                    // block length below 1
      "run a.wav --threshold -1",               // negative ratio
      "run a.wav --bogus",                      // unknown option
      "run a.wav a.wav --labels same.txt",      // several inputs, one output name
      "sweep a.wav",                            // no ratios
      "run a.wav ./a.wav --labels {name}.txt",  // two inputs, one output file
  };
  for (const char* arguments : usage) {
    SCOPED_TRACE(arguments);
    const ToolResult result = RunTool(directory, arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err, "");
  }
  const ToolResult missing = RunTool(directory, "run a.wav --module no-such-module.dll");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no-such-module.dll"), std::string::npos) << missing.err;
#ifdef _WIN32
  // The system's words follow the error number.
  EXPECT_NE(missing.err.find("(Windows error 126): "), std::string::npos) << missing.err;
#endif
  const ToolResult channel = RunTool(directory, "run a.wav --channel 2");
  EXPECT_EQ(channel.status, 1);
  EXPECT_EQ(channel.err, "a.wav: channel 2 asked for, the file has 1\n");
}

TEST(Run, OutputsThatWouldDestroyAFileAreRefusedBeforeAnyWork) {
  const fs::path directory = FreshDirectory("refused");
  fs::copy_file(Example, directory / "in.wav");
  fs::copy_file(Example, directory / "b.wav");
  fs::create_directory(directory / "sub");
  WriteBytes(directory / "old.txt", {'o', 'l', 'd'});
  std::string why;
  std::error_code failed;
  // With an error code passed in, a file system without hard links sets it instead of throwing,
  // and the cases marked needsLinks are then skipped.
  fs::create_hard_link(directory / "in.wav", directory / "hard.wav", failed);
  // Not where the file system cannot make them.
  const bool links = MakeSymlink("in.wav", directory / "link.wav", &why) && !failed;
  if (!links) std::printf("links skipped: %s%s\n", why.c_str(), failed.message().c_str());
  struct Case {
    const char* arguments;
    std::vector<const char*> errors;  // after "vadhost run: ", one line each
    bool needsLinks = false;
  };
  // The same file is reached by different spellings, through links, and as two outputs of one run,
  // so comparing names as text would not be enough. A command with two faults must report both. An
  // existing old.txt is no fault in itself, and the listing shows that it was left alone all the
  // same.
  const Case cases[] = {
      {"in.wav --labels in.wav", {"--labels in.wav: the same file as the input in.wav"}},
      {"in.wav --output ./in.wav", {"--output ./in.wav: the same file as the input in.wav"}},
      {"in.wav --plot sub/../in.wav", {"--plot sub/../in.wav: the same file as the input in.wav"}},
      {"in.wav b.wav --output {name}.wav",
       {"--output in.wav: the same file as the input in.wav",
        "--output b.wav: the same file as the input b.wav"}},
      {"in.wav --output a.wav --vad a.wav", {"--vad a.wav: the same file as --output a.wav"}},
      {"in.wav --labels x.txt --segments ./x.txt",
       {"--segments ./x.txt: the same file as --labels x.txt"}},
      {"in.wav b.wav --labels old.txt{name}", {}},  // control: fine, creates files
      {"in.wav --labels sub", {"--labels sub: is a directory"}},
      {"in.wav --labels missing/x.txt --plot old.txt/p.svg --segments old.txt",
       {"--labels missing/x.txt: directory missing does not exist",
        "--plot old.txt/p.svg: old.txt is not a directory"}},
      {"in.wav --labels link.wav", {"--labels link.wav: the same file as the input in.wav"}, true},
      {"in.wav --vad hard.wav", {"--vad hard.wav: the same file as the input in.wav"}, true},
      {"- -", {"standard input (-) given twice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    if (c.needsLinks && !links) continue;
    const auto before = Listing(directory);
    const ToolResult result = RunTool(directory, std::string("run ") + c.arguments + " -q");
    if (c.errors.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      // {name} is the input's name without its extension, so the control case wrote these two.
      // They are removed to give the next cases the same starting directory.
      for (const char* made : {"old.txtin", "old.txtb"}) fs::remove(directory / made);
      continue;
    }
    std::string expected;
    for (const char* error : c.errors) expected += std::string("vadhost run: ") + error + "\n";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, expected);
    // The listings before and after must match, so a refused command may neither create a file nor
    // empty one it was about to write.
    EXPECT_EQ(Listing(directory), before);
  }
  if (links) RemoveSymlink(directory / "link.wav");
}

TEST(Run, AFailedInputLeavesNoOutputAndTheOldFilesAsTheyWere) {
  const fs::path directory = FreshDirectory("failed");
  fs::copy_file(Example, directory / "good.wav");
  // A second "data" chunk is found only after all the samples went through.
  std::vector<uint8_t> bad = ReadBytes(Example);
  // This is a complete chunk: the tag, a length of 2 with the lowest byte first, and two bytes of
  // data.
  const std::vector<uint8_t> again = {'d', 'a', 't', 'a', 2, 0, 0, 0, 1, 2};
  bad.insert(bad.end(), again.begin(), again.end());
  WriteBytes(directory / "bad.wav", bad);
  WriteBytes(directory / "bad.txt", {'o', 'l', 'd'});
  const ToolResult result = RunTool(
      directory,
      "run good.wav bad.wav --output {name}.out.wav --vad {name}.vad.wav --labels {name}.txt "
      "--segments {name}.csv --plot {name}.svg");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("bad.wav: byte "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\n1 of 2 inputs failed\n"), std::string::npos) << result.err;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Listing(directory)) names.push_back(name);
  // The good input has all five of its outputs although the run as a whole failed. Of the bad one
  // only the input and the earlier bad.txt remain, so neither partial outputs nor temporary files
  // may be left.
  EXPECT_EQ(names, (std::vector<std::string>{"bad.txt", "bad.wav", "good.csv", "good.out.wav",
                                             "good.svg", "good.txt", "good.vad.wav", "good.wav"}));
  EXPECT_EQ(ReadText(directory / "bad.txt"), "old");
}

#ifndef _WIN32
// sox -d -t wav - | vadhost run - --labels -: each segment must come out while
// the input is still arriving. The writer holds back the rest of the input
// until the first label has arrived (or for at most 60 s, then says so).
TEST(Run, LiveLabelsComeOutWhileTheInputStillArrives) {
  const fs::path directory = FreshDirectory("live");
  fs::copy_file(Example, directory / "in.wav");
  // The first raw segment ends at 2.400 s: 3.125 s of 16-bit samples hold it.
  const std::string writer =
      "(head -c 100044 in.wav; n=0; while ! grep -q '^0.800000' tool-stdout.txt 2>/dev/null && "
      "[ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; "
      "if grep -q '^0.800000' tool-stdout.txt; then echo early; else echo late; fi > seen.txt; "
      "tail -c +100045 in.wav) | ";
  // The writer sends the 44-byte header and 100000 bytes of samples, then polls the tool's
  // captured output every 0.1 s, at most 600 times. tail counts from 1, so +100045 goes on right
  // after the last byte sent by head. The pattern for 0.800000 fits both formats, because it
  // matches the start of a label line and of a CSV row but not the CSV heading.
  for (const char* flag : {"--labels", "--segments"}) {
    SCOPED_TRACE(flag);
    const ToolResult result =
        RunTool(directory, std::string("run - --preset raw ") + flag + " -", "", writer);
    ASSERT_EQ(result.status, 0) << result.err;
    // The word is written before the rest of the input is released, so "early" proves that the
    // tool did not wait for the end of its input.
    EXPECT_EQ(ReadText(directory / "seen.txt"), "early\n");
    const std::string first = std::string(flag) == "--labels"
                                  ? "0.800000\t1.280000\tspeech\n"
                                  : "start,end,duration\n0.800000,1.280000,0.480000\n";
    EXPECT_EQ(result.out.substr(0, first.size()), first);
    // The report goes to stderr.
    EXPECT_NE(result.err.find("stdin: 10 segments"), std::string::npos) << result.err;
  }
}
#endif

// File names that are not ASCII, or (natively, where names are bytes) not
// UTF-8, reach the report as given and the JSON and SVG as UTF-8 that strict
// parsers accept.
TEST(Run, FileNamesInTheReportJsonAndSvg) {
  const fs::path directory = FreshDirectory("names");
  struct Case {
    std::string file, inText;  // the name on disk, and in JSON and SVG text
  };
  std::vector<Case> cases = {{"tone \xC3\xA9 \xC3\xBC.wav", "tone \xC3\xA9 \xC3\xBC"},
                             {"a&b <\"q\">.wav", "a&b <\"q\">"}};
#ifndef _WIN32
  // Neither byte is valid UTF-8 here: FF cannot occur at all, and C3 needs a continuation byte but
  // is followed by a space. Each is replaced by U+FFFD, which is EF BF BD in UTF-8.
  cases.push_back({"bad\xFF\xC3 name.wav", "bad\xEF\xBF\xBD\xEF\xBF\xBD name"});
  // The command below puts the name in double quotes, so a name with double quotes in it would end
  // the argument early in the shell.
  cases[1].file = "a&b <'q'>.wav", cases[1].inText = "a&b <'q'>";
#else
  cases.pop_back();  // '"', '<' and '>' are not allowed in Windows file names
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // u8path reads the bytes as UTF-8 on Windows, whatever the code page, and takes them unchanged
    // where file names are bytes.
    fs::copy_file(Example, directory / fs::u8path(c.file));
    const ToolResult result =
        RunTool(directory, "run \"" + c.file +
                               "\" --preset raw --segments s.json --plot p.svg --min-silence 0.25");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, c.file.size() + 1), c.file + ":");
    // The parser throws on invalid UTF-8, so a name copied raw into the JSON would fail the test
    // at this point.
    const nlohmann::json json = nlohmann::json::parse(ReadText(directory / "s.json"));
    EXPECT_EQ(json["file"], c.inText + ".wav");
    EXPECT_EQ(json["segments"].size(), 4u);
    const std::string svg = ReadText(directory / "p.svg");
#ifdef VADHOST_TEST_EXPAT
    XML_Parser parser = XML_ParserCreate(nullptr);
    // The last argument marks this as the whole document, so an unclosed element is an error too.
    const bool parsed = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) != 0;
    EXPECT_TRUE(parsed) << XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
#endif
    std::string escaped;
    // Going character by character escapes each one once: "a&b" gives "a&amp;b", and the ampersand
    // that was added is not escaped again. Bytes of multi-byte characters pass through as they
    // are.
    for (char ch : c.inText) {
      escaped += ch == '&'   ? "&amp;"
                 : ch == '<' ? "&lt;"
                 : ch == '>' ? "&gt;"
                 : ch == '"' ? "&quot;"
                             : std::string(1, ch);
    }
    EXPECT_NE(svg.find(">" + escaped + ": ratio 4"), std::string::npos) << svg.substr(0, 600);
    fs::remove(directory / fs::u8path(c.file));
  }
}

#ifdef _WIN32
TEST(Run, AModuleThatCrashesIsOneLineAndExitStatus1) {
  const fs::path directory = FreshDirectory("crash");
  const ToolResult result =
      RunTool(directory, "run " + Example + " --module " +
                             (ProgramDirectory() / "vadhost_crashing_module.dll").string());
  EXPECT_EQ(result.status, 1);
  // The 40 characters end just after the exception code, which on Windows is the one for an access
  // violation. The text between there and the module's name is left unchecked, and the newline
  // count confirms that nothing else was printed.
  EXPECT_EQ(result.err.substr(0, 40), "vadhost: crashed: exception 0xC0000005 a");
  EXPECT_NE(result.err.find(" in vadhost_crashing_module.dll\n"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}
#endif

TEST(Run, ThePlotOfALongInputStaysBounded) {
  // 10 minutes at 8 kHz: 9375 frames, more than the 8192 points the plot keeps.
  const fs::path directory = FreshDirectory("longplot");
  Wav wav = Signal(WavEncoding::Pcm8, 1, 8000 * 600);
  // Signal sets 16000 Hz, so the rate is changed afterwards. The 4800000 samples then last 600 s.
  wav.sampleRate = 8000;
  WriteBytes(directory / "in.wav", vadhost::EncodeWav(wav));
  const ToolResult result =
      RunTool(directory, "run in.wav --preset raw --plot p.svg --labels l.txt -q");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string svg = ReadText(directory / "p.svg");
  // The frame level, the noise level and the threshold, each bounded.
  for (const char* stroke : {"#b71c1c", "#37474f", "#7b1fa2"}) {
    SCOPED_TRACE(stroke);
    const size_t level = svg.find(std::string("stroke=\"") + stroke + "\"");
    ASSERT_NE(level, std::string::npos);
    // Searching backwards from the stroke finds the start of the same element, which relies on the
    // path data being written before the stroke.
    const size_t path = svg.rfind("<path d=\"", level);
    const std::string line = svg.substr(path, level - path);
    // A path starts with one move and continues with line commands, so the points are the number
    // of L plus one. The limits are 8192 and 16384: the upper one catches a plot that grows with
    // the input, the lower one a curve thinned out too far.
    const size_t points = static_cast<size_t>(std::count(line.begin(), line.end(), 'L')) + 1;
    EXPECT_LE(points, 2u * 8192);
    EXPECT_GE(points, 2u * 4096);
  }
  // Ten minutes read as minutes.
  EXPECT_NE(svg.find(">time (min:s)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">10:00</text>"), std::string::npos);
  // Every label is still shaded.
  const std::string labels = ReadText(directory / "l.txt");
  size_t shaded = 0;
  for (size_t at = 0; (at = svg.find("fill=\"#ffcc80\"", at)) != std::string::npos; ++at) ++shaded;
  EXPECT_EQ(shaded, static_cast<size_t>(std::count(labels.begin(), labels.end(), '\n')));
}

TEST(Run, OptionValuesAreCheckedBeforeAnyWorkInOneLine) {
  const fs::path directory = FreshDirectory("values");
  fs::copy_file(Example, directory / "a.wav");
  // Each row has one bad value and the exact complaint. 1e308 is still a finite double and fails
  // on the range, while 1e999 overflows and is reported as not finite. Hexadecimal and nan, which
  // the C library's number parsing would accept, are refused as not being numbers. In a list only
  // the bad item is quoted.
  const std::pair<const char*, const char*> cases[] = {
      {"run a.wav --threshold garbage", "run: --threshold: garbage is not a number"},
      {"run a.wav --threshold nan", "run: --threshold: nan is not a number"},
      {"run a.wav --threshold inf", "run: --threshold: inf: must be finite"},
      {"run a.wav --threshold 0x10", "run: --threshold: 0x10 is not a number"},
      {"run a.wav --threshold -1", "run: --threshold: -1: must be at least 0"},
      {"run a.wav --pad nan", "run: --pad: nan is not a number"},
      {"run a.wav --pad 1e15", "run: --pad: 1e15: must be from 0 to 31622400"},
      {"run a.wav --pad 1e308", "run: --pad: 1e308: must be from 0 to 31622400"},
      {"run a.wav --pad 1e999", "run: --pad: 1e999: must be finite"},
      {"run a.wav --min-speech 1e15", "run: --min-speech: 1e15: must be from 0 to 31622400"},
      {"run a.wav --min-speech nan", "run: --min-speech: nan is not a number"},
      {"run a.wav --min-silence -0.1", "run: --min-silence: -0.1: must be from 0 to 31622400"},
      {"run a.wav --min-silence 1e15", "run: --min-silence: 1e15: must be from 0 to 31622400"},
      {"run a.wav --block 0", "run: --block: 0: must be from 1 to 1048576"},
      {"run a.wav --block 1.5", "run: --block: 1.5 is not a whole number"},
      {"run a.wav --jobs -1", "run: --jobs: -1: must be from 1 to 256"},
      {"run a.wav --jobs many", "run: --jobs: many is not a whole number"},
      {"run a.wav --channel -2", "run: --channel: -2: must be from 0 to 65535"},
      {"sweep a.wav --thresholds 1,nan", "sweep: --thresholds: nan is not a number"},
      {"sweep a.wav --thresholds 1 --jobs 0", "sweep: --jobs: 0: must be from 1 to 256"},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(arguments);
    const ToolResult result = RunTool(directory, std::string(arguments) + " --labels l.txt");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("vadhost ") + error + " (--help explains)\n");
    // Every command also asks for labels, so a missing l.txt shows that the value was refused
    // before any output was made.
    EXPECT_FALSE(fs::exists(directory / "l.txt"));
  }
  const ToolResult unscaled = RunTool(directory, "run a.wav --unscaled");
  EXPECT_EQ(unscaled.status, 2);
  EXPECT_EQ(unscaled.err,
            "vadhost run: --unscaled needs --format float or double (it changes only those "
            "pins)\n");
  // A directory as input is a well-formed command that fails on its file, hence status 1 and not
  // 2.
  const ToolResult folder = RunTool(directory, "run .");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, ".: is a directory\n");
  const ToolResult unknown = RunTool(directory, "rn a.wav");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "vadhost: unknown command 'rn'; did you mean 'run'? (--help lists the commands)\n");
}

TEST(Sweep, PrintsOneRowPerRatioMatchingRun) {
  const fs::path directory = FreshDirectory("sweep");
  const ToolResult sweep = RunTool(directory, "sweep " + Example + " --thresholds 2,4,64 --jobs 3");
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  // Zero for all three shaping options leaves the detector's segments unshaped, which makes run's
  // figures comparable with the sweep's row for the same ratio.
  const ToolResult run = RunTool(
      directory, "run " + Example + " --threshold 4 --min-silence 0 --min-speech 0 --pad 0");
  ASSERT_EQ(run.status, 0) << run.err;
  // run's summary: "<file>: N segments, speech P% (...)"; sweep's row for 4 has the same figures.
  const size_t colon = run.out.rfind(": ", run.out.find(" segments, speech "));
  const std::string summary = run.out.substr(colon);
  std::string segments = summary.substr(2, summary.find(' ', 2) - 2);
  const size_t speechAt = summary.find("speech ") + 7;
  const std::string percent = summary.substr(speechAt, summary.find('%') - speechAt + 1);
  // Ratios are right-aligned in nine columns: eight spaces before 4, seven before 64. The leading
  // newline and the trailing space keep the search for 4 from stopping at the 4 in 64.
  const std::string row = sweep.out.substr(sweep.out.find("\n        4 "));
  EXPECT_NE(row.find(percent), std::string::npos) << row << " vs " << summary;
  EXPECT_NE(row.find(" " + segments + "\n"), std::string::npos) << row << " vs " << summary;
  EXPECT_NE(sweep.out.find("\n       64 "), std::string::npos) << sweep.out;
}

}  // namespace
}  // namespace vadhost_test
