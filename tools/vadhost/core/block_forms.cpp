#include "tools/vadhost/core/block_forms.h"

#include <emmintrin.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vadhost {
namespace {

constexpr double Two16 = 65536.0;
constexpr double Two31 = 2147483648.0;

// --- DecodeMono ---------------------------------------------------------

constexpr size_t WidthOf(WavEncoding encoding) {
  return encoding == WavEncoding::Pcm8      ? 1
         : encoding == WavEncoding::Pcm16   ? 2
         : encoding == WavEncoding::Pcm24   ? 3
         : encoding == WavEncoding::Float64 ? 8
                                            : 4;
}

// One 8-, 16- or 24-bit sample as the integer it is. `wide`: the 4 bytes
// from p may be read (one 24-bit load instead of three; the byte past the
// sample is shifted out). Little-endian, as every build of this host.
template <WavEncoding E, bool Wide>
int32_t Integer(const uint8_t* p) {
  if constexpr (E == WavEncoding::Pcm8) {
    return static_cast<int32_t>(p[0]) - 128;
  } else if constexpr (E == WavEncoding::Pcm16) {
    int16_t value;
    std::memcpy(&value, p, 2);
    return value;
  } else if constexpr (Wide) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return static_cast<int32_t>(word << 8) >> 8;
  } else {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 24) >>
           8;
  }
}

// 8-, 16- and 24-bit PCM, one channel taken or two averaged. Every step of
// the plain form is exact on these integers (sums of two are below 2^25,
// halving and the power-of-two scale lose nothing), so the integer sum,
// converted once, is the same double.
template <WavEncoding E, bool Wide>
void IntegerFrames(const uint8_t* bytes, size_t frameBytes, int pick, bool mean, double scale,
                   size_t from, size_t to, double* mono) {
  constexpr size_t Width = WidthOf(E);
  const uint8_t* frame = bytes + from * frameBytes;
  if (mean) {
    const double half = scale / 2;
    for (size_t n = from; n < to; ++n, frame += frameBytes)
      mono[n] = (Integer<E, Wide>(frame) + Integer<E, Wide>(frame + Width)) * half;
  } else {
    const uint8_t* sample = frame + static_cast<size_t>(pick) * Width;
    for (size_t n = from; n < to; ++n, sample += frameBytes)
      mono[n] = Integer<E, Wide>(sample) * scale;
  }
}

template <WavEncoding E>
void DecodeIntegers(const uint8_t* bytes, size_t frameBytes, int pick, bool mean, double scale,
                    size_t frames, double* mono, Vectors vectors) {
  const int channels = static_cast<int>(frameBytes / WidthOf(E));
  const size_t from = DecodeLanes(E, channels, pick, mean, scale, bytes, frames, mono, vectors);
  // The last frame's last sample has no byte after it.
  const size_t wide = E == WavEncoding::Pcm24 && frames > from ? frames - 1 : from;
  IntegerFrames<E, true>(bytes, frameBytes, pick, mean, scale, from, wide, mono);
  IntegerFrames<E, false>(bytes, frameBytes, pick, mean, scale, wide, frames, mono);
}

// 32-bit PCM and floats: the plain form's operations on doubles, in its
// order, without its switch per sample or its interleaved copy.
template <WavEncoding E>
void Value(const uint8_t* p, double* value) {  // through a pointer, as Decode
  if constexpr (E == WavEncoding::Pcm32) {
    int32_t raw;
    std::memcpy(&raw, p, 4);
    *value = raw;
  } else if constexpr (E == WavEncoding::Float32) {
    float raw;
    std::memcpy(&raw, p, 4);
    *value = raw;
  } else {
    std::memcpy(value, p, 8);
  }
}

template <WavEncoding E>
void DecodeDoubles(const uint8_t* bytes, int channels, int pick, double scale, size_t frames,
                   double* mono) {
  constexpr size_t Width = WidthOf(E);
  const size_t frameBytes = Width * static_cast<size_t>(channels);
  for (size_t n = 0; n < frames; ++n) {
    const uint8_t* frame = bytes + n * frameBytes;
    double value;
    if (pick >= 0) {
      Value<E>(frame + static_cast<size_t>(pick) * Width, &value);
    } else {
      double sum = 0;
      for (int c = 0; c < channels; ++c) {
        double sample;
        Value<E>(frame + static_cast<size_t>(c) * Width, &sample);
        sum += sample;
      }
      value = sum / channels;
    }
    mono[n] = value * scale;
  }
}

