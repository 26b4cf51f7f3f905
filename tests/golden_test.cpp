// The golden grid: what the real module, loaded and driven as the host does,
// decides for fixed signals over every pin format, several block lengths and
// ratios, written as text in tests/golden/grid.txt. Any change of behaviour at
// the boundary shows as a diff of that file; VAD_UPDATE_GOLDEN=1 rewrites it.
// The signals come from integer arithmetic and every number is printed
// exactly, so both builds must produce the same text byte for byte.
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "effect/sample_format.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

constexpr int Frames = 24;
constexpr int32_t Samples = Frames * 512;

// Shortest decimal that reads back as the same double; std::to_chars, unlike
// printf, gives the same digits with every C library.
std::string Exact(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

struct GoldenSignal {
  const char* name;
  std::vector<int16_t> samples;
};

// Spurts and pauses of a few thousand samples.
GoldenSignal Speech() {
  IntegerSpeechSignal signal(2024, 1500, 5000);
  std::vector<int16_t> samples(Samples);
  for (int16_t& s : samples) s = signal.Next();
  return {"speech", samples};
}

// A square wave whose amplitude steps from frame to frame through silence,
// the equality points of the 16-bit start (2047 and 2048), full scale and the
// 16-bit extreme, and back down to silence.
GoldenSignal Steps() {
  const int32_t amplitude[Frames] = {0,     0,     100,   1000, 2047, 2048, 2048, 4096,
                                     16384, 32767, 32768, 300,  300,  300,  0,    0,
                                     3000,  3000,  0,     0,    0,    8,    0,    0};
  std::vector<int16_t> samples(Samples);
  for (int32_t n = 0; n < Samples; ++n) {
    const int32_t a = amplitude[n / 512];
    samples[n] = static_cast<int16_t>(n % 2 ? std::min(a, 32767) : -a);
  }
  return {"steps", samples};
}

struct Format {
  const char* name;
  uint32_t word;
};
constexpr Format Formats[] = {{"int16", 9}, {"int32", 5}, {"float", 0x21}, {"double", 2}};
constexpr int32_t BlockLengths[] = {1, 160, 512, 1300};
constexpr double Ratios[] = {2.0, 4.0, 8.0};

// The signal in a pin's type, as vadhost feeds it: 16-bit values as they are,
// the others at the 32-bit integer scale, with low bits (int32) or a
// fraction (double) that make every bit of the energy count. All exact.
std::vector<uint8_t> InPinType(const std::vector<int16_t>& samples, vad::SampleFormat format) {
  const size_t size = vad::BytesPerSample(format);
  std::vector<uint8_t> bytes((samples.size() + 512) * size);  // and a frame of zeros
  Random low(77);
  for (size_t n = 0; n < samples.size(); ++n) {
    const int32_t scaled = samples[n] * 65536;
    uint8_t* at = &bytes[n * size];
    switch (format) {
      case vad::FormatInt16: std::memcpy(at, &samples[n], 2); break;
      case vad::FormatInt32: {
        const int32_t v = scaled + static_cast<int32_t>(low.Next() & 0xFFFF);
        std::memcpy(at, &v, 4);
        break;
      }
      case vad::FormatFloat: {
        const float v = static_cast<float>(scaled);
        std::memcpy(at, &v, 4);
        break;
      }
      default: {
        const double v = scaled + (low.Next() & 0xFF) / 256.0;
        std::memcpy(at, &v, 8);
        break;
      }
    }
  }
  return bytes;
}

// One run, from LoadEffect to UnLoadEffect, as three lines of text.
std::string Run(const GoldenSignal& signal, const Format& format, int32_t blockLength,
                double ratio) {
  const vad::SampleFormat type = vad::ClassifyFormat(format.word);
  const size_t size = vad::BytesPerSample(type);
  const std::vector<uint8_t> input = InPinType(signal.samples, type);
  RecordingHost host;
  host.blockLength = blockLength;
  host.sampleType = type == vad::FormatInt16 ? vad::SampleTypeInt16 : 0;
  VelmEffect* effect = host.Create(TheModule());
  Call(effect, vad::SlotSetParameter, {vad::ParamThreshold, Word(&ratio), 0});
  Call(effect, vad::SlotInit, {});

  // The input and one frame of zeros, so that the last frame's decision
  // leaves on "VAD" too.
  const int32_t total = Samples + 512;
  std::vector<uint8_t> output(input.size()), decision(input.size());
  std::string noise;
  uint64_t digest = 14695981039346656037ull;  // FNV-1a over both pins' bytes
  for (int32_t at = 0; at < total; at += blockLength) {
    const int32_t count = std::min(blockLength, total - at);
    Pins(format.word, count, &input[at * size], &output[at * size], &decision[at * size])
        .Process(effect);
    for (const std::vector<uint8_t>* pin : {&output, &decision}) {
      for (size_t i = at * size; i < (at + count) * size; ++i) {
        digest = (digest ^ (*pin)[i]) * 1099511628211ull;
      }
    }
    if ((at + count) / 512 > at / 512) {
      noise += " " + Exact(At<double>(effect, offsets::noiseLevel));
    }
  }
  Call(effect, vad::SlotRelease, {});
  host.Forget(effect);
  TheModule().unloadEffect(effect);

  // Frame k's decision leaves on "VAD" with frame k's samples, one frame late.
  std::string decisions;
  for (int k = 0; k < Frames; ++k) {
    const uint8_t* at = &decision[(k + 1) * 512 * size];
    const bool active = std::any_of(at, at + size, [](uint8_t byte) { return byte != 0; });
    decisions += active ? '1' : '0';
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  std::ostringstream text;
  text << signal.name << " " << format.name << " block " << blockLength << " ratio " << Exact(ratio)
       << " pins " << hex << "\n  vad   " << decisions << "\n  noise" << noise << "\n";
  return text.str();
}

std::string Grid() {
  std::string text =
      "# Golden grid: the module's behaviour at the boundary for fixed signals.\n"
      "# Rewritten by running the tests with VAD_UPDATE_GOLDEN=1; review the diff.\n"
      "#\n"
      "# One run per signal, pin format, host block length (also the answer to\n"
      "# Init's block length request) and ratio, over 24 frames and a frame of zeros:\n"
      "#   pins   FNV-1a of every byte on \"Output\" and \"VAD\"\n"
      "#   vad    the decision for each frame, as \"VAD\" carries it\n"
      "#   noise  noiseLevel after each call that completed a frame, the frame of\n"
      "#          zeros included (the frame energy itself is not visible outside\n"
      "#          the module; every frame that feeds the estimate moves this),\n"
      "#          as the shortest decimal that reads back exactly\n";
  for (const GoldenSignal& signal : {Speech(), Steps()}) {
    for (const Format& format : Formats) {
      for (int32_t blockLength : BlockLengths) {
        for (double ratio : Ratios) text += "\n" + Run(signal, format, blockLength, ratio);
      }
    }
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(GoldenGrid, MatchesTheTextFile) {
  const std::string path = std::string(VAD_GOLDEN_DIR) + "/grid.txt";
  const std::string now = Grid();
  if (const char* update = std::getenv("VAD_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << now;
  }
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << path << " (VAD_UPDATE_GOLDEN=1 writes it)";
  const std::string golden((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  if (golden == now) return;
  // Name the first lines that differ; the whole diff is one rewrite away.
  const std::vector<std::string> want = Lines(golden), got = Lines(now);
  int shown = 0;
  for (size_t i = 0; i < std::max(want.size(), got.size()) && shown < 6; ++i) {
    const std::string a = i < want.size() ? want[i] : "(end of file)";
    const std::string b = i < got.size() ? got[i] : "(end of output)";
    if (a == b) continue;
    ADD_FAILURE() << path << ":" << i + 1 << "\n  golden: " << a << "\n  now:    " << b;
    ++shown;
  }
  ADD_FAILURE() << "the module's behaviour differs from " << path
                << "; VAD_UPDATE_GOLDEN=1 rewrites it, then review the diff";
}

}  // namespace
}  // namespace vadtest
