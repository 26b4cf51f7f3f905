// Deterministic test signals: a speech-like signal at 16-bit scale, the same
// kind of signal from integer arithmetic alone (for golden text that every
// build must reproduce), and adversarial samples of each pin type.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "effect/sample_format.h"
#include "host/random.h"

namespace vadtest {

using Random = vadhost::Random;

// Talk spurts of harmonic bursts with a moving envelope, pauses of low noise.
class SpeechLikeSignal {
 public:
  explicit SpeechLikeSignal(uint32_t seed) : random_(seed) {}
  // The next sample, in [-32767, 32767].
  double Next() {
    if (--left_ <= 0) {
      talking_ = !talking_;
      left_ = talking_ ? random_.Between(3000, 20000) : random_.Between(2000, 12000);
      pitch_ = 0.02 + 0.03 * random_.Unit();
      loudness_ = 2000 + 12000 * random_.Unit();
    }
    phase_ += pitch_;
    const double noise = (random_.Unit() - 0.5) * 60.0;
    if (!talking_) return noise;
    const double envelope = 0.5 + 0.5 * std::sin(phase_ * 0.013);
    const double voice =
        std::sin(phase_) + 0.5 * std::sin(2 * phase_) + 0.25 * std::sin(3 * phase_);
    const double value = loudness_ * envelope * voice / 1.75 + noise;
    return std::fmax(-32767.0, std::fmin(32767.0, value));
  }
  Random& random() { return random_; }

 private:
  Random random_;
  bool talking_ = true;
  int32_t left_ = 0;
  double phase_ = 0, pitch_ = 0.03, loudness_ = 8000;
};

// Spurts and pauses like SpeechLikeSignal, but in integers only: no library
// function whose last bit may differ between C libraries, so every build
// gets the same samples. A spurt is two triangle waves an octave apart under
// a rise-and-fall envelope; a pause is low noise.
class IntegerSpeechSignal {
 public:
  IntegerSpeechSignal(uint32_t seed, int32_t shortest, int32_t longest)
      : random_(seed), shortest_(shortest), longest_(longest) {}
  int16_t Next() {
    if (at_ == length_) {
      talking_ = !talking_;
      at_ = 0;
      length_ = random_.Between(shortest_, longest_);
      period_ = random_.Between(40, 160);
      loudness_ = random_.Between(1500, 14000);
    }
    const int32_t rise = std::min(at_, length_ - at_);  // the envelope, in samples
    const int32_t envelope = std::min(rise, 1024);
    ++at_;
    const int32_t noise = random_.Between(-40, 40);
    if (!talking_) return static_cast<int16_t>(noise);
    const int32_t voice = Triangle(at_, period_) + Triangle(at_, period_ / 2) / 2;  // ±1536
    const int64_t value = int64_t(loudness_) * envelope / 1024 * voice / 1536 + noise;
    return static_cast<int16_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, value)));
  }

 private:
  // From -1024 to 1024 and back over `period` samples.
  static int32_t Triangle(int32_t at, int32_t period) {
    const int32_t phase = at % period;
    const int32_t half = period / 2;
    return phase < half ? -1024 + 2048 * phase / half : 1024 - 2048 * (phase - half) / half;
  }
  Random random_;
  int32_t shortest_, longest_;
  bool talking_ = false;
  int32_t at_ = 0, length_ = 0, period_ = 100, loudness_ = 0;
};

// ---- Adversarial samples: the extremes of each pin type, mixed with random
// values over a wide range of magnitudes.

