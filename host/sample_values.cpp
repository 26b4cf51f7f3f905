/*
 * Produces raw sample bytes for four numeric types and for format words that match none, and
 * recognises samples left untouched. RandomSamples draws a mode, a seed and a scale from its
 * Choices, then fills a block, with StoreSample encoding single values. Poison marks a buffer
 * before use, and IsPoison later tells whether a sample still holds the mark. Samples are copied
 * with memcpy, so buffers need no alignment, and special values and marks stay bit patterns, so
 * NaN payloads survive.
 */
#include "host/sample_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

#include "host/random.h"
#include "host/stream_model.h"

namespace vadhost {

using vad::SampleFormat;

namespace {

// Both NaN patterns have the quiet bit clear. Arithmetic that passed one on would set that bit, so
// its result would no longer match.
constexpr uint64_t PoisonDouble = 0x7FF4A5A5A5A5A5A5ull;
constexpr uint32_t PoisonFloat = 0x7FA5A5A5u;
constexpr uint16_t PoisonInt16 = 0x7A5B;
constexpr uint32_t PoisonInt32 = 0x7A5B3C4Du;

const uint32_t
    SpecialFloats[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000,
                       0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FA5A5A5, 0x00000001, 0x80000001,
                       0x00800000, 0x8077C7CE,  // FLT_MIN, and a negative subnormal
                       0x7F7FFFFF, 0xFF7FFFFF, 0x45000000, 0x44FFE000, 0x4F000000, 0x4B800000};
const int32_t SpecialInt32s[] = {0,      1,    -1,   INT32_MAX, INT32_MIN, 65536,
                                 -65536, 2048, 2047, 134217728, 67108860,  -67108860};
const int16_t SpecialInt16s[] = {0, 1, -1, 32767, -32768, 2048, 2047, -2048, 1024, 16384};

}  // namespace

const uint32_t FormatWords[30] = {
    2, 0x41, 0x43, 0x102, 9,    0x12, 0x19, 0x89, 5, 0x15, 0x85, 0x21, 0xA1, 0x31,  3,
    6, 0x0F, 0x0D, 0x61,  0x2D, 0x69, 0,    1,    4, 0x10, 0x11, 0x40, 0x80, 0x100, 0xFFFFFFFD};

// Bits is not constexpr, so this table may be filled only at program start; static initialisers in
// other source files must not rely on it.
const uint64_t SpecialDoubles[41] = {
    Bits(0.0),
    Bits(-0.0),
    Bits(1.0),
    Bits(-1.0),
    Bits(2.7),
    Bits(-2.7),
    Bits(4.0),
    Bits(7.5),
    Bits(100.0),
    Bits(250.0),
    Bits(0.5),
    Bits(2048.0),
    Bits(2047.0),
    Bits(70000.0),
    Bits(70000.7),
    Bits(-40000.0),
    Bits(-40000.2),
    Bits(3.0e9),
    Bits(-3.0e9),
    Bits(2147483648.0),
    Bits(-2147483649.0),
    Bits(2147483647.5),
    Bits(1e154),
    Bits(1e300),
    Bits(1e-160),
    Bits(1e-310),
    Bits(-2.2e-308),
    Bits(DBL_MIN),
    Bits(DBL_MAX),
    Bits(-DBL_MAX),
    Bits(512.0 / 8388608.0),
    Bits(1.0 / 64.0),
    0x0000000000000001ull,  // the smallest subnormal, and its negative
    0x8000000000000001ull,
    0x7FF0000000000000ull,  // infinities
    0xFFF0000000000000ull,
    0x7FF8000000000000ull,  // quiet NaNs (the positive one gets a payload of its own)
    0xFFF8000000000000ull,
    0x7FF0000000000001ull,  // signalling NaN
    0x7FF8DEADBEEF0001ull,  // quiet NaN with a payload
    0xFFF4000000C0FFEEull,  // negative signalling NaN with a payload
};

int SampleSize(SampleFormat format) {
  return format == vad::FormatNone ? 8 : vad::BytesPerSample(format);
}

// Every value of the four types fits a double exactly. FormatNone gives 0 without reading the
// sample.
double PinNumber(SampleFormat format, const uint8_t* sample) {
  switch (format) {
    case vad::FormatDouble: {
      double d;
      std::memcpy(&d, sample, 8);
      return d;
    }
    case vad::FormatFloat: {
      float f;
      std::memcpy(&f, sample, 4);
      return f;
    }
    case vad::FormatInt16: {
      int16_t v;
      std::memcpy(&v, sample, 2);
      return v;
    }
    case vad::FormatInt32: {
      int32_t v;
      std::memcpy(&v, sample, 4);
      return v;
    }
    case vad::FormatNone: break;
  }
  return 0;
}

void StoreSample(SampleFormat format, uint8_t* at, bool special, uint32_t pick, double value,
                 uint32_t payload) {
  switch (format) {
    case vad::FormatDouble: {
      // The modulo lets `pick` be any 32-bit number.
      uint64_t bits = special ? SpecialDoubles[pick % std::size(SpecialDoubles)] : Bits(value);
      // Only the plain positive quiet NaN takes the payload, in its low 20 bits: 0x12345678 gives
      // 0x7FF8000000045678. The quiet bit is untouched, so it stays a quiet NaN.
      if (special && bits == 0x7FF8000000000000ull) bits |= payload & 0xFFFFF;
      std::memcpy(at, &bits, 8);
      break;
    }
    case vad::FormatFloat: {
      // Bits puts the float's four bytes at the low end of a zeroed word on little-endian x86, so
      // narrowing to 32 bits keeps the whole pattern.
      const uint32_t bits = special ? SpecialFloats[pick % std::size(SpecialFloats)]
                                    : static_cast<uint32_t>(Bits(static_cast<float>(value)));
      std::memcpy(at, &bits, 4);
      break;
    }
    case vad::FormatInt32: {
      // Clamped before the cast, because converting an out-of-range double to an integer is
      // undefined. Fractions are cut toward zero, and a NaN becomes the upper limit, since fmin
      // returns its other argument.
      const int32_t v =
          special ? SpecialInt32s[pick % std::size(SpecialInt32s)]
                  : static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(value, 2147483647.0)));
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatInt16: {
      // Same clamp at 16 bits: 40000 is stored as 32767 and -40000.2 as -32768.
      const int16_t v = special
                            ? SpecialInt16s[pick % std::size(SpecialInt16s)]
                            : static_cast<int16_t>(std::fmax(-32768.0, std::fmin(value, 32767.0)));
      std::memcpy(at, &v, 2);
      break;
    }
    case vad::FormatNone: break;
  }
}

