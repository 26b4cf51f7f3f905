#include "detector/frame_chunks.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "detector/frame_energy.h"
#include "detector/sample_convert.h"

namespace vad {

bool PinsMoveAsBlocks(const void* input, const void* output, const void* decision, int32_t count,
                      int32_t bytesPerSample) {
  const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(bytesPerSample);
  const auto apart = [bytes](const void* a, const void* b) {
    const uint64_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x + bytes <= y || y + bytes <= x;
  };
  const auto fits = [&](const void* pin) { return !pin || pin == input || apart(pin, input); };
  return fits(output) && fits(decision) &&
         (!output || !decision || output == decision || apart(output, decision));
}

// ---- Plain forms: sample by sample, each input sample read before its
// position in "Output" or "VAD" is written, so any pins work.

namespace {

template <typename Sample, typename FromDelayed>
void MoveSamples(const Chunk<Sample>& c, FromDelayed fromDelayed) {
  for (int32_t i = 0; i < c.count; ++i) {
    c.frame[i] = static_cast<double>(c.input[i]);
    if (c.output) c.output[i] = fromDelayed(c.delayed[i]);
    if (c.decision) c.decision[i] = c.flag;
  }
}

int16_t Int16FromDelayed(double d) { return static_cast<int16_t>(TruncateToInt32(d) & 0xFFFF); }
float FloatFromDelayed(double d) { return static_cast<float>(d); }

}  // namespace

uint64_t MoveInt16Plain(const Chunk<int16_t>& c, int16_t* shadowFrame) {
  MoveSamples(c, Int16FromDelayed);
  for (int32_t i = 0; i < c.count; ++i) shadowFrame[i] = static_cast<int16_t>(c.frame[i]);
  return SquareSumOfInt16Values(c.frame, c.count);
}

void MoveInt32Plain(const Chunk<int32_t>& c, double& energy) {
  MoveSamples(c, TruncateToInt32);
  ContinueEnergy(energy, c.frame, c.count);
}

void MoveFloatPlain(const Chunk<float>& c, double& energy) {
  MoveSamples(c, FloatFromDelayed);
  ContinueEnergy(energy, c.frame, c.count);
}

void MoveDoublePlain(const Chunk<double>& c, double& energy) {
  // Whole-chunk moves in this order: frame, "Output", "VAD".
  std::memcpy(c.frame, c.input, c.count * sizeof(double));
  if (c.output) std::memcpy(c.output, c.delayed, c.count * sizeof(double));
  if (c.decision) FillDoubles(c.flag, c.decision, c.count);
  ContinueEnergy(energy, c.frame, c.count);
}

// ---- Fast forms. Null outputs are template arguments, so the loops carry
// no per-sample branch. The energy chain of the 32- and 64-bit types runs in
// the same loop as the moves: the additions wait on each other, and the
// conversions and stores fill the time in between.

namespace {

// A value below 2^-538 in magnitude squares to +0 exactly, as zero does, so
// the energy may take zero in its place: subnormal operands would otherwise
// send every multiply through the processor's slow path. NaN is kept: the
// comparison is "not less than".
inline __m128d WithoutTinyValues(__m128d x) {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
  return _mm_and_pd(x, _mm_cmpnlt_pd(magnitude, _mm_set1_pd(0x1p-538)));
}

// E = E + x0², then E + x1², in the low lane of `energy`.
inline __m128d AddSquares(__m128d energy, __m128d x) {
  const __m128d squares = _mm_mul_pd(x, x);
  energy = _mm_add_sd(energy, squares);
  return _mm_add_sd(energy, _mm_unpackhi_pd(squares, squares));
}

// Four delayed values truncated to 32-bit integers. Without the promise that
// they are 32-bit integers already: saturated at the ends, NaN as 0, as
// TruncateToInt32 does. (cvttpd2dq gives 0x80000000 for all three cases.)
template <bool DelayedAreInt32>
inline __m128i TruncateFour(const double* delayed) {
  const __m128d a = _mm_loadu_pd(delayed), b = _mm_loadu_pd(delayed + 2);
  __m128i ta = _mm_cvttpd_epi32(a), tb = _mm_cvttpd_epi32(b);
  if constexpr (!DelayedAreInt32) {
    const __m128d limit = _mm_set1_pd(2147483648.0);
    // 64-bit masks into the two low 32-bit lanes.
    const auto lanes = [](__m128d mask) { return _mm_shuffle_epi32(_mm_castpd_si128(mask), 0x08); };
    // Too high: 0x80000000 turned into 0x7FFFFFFF. NaN: 0.
    ta = _mm_andnot_si128(lanes(_mm_cmpunord_pd(a, a)),
                          _mm_xor_si128(ta, lanes(_mm_cmpge_pd(a, limit))));
    tb = _mm_andnot_si128(lanes(_mm_cmpunord_pd(b, b)),
                          _mm_xor_si128(tb, lanes(_mm_cmpge_pd(b, limit))));
  }
  return _mm_unpacklo_epi64(ta, tb);
}

// The low 16 bits of each 32-bit lane, sign-extended so that the saturating
// pack keeps them unchanged.
inline __m128i Low16(__m128i x) { return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16); }

// Adds the squares of eight 16-bit values to two 64-bit sums. Pairs of
// squares come out of pmaddwd as at most 2 × 32768² = 2^31, exact as unsigned 32-bit.
inline __m128i AddSquares(__m128i sums, __m128i s) {
  const __m128i zero = _mm_setzero_si128(), squares = _mm_madd_epi16(s, s);
  sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(squares, zero));
  return _mm_add_epi64(sums, _mm_unpackhi_epi32(squares, zero));
}