// --- StorePins and LoadPins --------------------------------------------

// What the plain forms' doubles go through on i386, where a function
// returns them on the x87 stack: a signalling NaN comes back quiet, every
// other value unchanged.
__m128d Quieted(__m128d value) {
  const __m128d quiet = _mm_castsi128_pd(_mm_set_epi32(0x00080000, 0, 0x00080000, 0));
  return _mm_or_pd(value, _mm_and_pd(_mm_cmpunord_pd(value, value), quiet));
}

// Two values at a time, as RoundClamped does them: NaN to +0, clamped to
// [low, high], rounded to nearest (cvtpd2dq rounds in the MXCSR's mode, to
// nearest in vadhost, as NearestInteger's addition does).
__m128i RoundPair(__m128d value, __m128d low, __m128d high) {
  value = _mm_and_pd(value, _mm_cmpord_pd(value, value));
  return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(value, low), high));
}

size_t StoreInt32(const double* samples, size_t count, double* values, uint8_t* pins) {
  const __m128d low = _mm_set1_pd(INT32_MIN), high = _mm_set1_pd(INT32_MAX);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128i pair = RoundPair(_mm_loadu_pd(samples + i), low, high);
    _mm_storeu_pd(values + i, _mm_cvtepi32_pd(pair));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pins + 4 * i), pair);
  }
  return i;
}

size_t StoreInt16(const double* samples, size_t count, double* values, uint8_t* pins) {
  const __m128d low = _mm_set1_pd(-32768.0), high = _mm_set1_pd(32767.0);
  // Multiplying by 2^-16 rounds the same real value as dividing by 2^16.
  const __m128d scale = _mm_set1_pd(1 / Two16);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i first = RoundPair(_mm_mul_pd(_mm_loadu_pd(samples + i), scale), low, high);
    const __m128i second = RoundPair(_mm_mul_pd(_mm_loadu_pd(samples + i + 2), scale), low, high);
    _mm_storeu_pd(values + i, _mm_cvtepi32_pd(first));
    _mm_storeu_pd(values + i + 2, _mm_cvtepi32_pd(second));
    // Both are within the 16-bit range, so the saturating pack is exact.
    const __m128i both = _mm_unpacklo_epi64(first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pins + 2 * i), _mm_packs_epi32(both, both));
  }
  return i;
}

size_t StoreFloat(bool unscaled, const double* samples, size_t count, double* values,
                  uint8_t* pins) {
  const __m128d scale = _mm_set1_pd(unscaled ? 1 / Two31 : 1.0);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const __m128d largest = _mm_set1_pd(FLT_MAX), infinity = _mm_set1_pd(HUGE_VAL);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    __m128d wide = _mm_mul_pd(_mm_loadu_pd(samples + i), scale);
    // Finite values beyond the float range become infinities of their sign,
    // as IntegerToPin says (rounding alone would keep some at FLT_MAX).
    const __m128d size = _mm_and_pd(wide, magnitude);
    const __m128d beyond = _mm_and_pd(_mm_cmpgt_pd(size, largest), _mm_cmplt_pd(size, infinity));
    wide = _mm_or_pd(_mm_andnot_pd(beyond, wide),
                     _mm_and_pd(beyond, _mm_or_pd(_mm_andnot_pd(magnitude, wide), infinity)));
    const __m128 narrow = _mm_cvtpd_ps(wide);
    _mm_storeu_pd(values + i, _mm_cvtps_pd(narrow));
    _mm_storel_pi(reinterpret_cast<__m64*>(pins + 4 * i), narrow);
  }
  return i;
}

size_t StoreDouble(bool unscaled, const double* samples, size_t count, double* values,
                   uint8_t* pins) {
  const __m128d scale = _mm_set1_pd(1 / Two31);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d sample = _mm_loadu_pd(samples + i);
    const __m128d value = unscaled ? _mm_mul_pd(sample, scale) : Quieted(sample);
    _mm_storeu_pd(values + i, value);
    _mm_storeu_pd(reinterpret_cast<double*>(pins + 8 * i), value);
  }
  return i;
}

size_t LoadInt16(const uint8_t* pins, size_t count, double* values) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pins + 2 * i));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
    _mm_storeu_pd(values + i, _mm_cvtepi32_pd(wide));
    _mm_storeu_pd(values + i + 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(wide, wide)));
  }
  return i;
}

size_t LoadInt32(const uint8_t* pins, size_t count, double* values) {
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pins + 4 * i));
    _mm_storeu_pd(values + i, _mm_cvtepi32_pd(raw));
  }
  return i;
}