template <typename T>
T FromBits(uint64_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline const double QuietNaN = std::numeric_limits<double>::quiet_NaN();
inline const double SignallingNaN = FromBits<double>(0x7FF0000000000123ull);
inline const float SignallingNaNf = FromBits<float>(0x7F800123u);

// Doubles that no promise covers: every edge of the conversions out.
inline double AnyDelayed(Random& random) {
  static const double edges[] = {
      QuietNaN,      SignallingNaN, -QuietNaN, INFINITY,        -INFINITY,       0.0,
      -0.0,          4.9e-324,      -2.2e-308, 2147483648.0,    2147483647.9,    -2147483648.0,
      -2147483648.9, -2147483649.0, 3.0e9,     -3.0e9,          70000.7,         -40000.2,
      2.7,           -2.7,          1e300,     1.0 + 0x1.8p-24, 1.0 + 0x1.0p-24, 3.4e38 * 1.1,
      1e-45};
  if (random.Between(0, 2) == 0)
    return edges[random.Between(0, sizeof edges / sizeof edges[0] - 1)];
  return (random.Unit() - 0.5) * std::ldexp(1.0, random.Between(0, 40));
}

inline int16_t Int16Sample(Random& random) {
  switch (random.Between(0, 3)) {
    case 0: return -32768;
    case 1: return 32767;
    default: return static_cast<int16_t>(random.Next());
  }
}

inline int32_t Int32Sample(Random& random) {
  switch (random.Between(0, 5)) {
    case 0: return INT32_MIN;
    case 1: return INT32_MAX;
    default: return static_cast<int32_t>(random.Next());
  }
}

inline float FloatSample(Random& random) {
  static const float edges[] = {std::numeric_limits<float>::quiet_NaN(),
                                SignallingNaNf,
                                INFINITY,
                                -INFINITY,
                                FLT_TRUE_MIN,
                                -FLT_MIN / 3,
                                FLT_MAX,
                                -0.0f,
                                0.0f};
  if (random.Between(0, 4) == 0) return edges[random.Between(0, 8)];
  return static_cast<float>((random.Unit() - 0.5) * std::ldexp(1.0, random.Between(-20, 40)));
}

inline double DoubleSample(Random& random) {
  if (random.Between(0, 4) == 0) return AnyDelayed(random);
  return (random.Unit() - 0.5) * std::ldexp(1.0, random.Between(-20, 40));
}

// ---- Blocks of samples for the pins.

enum class Signal {
  Speech,                // speech-like, each type at the scale a host feeds it
  SpeechWithSpecials,    // and now and then NaN, infinities, a subnormal or an extreme
  SpeechWithSubnormals,  // and subnormals every few samples, so flushing or DAZ would show
  Extremes,              // each type's extremes among random values of any magnitude
};

// The samples of one block in the type of `format`.
inline void FillBlock(Signal signal, vad::SampleFormat format, uint8_t* at, int32_t count,
                      SpeechLikeSignal& speech) {
  Random& random = speech.random();
  if (format == vad::FormatNone) {  // bytes the module must not read
    std::memset(at, 0x7F, size_t(count));
    return;
  }
  const size_t size = vad::BytesPerSample(format);
  for (int32_t i = 0; i < count; ++i, at += size) {
    if (signal == Signal::Extremes) {
      switch (format) {
        case vad::FormatInt16: {
          const int16_t v = Int16Sample(random);
          std::memcpy(at, &v, 2);
          break;
        }
        case vad::FormatInt32: {
          const int32_t v = Int32Sample(random);
          std::memcpy(at, &v, 4);
          break;
        }
        case vad::FormatFloat: {
          const float v = FloatSample(random);
          std::memcpy(at, &v, 4);
          break;
        }
        default: {
          const double v = DoubleSample(random);
          std::memcpy(at, &v, 8);
          break;
        }
      }
      continue;
    }
    // 16-bit samples as they are; the others at the 32-bit integer scale, with
    // low bits or a fraction so that every bit of the energy counts.
    const double s = speech.Next();
    double value = s * 65536.0 + random.Unit();
    bool special = false;
    if (signal == Signal::SpeechWithSpecials && random.Between(0, 300) == 0) {
      const double choices[] = {QuietNaN, INFINITY, -INFINITY, 4.9e-324, -DBL_MAX,
                                3.0e9,    -3.0e9,   70000.7,   -40000.2};
      value = choices[random.Between(0, 8)];
      special = true;
    }
    if (signal == Signal::SpeechWithSubnormals && i % 7 == 0) {
      value = (i % 2 ? 1 : -1) * 4.9e-324 * (1 + i);
    }
    switch (format) {
      case vad::FormatInt16: {
        const int16_t v = static_cast<int16_t>(std::lround(s));
        std::memcpy(at, &v, 2);
        break;
      }
      case vad::FormatInt32: {
        const int32_t v = static_cast<int32_t>(std::lround(s)) * 65536 + random.Between(0, 65535);
        std::memcpy(at, &v, 4);
        break;
      }
      case vad::FormatFloat: {
        float v = special || signal == Signal::SpeechWithSubnormals
                      ? static_cast<float>(value)
                      : static_cast<float>(s * 65536.0);
        if (signal == Signal::SpeechWithSubnormals && i % 11 == 0) v = FLT_TRUE_MIN * float(i);
        std::memcpy(at, &v, 4);
        break;
      }
      default: std::memcpy(at, &value, 8); break;
    }
  }
}

}  // namespace vadtest
