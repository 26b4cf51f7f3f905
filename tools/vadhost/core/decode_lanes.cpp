#include "tools/vadhost/core/decode_lanes.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace vadhost {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Four integers times `factor` into out[0] to out[3].
void Store4(__m128i integers, __m128d factor, double* out) {
  _mm_storeu_pd(out, _mm_mul_pd(_mm_cvtepi32_pd(integers), factor));
  _mm_storeu_pd(out + 2,
                _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(integers, integers)), factor));
}

size_t Pcm16(int channels, int pick, bool mean, __m128d factor, const uint8_t* bytes, size_t frames,
             double* mono) {
  size_t n = 0;
  if (channels == 1) {
    for (; n + 8 <= frames; n += 8) {
      const __m128i v = Load(bytes + 2 * n);
      Store4(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), factor, mono + n);
      Store4(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), factor, mono + n + 4);
    }
  } else if (mean) {
    // Each 32-bit lane is a frame: the pair's sum, exact in 32 bits.
    const __m128i ones = _mm_set1_epi16(1);
    for (; n + 4 <= frames; n += 4)
      Store4(_mm_madd_epi16(Load(bytes + 4 * n), ones), factor, mono + n);
  } else {
    // The left sample is a lane's low half: up first, then down with its sign.
    const __m128i up = _mm_cvtsi32_si128(pick == 0 ? 16 : 0);
    for (; n + 4 <= frames; n += 4)
      Store4(_mm_srai_epi32(_mm_sll_epi32(Load(bytes + 4 * n), up), 16), factor, mono + n);
  }
  return n;
}

// The four 24-bit samples of 12 bytes from p (16 are read), each in the
// top three bytes of its lane, then down with its sign.
__attribute__((target("ssse3"))) __m128i Four24(const uint8_t* p) {
  const __m128i gather = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  return _mm_srai_epi32(_mm_shuffle_epi8(Load(p), gather), 8);
}

__attribute__((target("ssse3"))) size_t Pcm24(int channels, int pick, bool mean, __m128d factor,
                                              const uint8_t* bytes, size_t frames, double* mono) {
  const size_t size = frames * 3 * static_cast<size_t>(channels);
  size_t n = 0;
  if (channels == 1) {
    for (; 3 * n + 16 <= size; n += 4) Store4(Four24(bytes + 3 * n), factor, mono + n);
    return n;
  }
  for (; 6 * n + 28 <= size; n += 4) {
    // Left, right, left, right in each.
    const __m128i first = Four24(bytes + 6 * n), second = Four24(bytes + 6 * n + 12);
    const __m128 a = _mm_castsi128_ps(first), b = _mm_castsi128_ps(second);
    const __m128i integers = mean ? _mm_hadd_epi32(first, second)
                             : pick == 0
                                 ? _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)))
                                 : _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    Store4(integers, factor, mono + n);
  }
  return n;
}

// Eight 24-bit samples: the four of 12 bytes from p in the low half, of 12
// bytes from q in the high half (16 read from each).
__attribute__((target("avx2"))) __m256i Eight24(const uint8_t* p, const uint8_t* q) {
  const __m256i gather = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(Load(p)), Load(q), 1);
  return _mm256_srai_epi32(_mm256_shuffle_epi8(both, gather), 8);
}

// Eight integers times `factor` into out[0] to out[7].
__attribute__((target("avx2"))) void Store8(__m256i integers, __m256d factor, double* out) {
  _mm256_storeu_pd(out,
                   _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(integers)), factor));
  _mm256_storeu_pd(
      out + 4, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(integers, 1)), factor));
}

__attribute__((target("avx2"))) size_t Pcm24Wide(int channels, int pick, bool mean, __m128d narrow,
                                                 const uint8_t* bytes, size_t frames,
                                                 double* mono) {
  const __m256d factor = _mm256_set1_pd(_mm_cvtsd_f64(narrow));
  const size_t size = frames * 3 * static_cast<size_t>(channels);
  size_t n = 0;
  if (channels == 1) {
    for (; 3 * n + 28 <= size; n += 8)
      Store8(Eight24(bytes + 3 * n, bytes + 3 * n + 12), factor, mono + n);
    return n;
  }
  for (; 6 * n + 52 <= size; n += 8) {
    // Frames 0, 1 and 4, 5 in the first; 2, 3 and 6, 7 in the second: the
    // halves' pairwise sums and picks come out in the frames' order.
    const uint8_t* p = bytes + 6 * n;
    const __m256i first = Eight24(p, p + 24), second = Eight24(p + 12, p + 36);
    const __m256 a = _mm256_castsi256_ps(first), b = _mm256_castsi256_ps(second);
    const __m256i integers =
        mean        ? _mm256_hadd_epi32(first, second)
        : pick == 0 ? _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)))
                    : _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    Store8(integers, factor, mono + n);
  }
  return n;
}

}  // namespace

Vectors BestVectors() {
  static const Vectors best = [] {
    __builtin_cpu_init();
    // GCC's avx2 includes the system's saving of the registers' upper halves.
    return __builtin_cpu_supports("avx2")    ? Vectors::Avx2
           : __builtin_cpu_supports("ssse3") ? Vectors::Ssse3
                                             : Vectors::Sse2;
  }();
  return best;
}

size_t DecodeLanes(WavEncoding encoding, int channels, int pick, bool mean, double scale,
                   const uint8_t* bytes, size_t frames, double* mono, Vectors vectors) {
  if (channels > 2 || pick > 1) return 0;
  // The plain form's factor: a sum of two is halved with the scale.
  const __m128d factor = _mm_set1_pd(mean ? scale / 2 : scale);
  if (encoding == WavEncoding::Pcm16 && vectors >= Vectors::Sse2)
    return Pcm16(channels, pick, mean, factor, bytes, frames, mono);
  if (encoding != WavEncoding::Pcm24 || vectors < Vectors::Ssse3) return 0;
  // The wide form, then the narrow one for what is left of it.
  const size_t wide =
      vectors >= Vectors::Avx2 ? Pcm24Wide(channels, pick, mean, factor, bytes, frames, mono) : 0;
  const size_t frameBytes = 3 * static_cast<size_t>(channels);
  return wide +
         Pcm24(channels, pick, mean, factor, bytes + wide * frameBytes, frames - wide, mono + wide);
}

}  // namespace vadhost
