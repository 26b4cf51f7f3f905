// Speech-only audio: the joined file and the file per segment hold the
// input's own bytes between the segment boundaries, in-process against the
// shaper fed the whole input at once, and end to end through vadhost on the
// real module.
#include "tools/vadhost/core/speech_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

using vadhost::Segment;
using vadhost::Wav;
using vadhost::WavEncoding;
namespace fs = std::filesystem;

// The bytes of `segments` of `input`, joined with `gap` between two.
std::vector<uint8_t> Joined(const std::vector<uint8_t>& input, size_t frameBytes,
                            const std::vector<Segment>& segments, const std::vector<uint8_t>& gap) {
  // Segment bounds are frame numbers with the end left out, so multiplying by frameBytes gives
  // byte offsets: frames 2 to 5 of 3-byte frames are bytes 6 up to but not including 15.
  std::vector<uint8_t> joined;
  for (size_t k = 0; k < segments.size(); ++k) {
    // The gap goes in only before the second and later segments, so a single segment with an empty
    // gap gives just its own bytes, which is how ExpectFiles checks the split files.
    if (k) joined.insert(joined.end(), gap.begin(), gap.end());
    joined.insert(joined.end(), input.begin() + segments[k].start * frameBytes,
                  input.begin() + segments[k].end * frameBytes);
  }
  return joined;
}

// Checks the joined file and the files seg-1.wav ... in `directory`.
void ExpectFiles(const fs::path& directory, const std::string& joined,
                 const std::vector<uint8_t>& input, size_t frameBytes,
                 const std::vector<Segment>& segments, const std::vector<uint8_t>& gap) {
  EXPECT_TRUE(DataBytes(ReadBytes(directory / joined)) == Joined(input, frameBytes, segments, gap));
  for (size_t k = 0; k < segments.size(); ++k) {
    SCOPED_TRACE("segment " + std::to_string(k + 1));
    const fs::path file = directory / ("seg-" + std::to_string(k + 1) + ".wav");
    // A failed ASSERT leaves only this helper: the later segments and the check for a surplus file
    // are skipped, and the calling test goes on.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(DataBytes(ReadBytes(file)) == Joined(input, frameBytes, {segments[k]}, {}));
  }
  // One file past the last would mean a segment too many. The directory must therefore hold no
  // split files from an earlier trial or case.
  EXPECT_FALSE(fs::exists(directory / ("seg-" + std::to_string(segments.size() + 1) + ".wav")));
}