size_t LoadFloat(const uint8_t* pins, size_t count, double* values) {
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128 raw =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pins + 4 * i)));
    _mm_storeu_pd(values + i, _mm_cvtps_pd(raw));
  }
  return i;
}

}  // namespace

void DecodeMono(const WavFormat& format, int channel, const uint8_t* bytes, size_t frames,
                double* mono, Vectors vectors) {
  const int channels = format.channels;
  // -1: the mean of all channels.
  const int pick = channel > 0 ? channel - 1 : channels == 1 ? 0 : -1;
  const double scale = FileScale(format.encoding);
  const size_t frameBytes = static_cast<size_t>(format.FrameBytes());
  if (pick >= 0 || channels == 2) {
    const bool mean = pick < 0;
    switch (format.encoding) {
      case WavEncoding::Pcm8:
        return DecodeIntegers<WavEncoding::Pcm8>(bytes, frameBytes, pick, mean, scale, frames, mono,
                                                 vectors);
      case WavEncoding::Pcm16:
        return DecodeIntegers<WavEncoding::Pcm16>(bytes, frameBytes, pick, mean, scale, frames,
                                                  mono, vectors);
      case WavEncoding::Pcm24:
        return DecodeIntegers<WavEncoding::Pcm24>(bytes, frameBytes, pick, mean, scale, frames,
                                                  mono, vectors);
      default: break;
    }
  }
  switch (format.encoding) {
    case WavEncoding::Pcm32:
      return DecodeDoubles<WavEncoding::Pcm32>(bytes, channels, pick, scale, frames, mono);
    case WavEncoding::Float32:
      return DecodeDoubles<WavEncoding::Float32>(bytes, channels, pick, scale, frames, mono);
    case WavEncoding::Float64:
      return DecodeDoubles<WavEncoding::Float64>(bytes, channels, pick, scale, frames, mono);
    default: break;
  }
  // Means of three or more channels of 8 to 24 bits: the integer sums are
  // exact too, but they are rare enough for the plain form.
  for (size_t n = 0; n < frames; ++n) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      double sample;
      DecodeSamples(format.encoding, bytes + n * frameBytes + c * BytesPerSample(format.encoding),
                    1, &sample);
      sum += sample;
    }
    mono[n] = FileToInteger(sum / channels, format.encoding);
  }
}

void StorePins(PinType type, bool unscaled, const double* samples, size_t count, double* values,
               uint8_t* pins) {
  size_t done = 0;
  switch (type) {
    case PinType::Int16: done = StoreInt16(samples, count, values, pins); break;
    case PinType::Int32: done = StoreInt32(samples, count, values, pins); break;
    case PinType::Float: done = StoreFloat(unscaled, samples, count, values, pins); break;
    case PinType::Double: done = StoreDouble(unscaled, samples, count, values, pins); break;
  }
  const size_t width = static_cast<size_t>(PinBytes(type));
  for (size_t i = done; i < count; ++i) {
    values[i] = IntegerToPin(samples[i], type, unscaled);
    StorePinValue(type, values[i], pins + i * width);
  }
}

void LoadPins(PinType type, const uint8_t* pins, size_t count, double* values) {
  size_t done = 0;
  switch (type) {
    case PinType::Int16: done = LoadInt16(pins, count, values); break;
    case PinType::Int32: done = LoadInt32(pins, count, values); break;
    case PinType::Float: done = LoadFloat(pins, count, values); break;
    case PinType::Double:
      for (; done + 2 <= count; done += 2) {
        const __m128d raw = _mm_loadu_pd(reinterpret_cast<const double*>(pins + 8 * done));
        _mm_storeu_pd(values + done, Quieted(raw));
      }
      break;
  }
  const size_t width = static_cast<size_t>(PinBytes(type));
  for (size_t i = done; i < count; ++i) values[i] = LoadPinValue(type, pins + i * width);
}

size_t RunEnd(const double* values, size_t from, size_t end, bool nonZero) {
  // cmpneq is true for NaN and false for -0.0, as `!=` is.
  const __m128d zero = _mm_setzero_pd();
  const int same = nonZero ? 3 : 0;
  size_t i = from;
  for (; i + 4 <= end; i += 4) {
    const int first = _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(values + i), zero));
    const int second = _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(values + i + 2), zero));
    if (first != same || second != same) break;
  }
  while (i < end && (values[i] != 0) == nonZero) ++i;
  return i;
}

}  // namespace vadhost