inline uint64_t Total(__m128i sums) {
  uint64_t sum;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&sum),
                   _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums)));
  return sum;
}

template <bool Out, bool Vad, Int16Out From, bool Doubles = true>
uint64_t Int16Body(const Chunk<int16_t>& pins, const Int16Shadow& shadow) {
  const Chunk<int16_t> c = pins;  // a local copy: stores through the pins cannot alias it
  int16_t* const shadowFrame = shadow.frame;
  const int16_t* const shadowDelayed = shadow.delayed;
  const __m128i zero = _mm_setzero_si128(), flag = _mm_set1_epi16(c.flag);
  __m128i sums = zero;  // two 64-bit lanes
  int32_t i = 0;
  for (; i + 8 <= c.count; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.input + i));
    if constexpr (Out) {
      __m128i out;
      if constexpr (From == Int16Out::FromShadow) {
        out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shadowDelayed + i));
      } else {
        constexpr bool exact = From == Int16Out::FromInt32;
        out = _mm_packs_epi32(Low16(TruncateFour<exact>(c.delayed + i)),
                              Low16(TruncateFour<exact>(c.delayed + i + 4)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c.output + i), out);
    }
    if constexpr (Vad) _mm_storeu_si128(reinterpret_cast<__m128i*>(c.decision + i), flag);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(shadowFrame + i), s);
    sums = AddSquares(sums, s);
    if constexpr (!Doubles) continue;
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
    const __m128d x0 = _mm_cvtepi32_pd(low), x1 = _mm_cvtepi32_pd(_mm_shuffle_epi32(low, 0x0E));
    const __m128d x2 = _mm_cvtepi32_pd(high), x3 = _mm_cvtepi32_pd(_mm_shuffle_epi32(high, 0x0E));
    double* const frame = c.frame + i;
    double* const delayed = c.delayed + i;
    _mm_storeu_pd(frame, x0);
    _mm_storeu_pd(frame + 2, x1);
    _mm_storeu_pd(frame + 4, x2);
    _mm_storeu_pd(frame + 6, x3);
    _mm_storeu_pd(delayed, x0);
    _mm_storeu_pd(delayed + 2, x1);
    _mm_storeu_pd(delayed + 4, x2);
    _mm_storeu_pd(delayed + 6, x3);
  }
  uint64_t sum = Total(sums);
  for (; i < c.count; ++i) {
    const int16_t s = c.input[i];
    if constexpr (Out) {
      c.output[i] =
          From == Int16Out::FromShadow ? shadowDelayed[i] : Int16FromDelayed(c.delayed[i]);
    }
    if constexpr (Vad) c.decision[i] = c.flag;
    shadowFrame[i] = s;
    sum += static_cast<uint32_t>(s * s);
    if constexpr (Doubles) {
      c.frame[i] = s;
      c.delayed[i] = s;
    }
  }
  return sum;
}