// Two shapers see the same decisions: one gets them all at once and gives the expected segments,
// the other gets them late and in step with SpeechAudio. The files, the segment count and the peak
// of held frames are then checked against the first.
TEST(SpeechAudio, HoldsTheInputBytesOfEveryShapedSegmentAndLittleElse) {
  // The fixed seed makes every run the same. All trials draw from this one generator, so an added
  // or removed draw changes every trial after it.
  std::mt19937 random(11);
  const vadhost::Shaping shapings[] = {
      {0, 0, 0}, {0.01, 0.02, 0.005}, {0, 0, 0.05}, {0.05, 0.3, 0.1}, {1, 0, 0}};
  const uint32_t rate = 1000;
  for (const vadhost::Shaping& shaping : shapings) {
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(testing::Message()
                   << "shaping " << shaping.minSpeech << " " << shaping.minSilence << " "
                   << shaping.pad << ", trial " << trial);
      const fs::path directory = FreshDirectory("speech-audio-streamed");
      // Trial 0: one long stretch of speech, which must be written as it goes.
      const size_t length = trial == 0 ? 100000 : 200 + random() % 3000;
      // Decisions come in runs of 1 to 60 equal frames, about a third of them speech, so that
      // shaping has short bursts and short pauses to drop or close. The last run may overshoot and
      // is cut to length.
      std::vector<uint8_t> decision;
      while (decision.size() < length)
        decision.insert(decision.end(), 1 + random() % 60, trial == 0 || random() % 3 == 0);
      decision.resize(length);
      const vadhost::WavFormat format{WavEncoding::Pcm24, false, rate,
                                      static_cast<uint16_t>(1 + trial % 3)};
      const size_t frameBytes = static_cast<size_t>(format.FrameBytes());
      // Random bytes will do as samples because the test compares bytes and never their values; a
      // shift by even one byte would show.
      std::vector<uint8_t> input(length * frameBytes);
      for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());

      // The segments, from the shaper given every decision at once.
      std::vector<Segment> expected;
      vadhost::SegmentShaper whole(shaping, rate);
      for (size_t n = 0; n < length; ++n) whole.Add(decision[n], 1, &expected);
      whole.Finish(&expected);

      // The frames come in pieces; the decisions `lag` frames after them.
      const int64_t gapFrames = trial % 2 ? 7 : 0;
      // The caller creates and commits the joined file, while SpeechAudio gets only a pointer to
      // it and commits the split files itself. The joined file must outlive that use, and is
      // committed last.
      vadhost::OutputFile joined;
      std::string error, report;
      ASSERT_TRUE(joined.Create((directory / "joined.wav").string(), &error)) << error;
      vadhost::SpeechAudio audio;
      audio.Begin(format, &joined, gapFrames, (directory / "seg-{n}.wav").string(), {});
      vadhost::SegmentShaper shaper(shaping, rate);
      std::vector<Segment> closed;
      const size_t lag = 1 + random() % 600, maxPiece = 1 + random() % 100;
      size_t fed = 0, decided = 0;
      while (decided < length) {
        // A piece is never empty: the round that feeds the last frame also makes every remaining
        // decision, which ends the loop.
        const size_t piece = std::min<size_t>(1 + random() % maxPiece, length - fed);
        audio.Frames(input.data() + fed * frameBytes, piece * frameBytes);
        fed += piece;
        // With a lag of 50 and 200 frames, 40 fed allow no decision, 70 fed allow the first 20,
        // and all 200 fed allow all 200, since no more input will come to push the last ones out.
        for (const size_t until = fed == length ? length
                                  : fed > lag   ? fed - lag
                                                : 0;
             decided < until; ++decided)
          shaper.Add(decision[decided], 1, &closed);
        // Finish must come before Decided, so that a segment still open at the end of the input is
        // handed over in this last round.
        if (decided == length) shaper.Finish(&closed);
        // Called every round, even with nothing closed. The single segment of trial 0 closes only
        // at Finish, so the bound on held frames can be met only if an open segment is written
        // from the shaper's state.
        audio.Decided(shaper, closed);
        // The shaper appends to this list, so without clearing it the same segments would be
        // handed over again in the next round.
        closed.clear();
      }
      audio.End();
      ASSERT_TRUE(audio.Commit(&report, &error)) << error;
      ASSERT_TRUE(joined.Commit(&error)) << error;
      EXPECT_EQ(audio.Segments(), expected.size());
      ExpectFiles(directory, "joined.wav", input, frameBytes, expected,
                  std::vector<uint8_t>(static_cast<size_t>(gapFrames) * frameBytes, 0));
      // Held: the decisions' lag and a piece, plus what shaping can still
      // change (padding, short speech, short pauses), however long the input.
      const auto samples = [&](double seconds) { return std::llround(seconds * rate); };
      // For shaping of 0.05, 0.3 and 0.1 s at 1000 Hz, a lag of 600 and pieces of up to 100, the
      // bound is 600 + 100 + 450 + 1 = 1151 frames, against the 100000 of trial 0.
      EXPECT_LE(audio.PeakHeldFrames(), static_cast<int64_t>(lag + maxPiece) +
                                            samples(shaping.pad) + samples(shaping.minSpeech) +
                                            samples(shaping.minSilence) + 1);
    }
  }
}

// Loud bursts over quiet noise, in the file's own values; with `edges`
// the first burst starts the file and the last one ends it.
Wav Bursts(WavEncoding encoding, uint16_t channels, bool edges) {
  Wav wav;
  wav.encoding = encoding;
  wav.sampleRate = 16000;
  wav.channels = channels;
  const double full = FullScale(encoding);
  // Stretches of 3000 frames alternate. With edges there are exactly seven, loud at 0, 2, 4 and 6;
  // without, 1, 3 and 5 are loud and a quiet tail of 2000 frames ends the file.
  const size_t frames = edges ? 21000 : 20000;
  uint32_t noise = 99;
  for (size_t n = 0; n < frames; ++n) {
    const bool loud = (n / 3000) % 2 == (edges ? 0 : 1);
    for (uint16_t c = 0; c < channels; ++c) {
      // The unsigned product wraps by definition, so the noise is the same everywhere. Its top 24
      // bits become a hiss within 0.005 of full scale, which keeps the sum with the 0.7 sine from
      // clipping.
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
      // Each channel has its own multiple of the base frequency, so swapped or repeated channels
      // would not match.
      const double value = full * (hiss + (loud ? 0.7 * std::sin(0.04 * n * (c + 1)) : 0.0));
      wav.samples.push_back(vadhost::IsFloat(encoding) ? static_cast<float>(value)
                                                       : std::round(value));
    }
  }
  return wav;
}