// Compares bytes, not numbers: a NaN never equals itself, and loading a signalling one could
// change it. FormatNone has no per-sample pattern here and gives false.
bool IsPoison(SampleFormat format, const uint8_t* sample) {
  switch (format) {
    case vad::FormatDouble: return std::memcmp(sample, &PoisonDouble, 8) == 0;
    case vad::FormatFloat: return std::memcmp(sample, &PoisonFloat, 4) == 0;
    case vad::FormatInt16: return std::memcmp(sample, &PoisonInt16, 2) == 0;
    case vad::FormatInt32: return std::memcmp(sample, &PoisonInt32, 4) == 0;
    case vad::FormatNone: break;
  }
  return false;
}

void Poison(SampleFormat format, uint8_t* data, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    switch (format) {
      case vad::FormatDouble: std::memcpy(data + 8 * i, &PoisonDouble, 8); break;
      case vad::FormatFloat: std::memcpy(data + 4 * i, &PoisonFloat, 4); break;
      case vad::FormatInt16: std::memcpy(data + 2 * i, &PoisonInt16, 2); break;
      case vad::FormatInt32: std::memcpy(data + 4 * i, &PoisonInt32, 4); break;
      // Fills the whole block on the first pass and returns. A count of zero or less never enters
      // the loop, so nothing is written.
      case vad::FormatNone: std::memset(data, 0x5A, 8 * static_cast<size_t>(count)); return;
    }
  }
}