// How the 32-bit pin types enter and leave the frame: four samples widened
// to doubles and four delayed values narrowed at a time, or one of each.
template <bool DelayedAreInt32>
struct Int32Pin {
  using Sample = int32_t;
  static void Widen4(const int32_t* in, __m128d& a, __m128d& b) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    a = _mm_cvtepi32_pd(s);
    b = _mm_cvtepi32_pd(_mm_shuffle_epi32(s, 0x0E));
  }
  static void Narrow4(const double* delayed, int32_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), TruncateFour<DelayedAreInt32>(delayed));
  }
  static __m128d Widen1(const int32_t* in) { return _mm_set_sd(static_cast<double>(*in)); }
  static void Narrow1(const double* delayed, int32_t* out) { *out = TruncateToInt32(*delayed); }
};

struct FloatPin {
  using Sample = float;
  static void Widen4(const float* in, __m128d& a, __m128d& b) {
    const __m128 s = _mm_loadu_ps(in);
    a = _mm_cvtps_pd(s);
    b = _mm_cvtps_pd(_mm_movehl_ps(s, s));
  }
  static void Narrow4(const double* delayed, float* out) {
    const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(delayed));
    const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(delayed + 2));
    _mm_storeu_ps(out, _mm_movelh_ps(low, high));
  }
  static __m128d Widen1(const float* in) { return _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(in)); }
  static void Narrow1(const double* delayed, float* out) {
    _mm_store_ss(out, _mm_cvtsd_ss(_mm_setzero_ps(), _mm_load_sd(delayed)));
  }
};

// The 32-bit integer and float forms: the samples widen into the frame and
// the delayed frame, the chain runs over them, and the delayed values leave
// narrowed, then the decision ("VAD" after "Output", for pins that are one buffer).
template <typename Pin, bool Out, bool Vad>
void ChainBody(const Chunk<typename Pin::Sample>& pins, double& energy) {
  const Chunk<typename Pin::Sample> c =
      pins;  // a local copy: stores through the pins cannot alias it
  uint32_t flagBits;
  std::memcpy(&flagBits, &c.flag, sizeof flagBits);
  const __m128i flag = _mm_set1_epi32(static_cast<int32_t>(flagBits));
  __m128d e = _mm_set_sd(energy);
  int32_t i = 0;
  for (; i + 4 <= c.count; i += 4) {
    __m128d a, b;
    Pin::Widen4(c.input + i, a, b);
    _mm_storeu_pd(c.frame + i, a);
    _mm_storeu_pd(c.frame + i + 2, b);
    e = AddSquares(AddSquares(e, a), b);
    if constexpr (Out) Pin::Narrow4(c.delayed + i, c.output + i);
    if constexpr (Vad) _mm_storeu_si128(reinterpret_cast<__m128i*>(c.decision + i), flag);
    _mm_storeu_pd(c.delayed + i, a);
    _mm_storeu_pd(c.delayed + i + 2, b);
  }
  for (; i < c.count; ++i) {
    const __m128d x = Pin::Widen1(c.input + i);
    _mm_store_sd(c.frame + i, x);
    e = _mm_add_sd(e, _mm_mul_sd(x, x));
    if constexpr (Out) Pin::Narrow1(c.delayed + i, c.output + i);
    if constexpr (Vad) c.decision[i] = c.flag;
    _mm_store_sd(c.delayed + i, x);
  }
  _mm_store_sd(&energy, e);
}

template <bool Out, bool Vad>
void DoubleBody(const Chunk<double>& pins, double& energy) {
  const Chunk<double> c = pins;  // a local copy: stores through the pins cannot alias it
  const __m128d flag = _mm_set1_pd(c.flag);
  __m128d e = _mm_set_sd(energy);
  int32_t i = 0;
  for (; i + 2 <= c.count; i += 2) {
    const __m128d x = _mm_loadu_pd(c.input + i);
    _mm_storeu_pd(c.frame + i, x);
    e = AddSquares(e, WithoutTinyValues(x));
    if constexpr (Out) _mm_storeu_pd(c.output + i, _mm_loadu_pd(c.delayed + i));
    if constexpr (Vad) _mm_storeu_pd(c.decision + i, flag);
    _mm_storeu_pd(c.delayed + i, x);
  }
  if (i < c.count) {
    const __m128d x = _mm_load_sd(c.input + i);
    _mm_store_sd(c.frame + i, x);
    const __m128d counted = WithoutTinyValues(x);
    e = _mm_add_sd(e, _mm_mul_sd(counted, counted));
    if constexpr (Out) _mm_store_sd(c.output + i, _mm_load_sd(c.delayed + i));
    if constexpr (Vad) _mm_store_sd(c.decision + i, flag);
    _mm_store_sd(c.delayed + i, x);
  }
  _mm_store_sd(&energy, e);
}