TEST(SpeechAudio, RunWritesTheInputsOwnBytesAtTheSegmentBoundaries) {
  struct Case {
    const char* name;
    WavEncoding encoding;
    uint16_t channels;
    bool edges;
    const char* options;
    double gap = 0;
    bool piped = false;
    const char* detection = " --preset raw";
  };
  const Case cases[] = {
      {"pcm16 mono, raw decisions", WavEncoding::Pcm16, 1, false, ""},
      {"pcm24 stereo, segments at both ends of the file", WavEncoding::Pcm24, 2, true,
       " --pad 0.05 --min-silence 0.05"},
      {"float32, three channels, gap", WavEncoding::Float32, 3, false, " --min-speech 0.1", 0.25},
      {"pcm8 (silence is 128), gap", WavEncoding::Pcm8, 1, true, "", 0.01},
      {"float64 from a pipe", WavEncoding::Float64, 2, false, " --pad 0.02", 0, true},
      {"the side-chain, placed live on a pipe", WavEncoding::Pcm16, 1, false, "", 0.1, true, ""},
  };
  const fs::path directory = FreshDirectory("speech-audio-run");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, and split files left by a case with more segments would fail
    // the check for a surplus file.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
      fs::remove(entry.path());
    const Wav wav = Bursts(c.encoding, c.channels, c.edges);
    WriteBytes(directory / "in.wav", vadhost::EncodeWav(wav));
    const std::string arguments =
        std::string("run ") + (c.piped ? "-" : "in.wav") + c.detection +
        " --segments s.json --speech-audio speech.wav --split seg-{n}.wav --gap " +
        std::to_string(c.gap) + c.options;
    const ToolResult result =
        c.piped ? RunPiped(directory, "in.wav", arguments) : RunTool(directory, arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json list = nlohmann::json::parse(ReadText(directory / "s.json"));
    // The list gives seconds; rounding brings back the exact frame where truncation could land one
    // short. A boundary at 0.512 s is frame 8192 at 16 kHz.
    std::vector<Segment> segments;
    for (const auto& s : list["segments"])
      segments.push_back({std::llround(s["start"].get<double>() * wav.sampleRate),
                          std::llround(s["end"].get<double>() * wav.sampleRate)});
    // Stops here because front() and back() below are undefined on an empty list, and seg-1.wav
    // would not exist.
    ASSERT_FALSE(segments.empty());
    if (c.edges) {
      // Padding of 0.05 s would reach 800 frames past either end of the file, so the bounds must
      // be held to 0 and the true frame count.
      EXPECT_EQ(segments.front().start, 0);
      EXPECT_EQ(segments.back().end, static_cast<int64_t>(wav.Frames()));
    }
    // Every output is the input's format.
    for (const char* file : {"speech.wav", "seg-1.wav"}) {
      const Wav out = ReadWav(directory / file);
      EXPECT_EQ(out.encoding, wav.encoding);
      EXPECT_EQ(out.channels, wav.channels);
      EXPECT_EQ(out.sampleRate, wav.sampleRate);
    }
    const size_t frameBytes =
        static_cast<size_t>(wav.channels * vadhost::BytesPerSample(c.encoding));
    // Unsigned 8-bit samples rest at 128 and the other encodings at zero bytes. A gap of 0.25 s in
    // three-channel float32 is 4000 frames of 12 bytes, 48000 zero bytes.
    const std::vector<uint8_t> silence(
        static_cast<size_t>(std::llround(c.gap * wav.sampleRate)) * frameBytes,
        c.encoding == WavEncoding::Pcm8 ? 128 : 0);
    ExpectFiles(directory, "speech.wav", DataBytes(ReadBytes(directory / "in.wav")), frameBytes,
                segments, silence);
    // The text stops at "file" so that it matches both the singular and the plural.
    EXPECT_NE(result.out.find("split: " + std::to_string(segments.size()) + " file"),
              std::string::npos)
        << result.out;
  }
}

TEST(SpeechAudio, SplitNamesThatCouldOverwriteAFileAreRefused) {
  const fs::path directory = FreshDirectory("speech-audio-refused");
  WriteBytes(directory / "in-1.wav", vadhost::EncodeWav(Bursts(WavEncoding::Pcm16, 1, false)));
  const std::vector<uint8_t> before = ReadBytes(directory / "in-1.wav");
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--split in-{n}.wav", "--split in-{n}.wav: could overwrite the input in-1.wav"},
      {"--split seg.wav", "--split seg.wav: needs {n}, the segment's number, in the file name"},
      {"--split {n}/seg.wav", "needs {n}, the segment's number, in the file name"},
      {"--split -", "--split -: needs a file name pattern, not standard output"},
      {"--labels s-7.txt --split s-{n}.txt", "could overwrite --labels s-7.txt"},
      {"--gap 1", "--gap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolResult result = RunTool(directory, std::string("run in-1.wav ") + c.arguments);
    // Status 2 is a refusal of the arguments themselves; the linked file below passes that stage
    // and fails during the run with status 1.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_TRUE(ReadBytes(directory / "in-1.wav") == before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++files;
  EXPECT_EQ(files, 1u);  // the input alone
#ifndef _WIN32
  // Another name for the input, made where a segment goes: found as the
  // segment is made, and the input fails with nothing written.
  fs::create_hard_link(directory / "in-1.wav", directory / "seg-2.wav");
  // A hard link shares its content with the input, so writing segment 2 through it would change
  // in-1.wav. The scene has three bursts, so the raw decisions are expected to reach a second
  // segment.
  const ToolResult linked = RunTool(directory, "run in-1.wav --preset raw --split seg-{n}.wav");
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("seg-2.wav: is a file this run reads or writes"), std::string::npos)
      << linked.err;
  // Segment 1 comes before the clash, yet its file must not appear either: the split files of an
  // input are kept together or not at all.
  EXPECT_FALSE(fs::exists(directory / "seg-1.wav"));
  EXPECT_TRUE(ReadBytes(directory / "in-1.wav") == before);
#endif
}

}  // namespace
}  // namespace vadhost_test
