// The pipeline's fast forms against their plain forms, bit for bit: every
// encoding and channel choice through DecodeMono, every pin type through
// StorePins and LoadPins, the voice band's filter, and RunEnd, on random
// data salted with the values where a fast form could slip (NaNs of every
// kind, infinities, -0.0, ties, the clamping edges, the float range's end,
// odd lengths).
#include "tools/vadhost/core/block_forms.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tools/vadhost/core/host_options.h"
#include "tools/vadhost/core/voice_band.h"

namespace vadhost_test {
namespace {

using vadhost::PinType;
using vadhost::WavEncoding;

double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// Equal as bit patterns, so that NaN payloads and -0.0 count.
::testing::AssertionResult SameBits(const std::vector<double>& fast,
                                    const std::vector<double>& plain) {
  if (fast.size() != plain.size()) return ::testing::AssertionFailure() << "lengths differ";
  for (size_t i = 0; i < fast.size(); ++i) {
    if (std::memcmp(&fast[i], &plain[i], 8) != 0) {
      return ::testing::AssertionFailure()
             << "at " << i << ": fast " << fast[i] << ", plain " << plain[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Doubles a file or the pipeline can hold, the awkward ones among them.
const double Awkward[] = {0.0,
                          -0.0,
                          HUGE_VAL,
                          -HUGE_VAL,
                          std::nan(""),
                          -std::nan(""),
                          FromBits(0x7FF0000000000001),  // signalling
                          FromBits(0xFFF4000000000123),  // signalling, negative, with a payload
                          FromBits(0x7FF8000000000456),  // quiet with a payload
                          FromBits(1),                   // the smallest subnormal
                          DBL_MAX,
                          FLT_MAX,
                          std::nextafter(static_cast<double>(FLT_MAX), HUGE_VAL),
                          -std::nextafter(static_cast<double>(FLT_MAX), HUGE_VAL),
                          2.5,
                          -2.5,
                          3.5,
                          0.5,
                          -0.5,
                          2147483647.0,
                          2147483646.5,
                          2147483647.5,
                          -2147483648.0,
                          -2147483648.5,
                          32767.5 * 65536,
                          -32768.5 * 65536,
                          32766.5 * 65536,
                          1.0 / 65536 / 2};

// Random doubles over the whole pipeline's range, every eighth an awkward one.
std::vector<double> Samples(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-3e9, 3e9);
  std::vector<double> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = random() % 8 == 0 ? Awkward[random() % std::size(Awkward)]
                 : random() % 2    ? level(random)
                                   : std::round(level(random) / 65536);
  }
  return samples;
}

// Random bytes, with some samples set to a float encoding's awkward values.
std::vector<uint8_t> FileBytes(WavEncoding encoding, size_t samples, uint32_t seed) {
  std::mt19937 random(seed);
  const size_t width = static_cast<size_t>(vadhost::BytesPerSample(encoding));
  std::vector<uint8_t> bytes(samples * width);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  for (size_t i = 0; i < samples; ++i) {
    if (random() % 4 != 0) continue;
    const double value = Awkward[random() % std::size(Awkward)];
    if (encoding == WavEncoding::Float64) {
      std::memcpy(&bytes[i * width], &value, 8);
    } else if (encoding == WavEncoding::Float32) {
      const float narrow = static_cast<float>(value);
      std::memcpy(&bytes[i * width], &narrow, 4);
    } else {
      // The extremes of the integer range: all bits set below a clear or set top.
      std::memset(&bytes[i * width], random() % 2 ? 0xFF : 0x00, width);
      bytes[i * width + width - 1] ^= 0x80;
    }
  }
  return bytes;
}

TEST(BlockForms, DecodeMonoIsDecodeThenDownmixForEveryEncodingAndChannelChoice) {
  // With every set of vectors this machine has, and none (the plain form);
  // lengths around what the vectors take at once (4 to 8 frames, 16 bytes
  // read for 12 of 24-bit samples, then the narrower vectors for the rest).
  const WavEncoding encodings[] = {WavEncoding::Pcm8,  WavEncoding::Pcm16,   WavEncoding::Pcm24,
                                   WavEncoding::Pcm32, WavEncoding::Float32, WavEncoding::Float64};
  std::vector<vadhost::Vectors> vectorSets = {vadhost::Vectors::None, vadhost::Vectors::Sse2};
  for (const vadhost::Vectors more : {vadhost::Vectors::Ssse3, vadhost::Vectors::Avx2})
    if (vadhost::BestVectors() >= more) vectorSets.push_back(more);
  for (const vadhost::Vectors vectors : vectorSets) {
    for (const WavEncoding encoding : encodings) {
      for (const uint16_t channels : {1, 2, 3, 6}) {
        for (const int channel : {0, 1, 2, static_cast<int>(channels)}) {
          if (channel > channels) continue;
          for (const size_t frames : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 4096}) {
            SCOPED_TRACE(std::string(vadhost::EncodingName(encoding)) + ", " +
                         std::to_string(channels) + " channels, channel " +
                         std::to_string(channel) + ", " + std::to_string(frames) +
                         " frames, vectors " + std::to_string(static_cast<int>(vectors)));
            const vadhost::WavFormat format{encoding, false, 48000, channels};
            // Exactly the frames' bytes, so that a read past them is caught
            // by the sanitizers.
            const std::vector<uint8_t> bytes =
                FileBytes(encoding, frames * channels, static_cast<uint32_t>(frames + channels));
            std::vector<double> interleaved(frames * channels), plain, fast(frames);
            vadhost::DecodeSamples(encoding, bytes.data(), interleaved.size(), interleaved.data());
            vadhost::Downmix(format, channel, interleaved, &plain);
            vadhost::DecodeMono(format, channel, bytes.data(), frames, fast.data(), vectors);
            EXPECT_TRUE(SameBits(fast, plain));
          }
        }
      }
    }
  }
}

TEST(BlockForms, StorePinsAndLoadPinsAreThePerSampleConversionsForEveryPinType) {
  const PinType types[] = {PinType::Int16, PinType::Int32, PinType::Float, PinType::Double};
  for (const PinType type : types) {
    const size_t width = static_cast<size_t>(vadhost::PinBytes(type));
    for (const bool unscaled : {false, true}) {
      for (const size_t count : {0, 1, 2, 3, 5, 512, 1001}) {
        SCOPED_TRACE(std::string(vadhost::PinTypeName(type)) + (unscaled ? " unscaled, " : ", ") +
                     std::to_string(count) + " samples");
        const std::vector<double> samples = Samples(count, static_cast<uint32_t>(count));
        std::vector<double> plainValues(count), fastValues(count);
        std::vector<uint8_t> plainPins(count * width), fastPins(count * width);
        for (size_t i = 0; i < count; ++i) {
          plainValues[i] = vadhost::IntegerToPin(samples[i], type, unscaled);
          vadhost::StorePinValue(type, plainValues[i], &plainPins[i * width]);
        }
        vadhost::StorePins(type, unscaled, samples.data(), count, fastValues.data(),
                           fastPins.data());
        EXPECT_TRUE(SameBits(fastValues, plainValues));
        EXPECT_EQ(fastPins, plainPins);

        // Every bit pattern a pin can hold comes back as LoadPinValue says.
        const bool wide = type == PinType::Double;
        std::vector<uint8_t> pins =
            FileBytes(wide ? WavEncoding::Float64 : WavEncoding::Float32,
                      (count * width + 3) / (wide ? 8 : 4), static_cast<uint32_t>(count));
        pins.resize(count * width);
        std::vector<double> plainLoaded(count), fastLoaded(count);
        for (size_t i = 0; i < count; ++i)
          plainLoaded[i] = vadhost::LoadPinValue(type, &pins[i * width]);
        vadhost::LoadPins(type, pins.data(), count, fastLoaded.data());
        EXPECT_TRUE(SameBits(fastLoaded, plainLoaded));
      }
    }
  }
}

TEST(BlockForms, TheVoiceBandSideBySideIsSectionAfterSection) {
  // One to four sections (an edge left out at 0 Hz or beyond Nyquist), in
  // pieces of every length around the number of sections, in place too.
  struct Band {
    double low, high;
    int order;
    uint32_t rate;
  };
  const Band bands[] = {{200, 4000, 4, 48000}, {200, 4000, 2, 16000}, {0, 4000, 4, 44100},
                        {300, 0, 2, 8000},     {150, 5000, 4, 8000},  {250, 3000, 4, 8000}};
  for (const Band& band : bands) {
    SCOPED_TRACE(std::to_string(band.low) + "-" + std::to_string(band.high) + " Hz, order " +
                 std::to_string(band.order) + ", " + std::to_string(band.rate) + " Hz");
    vadhost::VoiceBand fast(band.low, band.high, band.order, band.rate);
    vadhost::VoiceBand plain(band.low, band.high, band.order, band.rate);
    for (const size_t count : {0, 1, 2, 3, 4, 5, 512, 1, 4096, 3}) {
      std::vector<double> samples = Samples(count, static_cast<uint32_t>(count));
      for (double& sample : samples)
        if (!std::isfinite(sample)) sample = -0.0;  // the side-chain feeds no NaN or infinity
      std::vector<double> expected(count), got = samples;
      plain.ProcessPlain(samples.data(), expected.data(), count);
      fast.Process(got.data(), got.data(), count);
      EXPECT_TRUE(SameBits(got, expected)) << count << " samples";
    }
  }
}

TEST(BlockForms, TheVoiceBandInLanesIsSectionAfterSection) {
  // Long stretches cut in two or four parts side by side (four where the
  // machine has AVX), whose states meet the exact one soon (noise, most
  // often within the head), late (digital silence after a short loud start
  // until the sound returns, a lane's worth after the last lane's head) or
  // never before the end (silence after sound, where the exact state
  // decays through subnormals while the other lanes' stay 0; at some bands
  // a steady tone at the band's low edge), in every lane; at lengths
  // around the parts' edges (the rounding of the parts), and one too short
  // to cut, which goes the usual way. The samples after the stretch show
  // that the state it leaves is the exact one too.
  constexpr size_t head = vadhost::VoiceBand::LongHead;
  struct Band {
    double low, high;
    int order;
    uint32_t rate;
  };
  const Band bands[] = {
      {200, 4000, 4, 48000}, {200, 4000, 2, 16000}, {0, 4000, 4, 44100}, {300, 0, 2, 8000}};
  enum Input { Awkward, Noise, SoundReturns, SilenceAfterSound, Tone };
  const char* const names[] = {"awkward values", "noise", "sound returning late",
                               "silence after sound", "a tone"};
  struct Case {
    size_t count;
    Input input;
  };
  const Case cases[] = {{4 * head - 1, Noise},
                        {4 * head, Noise},
                        {4 * head + 1, Noise},
                        {4 * head + 2, Noise},
                        {4 * head + 3, Noise},
                        {8 * head + 3, Noise},
                        {5 * head + 1, Awkward},
                        {6 * head + 2, SoundReturns},
                        {4 * head + 1, SilenceAfterSound},
                        {8 * head + 1, SilenceAfterSound},
                        {5 * head, Tone}};
  std::vector<int> lanes = {2};
  if (vadhost::VoiceBand::LongLanes() == 4) lanes.push_back(4);
  for (const int lane : lanes) {
    for (const Band& band : bands) {
      SCOPED_TRACE(std::to_string(lane) + " lanes, " + std::to_string(band.low) + "-" +
                   std::to_string(band.high) + " Hz, order " + std::to_string(band.order) + ", " +
                   std::to_string(band.rate) + " Hz");
      for (const Case& test : cases) {
        const size_t count = test.count;
        std::vector<double> samples = Samples(count, static_cast<uint32_t>(count));
        std::mt19937 random(static_cast<uint32_t>(count));
        std::uniform_real_distribution<double> level(-0x1p31, 0x1p31);
        // Both from the state a little noise leaves (an awkward value's
        // infinity would stay in the state for the cases after it).
        vadhost::VoiceBand fast(band.low, band.high, band.order, band.rate);
        vadhost::VoiceBand plain(band.low, band.high, band.order, band.rate);
        std::vector<double> before(1000), ignored(before.size());
        for (double& sample : before) sample = level(random);
        plain.ProcessPlain(before.data(), ignored.data(), before.size());
        fast.ProcessPlain(before.data(), ignored.data(), before.size());
        for (size_t i = 0; i < count; ++i) {
          const double noise = level(random);
          if (test.input == Awkward && !std::isfinite(samples[i])) samples[i] = 0;
          if (test.input == Noise) samples[i] = noise;
          if (test.input == SoundReturns)
            samples[i] = i < head / 2 || i >= count / 16 * 15 ? noise : 0;
          if (test.input == SilenceAfterSound) samples[i] = i < head / 2 ? noise : 0;
          if (test.input == Tone)
            samples[i] = std::ldexp(
                std::sin(2 * std::acos(-1.0) * band.low * static_cast<double>(i) / band.rate), 30);
        }
        std::vector<double> expected(count + before.size()), got(expected.size());
        plain.ProcessPlain(samples.data(), expected.data(), count);
        fast.ProcessLong(samples.data(), got.data(), count, lane);
        plain.ProcessPlain(before.data(), &expected[count], before.size());
        fast.Process(before.data(), &got[count], before.size());
        EXPECT_TRUE(SameBits(got, expected)) << count << " samples of " << names[test.input];
      }
    }
  }
}

TEST(BlockForms, RunEndStopsAtTheFirstValueOfTheOtherKind) {
  // Runs of every length around the vector width, of values that are zero
  // (0.0, -0.0) and that are not (1, NaN, a subnormal).
  const double zeros[] = {0.0, -0.0};
  const double nonZeros[] = {1.0, std::nan(""), FromBits(1), -3.0};
  std::mt19937 random(7);
  std::vector<double> values;
  for (int run = 0; run < 200; ++run) {
    const size_t length = random() % 11;
    for (size_t i = 0; i < length; ++i)
      values.push_back(run % 2 ? nonZeros[random() % 4] : zeros[random() % 2]);
  }
  for (size_t from = 0; from <= values.size(); ++from) {
    for (const bool nonZero : {false, true}) {
      for (const size_t end : {values.size(), std::min(values.size(), from + 3)}) {
        size_t plain = from;
        while (plain < end && (values[plain] != 0) == nonZero) ++plain;
        EXPECT_EQ(vadhost::RunEnd(values.data(), from, end, nonZero), plain)
            << "from " << from << " to " << end << (nonZero ? ", nonzero" : ", zero");
      }
    }
  }
}

}  // namespace
}  // namespace vadhost_test