std::vector<uint8_t> RandomSamples(Choices& choices, uint32_t formatWord, int32_t count,
                                   bool subnormals) {
  const SampleFormat format = StreamModel::FormatOf(formatWord);
  const int size = SampleSize(format);
  std::vector<uint8_t> samples(count > 0 ? static_cast<size_t>(count) * size : 0);
  if (count <= 0) return samples;
  uint8_t* const data = samples.data();
  // Returns before anything is drawn from `choices`, so an unmatched word uses none of them.
  if (format == vad::FormatNone) return std::memset(data, 0x7F, samples.size()), samples;
  static const double scales[] = {1.0,     30.0,    300.0,        6000.0, 32767.0, 2048.0,
                                  65536.0, 32768.0, 2147483647.0, 1e-300, 1e300,   4.0};
  // Modes 5 to 7 have no case of their own and end up as plain noise. Asking for subnormals skips
  // this draw.
  const uint32_t mode = subnormals ? 8 : choices.Below(8);
  // Seed and scale are drawn in every mode, even those that ignore them. Reordering these draws
  // would change which block a given series of choices yields.
  Random random(choices.Word());
  const double scale = choices.Pick(scales);
  switch (mode) {
    case 0: break;  // zeros
    case 1:         // one special value throughout
      StoreSample(format, data, true, choices.Word(), 0, random.Next());
      // Copies the first sample's bytes, so a NaN payload is the same throughout.
      for (int32_t i = 1; i < count; ++i) std::memcpy(data + i * size, data, size);
      break;
    case 2: {  // noise with special values sprinkled in
      // A value of 1 makes every sample special; larger ones make about one in `every` special.
      const uint32_t every = 1 + choices.Below(64);
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t draw = random.Next();
        StoreSample(format, data + i * size, draw % every == 0, random.Next(),
                    random.Signed() * scale, draw);
      }
      break;
    }
    case 3: {  // the choices' own bytes, repeated to fill the block
      // Takes at most 64 words from the choices. A block of 6 bytes uses one whole word and two
      // bytes of a second; in a longer block, byte 256 repeats byte 0.
      const size_t taken = std::min<size_t>(samples.size(), 256);
      for (size_t i = 0; i < taken; i += 4) {
        const uint32_t word = choices.Word();
        std::memcpy(data + i, &word, std::min<size_t>(4, taken - i));
      }
      for (size_t i = taken; i < samples.size(); ++i) data[i] = data[i % taken];
      break;
    }
    case 4:  // random bits: every NaN payload, subnormal and extreme
      for (size_t i = 0; i < samples.size(); ++i)
        data[i] = static_cast<uint8_t>(random.Next() >> 13);
      break;
    case 8:  // subnormals only (integers: noise)
      for (int32_t i = 0; i < count; ++i) {
        double value = random.Signed() * scale;
        // Scaling a fraction by the smallest normal exponent lands below the normal range: 0.5
        // gives 2^-1023 here and 2^-127 for float. Integers have no subnormals and keep the scaled
        // noise.
        if (format == vad::FormatDouble) value = std::ldexp(random.Signed(), -1022);
        if (format == vad::FormatFloat) value = std::ldexp(random.Signed(), -126);
        StoreSample(format, data + i * size, false, 0, value, 0);
      }
      break;
    default:  // noise
      // Scales such as 1e300 far exceed the integer types; StoreSample then saturates, so those
      // blocks sit mostly at the two limits.
      for (int32_t i = 0; i < count; ++i)
        StoreSample(format, data + i * size, false, 0, random.Signed() * scale, 0);
      break;
  }
  return samples;
}

}  // namespace vadhost