inline int Variant(const void* output, const void* decision) {
  return (output ? 2 : 0) | (decision ? 1 : 0);
}

}  // namespace

uint64_t SquareSumOfShadow(const int16_t* frame) {
  __m128i sums = _mm_setzero_si128();
  for (int32_t i = 0; i < 512; i += 8)
    sums = AddSquares(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i)));
  return Total(sums);
}

void SumAndCopyFrame(double& energy, const double* frame, double* copy) {
  __m128d e = _mm_set_sd(energy);
  for (int32_t i = 0; i < 512; i += 2) {
    const __m128d x = _mm_loadu_pd(frame + i);
    _mm_storeu_pd(copy + i, x);
    e = AddSquares(e, WithoutTinyValues(x));
  }
  _mm_store_sd(&energy, e);
}

void CopyFrame(double* destination, const double* source) {
  // 16 bytes at a time; an inlined memcpy of this size may become a slow rep movsl.
  for (int32_t i = 0; i < 512; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 2), b);
  }
}

uint64_t MoveInt16Fast(const Chunk<int16_t>& c, const Int16Shadow& shadow, Int16Out outputs,
                       bool writeDoubles) {
  using Body = uint64_t (*)(const Chunk<int16_t>&, const Int16Shadow&);
  static constexpr Body bodies[3][4] = {
      {Int16Body<false, false, Int16Out::FromShadow>, Int16Body<false, true, Int16Out::FromShadow>,
       Int16Body<true, false, Int16Out::FromShadow>, Int16Body<true, true, Int16Out::FromShadow>},
      {Int16Body<false, false, Int16Out::FromInt32>, Int16Body<false, true, Int16Out::FromInt32>,
       Int16Body<true, false, Int16Out::FromInt32>, Int16Body<true, true, Int16Out::FromInt32>},
      {Int16Body<false, false, Int16Out::Converted>, Int16Body<false, true, Int16Out::Converted>,
       Int16Body<true, false, Int16Out::Converted>, Int16Body<true, true, Int16Out::Converted>}};
  static constexpr Body shadowOnly[4] = {Int16Body<false, false, Int16Out::FromShadow, false>,
                                         Int16Body<false, true, Int16Out::FromShadow, false>,
                                         Int16Body<true, false, Int16Out::FromShadow, false>,
                                         Int16Body<true, true, Int16Out::FromShadow, false>};
  if (!writeDoubles) return shadowOnly[Variant(c.output, c.decision)](c, shadow);
  return bodies[static_cast<int>(outputs)][Variant(c.output, c.decision)](c, shadow);
}

void MoveInt32Fast(const Chunk<int32_t>& c, bool delayedAreInt32, double& energy) {
  using Body = void (*)(const Chunk<int32_t>&, double&);
  using Exact = Int32Pin<true>;
  using General = Int32Pin<false>;
  static constexpr Body exact[4] = {ChainBody<Exact, false, false>, ChainBody<Exact, false, true>,
                                    ChainBody<Exact, true, false>, ChainBody<Exact, true, true>};
  static constexpr Body general[4] = {
      ChainBody<General, false, false>, ChainBody<General, false, true>,
      ChainBody<General, true, false>, ChainBody<General, true, true>};
  (delayedAreInt32 ? exact : general)[Variant(c.output, c.decision)](c, energy);
}

void MoveFloatFast(const Chunk<float>& c, double& energy) {
  using Body = void (*)(const Chunk<float>&, double&);
  static constexpr Body bodies[4] = {
      ChainBody<FloatPin, false, false>, ChainBody<FloatPin, false, true>,
      ChainBody<FloatPin, true, false>, ChainBody<FloatPin, true, true>};
  bodies[Variant(c.output, c.decision)](c, energy);
}

void MoveDoubleFast(const Chunk<double>& c, double& energy) {
  using Body = void (*)(const Chunk<double>&, double&);
  static constexpr Body bodies[4] = {DoubleBody<false, false>, DoubleBody<false, true>,
                                     DoubleBody<true, false>, DoubleBody<true, true>};
  bodies[Variant(c.output, c.decision)](c, energy);
}

}  // namespace vad
