#include "detector/fast_path.h"

#include <emmintrin.h>

#include "detector/detector.h"
#include "detector/plain_path.h"

namespace vad {

bool PinsApart(const void* input, const void* output, const void* decision, int32_t count,
               int32_t bytesPerSample) {
  // No span longer than the address space lies apart from anything. Below
  // that, the distances in pointer width: 64-bit sums cost a block of 64
  // samples several percent on i386.
  const uint64_t span = static_cast<uint64_t>(count) * static_cast<uint64_t>(bytesPerSample);
  if (span > UINTPTR_MAX) return false;
  const auto bytes = static_cast<uintptr_t>(span);
  const auto apart = [bytes](const void* a, const void* b) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return (x < y ? y - x : x - y) >= bytes;
  };
  const auto fits = [&](const void* pin) { return !pin || pin == input || apart(pin, input); };
  return fits(output) && fits(decision) &&
         (!output || !decision || output == decision || apart(output, decision));
}

namespace {

template <typename Sample>
Sample* At(void* data, int32_t position) {
  return data ? static_cast<Sample*>(data) + position : nullptr;
}

// ---- 16-bit frames: exact integer sums.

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

uint64_t SquareSum(const int16_t* values, int32_t count) {
  __m128i sums = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8)
    sums = AddSquares(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)));
  uint64_t sum = Total(sums);
  for (; i < count; ++i) sum += static_cast<uint32_t>(values[i] * values[i]);
  return sum;
}

// An exact square sum of at most 2^39 as a double, without the x87 unit that
// i386 uses for 64-bit integer conversions: both halves and the result are exact.
inline void ExactSumToDouble(uint64_t sum, double& energy) {
  energy = static_cast<double>(static_cast<int32_t>(sum >> 16)) * 65536.0 +
           static_cast<double>(static_cast<int32_t>(sum & 0xFFFF));
}

// The new samples into the gathering shadow, "Output" from the delayed one,
// the decision; returns the chunk's Σ x². Null outputs are template
// arguments, so the loops carry no per-sample branch.
template <bool Out, bool Vad>
uint64_t Int16Body(const int16_t* in, int16_t* out, int16_t* vad, int16_t* frame,
                   const int16_t* delayed, int32_t count, int16_t flag) {
  const __m128i flags = _mm_set1_epi16(flag);
  __m128i sums = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + i), s);
    sums = AddSquares(sums, s);
    if constexpr (Out) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(delayed + i)));
    }
    if constexpr (Vad) _mm_storeu_si128(reinterpret_cast<__m128i*>(vad + i), flags);
  }
  uint64_t sum = Total(sums);
  for (; i < count; ++i) {
    const int16_t s = in[i];
    frame[i] = s;
    sum += static_cast<uint32_t>(s * s);
    if constexpr (Out) out[i] = delayed[i];
    if constexpr (Vad) vad[i] = flag;
  }
  return sum;
}

// ---- The other formats: the energy chain fused with the moves.

// A value below 2^-538 in magnitude squares to +0 exactly, as zero does, so
// the energy may take zero in its place: subnormal operands would otherwise
// send every multiply through the processor's slow path. NaN is kept: the
// comparison is "not less than".
inline __m128d WithoutTinyValues(__m128d x) {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
  return _mm_and_pd(x, _mm_cmpnlt_pd(magnitude, _mm_set1_pd(0x1p-538)));
}

// E = E + the term of x's low value, then of its high one, in the low half of `energy`.
inline __m128d AddTerms(__m128d energy, __m128d x) {
  const __m128d terms = EnergyTerm(x);
  energy = _mm_add_sd(energy, terms);
  return _mm_add_sd(energy, _mm_unpackhi_pd(terms, terms));
}

// How each pin type enters and leaves the frame, four samples or one at a
// time. In a steady state every delayed value is of the pin's own type, so
// narrowing it back is exact: no fix-ups.
struct Int32Pin {
  using Sample = int32_t;
  static void Widen4(const int32_t* in, __m128d& a, __m128d& b) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    a = _mm_cvtepi32_pd(s);
    b = _mm_cvtepi32_pd(_mm_shuffle_epi32(s, 0x0E));
  }
  static void Narrow4(const double* delayed, int32_t* out) {
    const __m128i a = _mm_cvttpd_epi32(_mm_loadu_pd(delayed));
    const __m128i b = _mm_cvttpd_epi32(_mm_loadu_pd(delayed + 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(a, b));
  }
  static __m128i Flags(int32_t flag) { return _mm_set1_epi32(flag); }
  static void StoreFlags4(int32_t* vad, __m128i flags) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vad), flags);
  }
  static __m128d Widen1(const int32_t* in) { return _mm_set_sd(static_cast<double>(*in)); }
  static void Narrow1(const double* delayed, int32_t* out) {
    *out = _mm_cvttsd_si32(_mm_load_sd(delayed));
  }
  static __m128d Counted(__m128d x) { return x; }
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
  static __m128i Flags(float flag) { return _mm_castps_si128(_mm_set1_ps(flag)); }
  static void StoreFlags4(float* vad, __m128i flags) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vad), flags);
  }
  static __m128d Widen1(const float* in) { return _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(in)); }
  static void Narrow1(const double* delayed, float* out) {
    _mm_store_ss(out, _mm_cvtsd_ss(_mm_setzero_ps(), _mm_load_sd(delayed)));
  }
  static __m128d Counted(__m128d x) { return x; }
};

struct DoublePin {
  using Sample = double;
  static void Widen4(const double* in, __m128d& a, __m128d& b) {
    a = _mm_loadu_pd(in);
    b = _mm_loadu_pd(in + 2);
  }
  static void Narrow4(const double* delayed, double* out) {
    const __m128d a = _mm_loadu_pd(delayed), b = _mm_loadu_pd(delayed + 2);
    _mm_storeu_pd(out, a);
    _mm_storeu_pd(out + 2, b);
  }
  static __m128i Flags(double flag) { return _mm_castpd_si128(_mm_set1_pd(flag)); }
  static void StoreFlags4(double* vad, __m128i flags) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vad), flags);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vad + 2), flags);
  }
  static __m128d Widen1(const double* in) { return _mm_load_sd(in); }
  static void Narrow1(const double* delayed, double* out) {
    _mm_store_sd(out, _mm_load_sd(delayed));
  }
  static __m128d Counted(__m128d x) { return WithoutTinyValues(x); }
};

// The samples widen into the frame, the chain runs over them, the delayed
// values leave narrowed, the decision follows ("VAD" after "Output", for
// pins that are one buffer), and the new values take the delayed values'
// places. A local copy of every pointer: stores through the pins cannot alias them.
template <typename Pin, bool Out, bool Vad>
void ChainBody(const typename Pin::Sample* in, typename Pin::Sample* out, typename Pin::Sample* vad,
               double* frame, double* delayed, int32_t count, typename Pin::Sample flag,
               double& energy) {
  const __m128i flags = Pin::Flags(flag);
  __m128d e = _mm_set_sd(energy);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128d a, b;
    Pin::Widen4(in + i, a, b);
    _mm_storeu_pd(frame + i, a);
    _mm_storeu_pd(frame + i + 2, b);
    e = AddTerms(AddTerms(e, Pin::Counted(a)), Pin::Counted(b));
    if constexpr (Out) Pin::Narrow4(delayed + i, out + i);
    if constexpr (Vad) Pin::StoreFlags4(vad + i, flags);
    _mm_storeu_pd(delayed + i, a);
    _mm_storeu_pd(delayed + i + 2, b);
  }
  for (; i < count; ++i) {
    const __m128d x = Pin::Widen1(in + i);
    _mm_store_sd(frame + i, x);
    e = _mm_add_sd(e, EnergyTerm(Pin::Counted(x)));
    if constexpr (Out) Pin::Narrow1(delayed + i, out + i);
    if constexpr (Vad) vad[i] = flag;
    _mm_store_sd(delayed + i, x);
  }
  _mm_store_sd(&energy, e);
}

inline int Variant(const void* output, const void* decision) {
  return (output ? 2 : 0) | (decision ? 1 : 0);
}

template <typename Pin>
void MoveChain(const Block& block, const Detector& d, int32_t count, double& energy) {
  using Sample = typename Pin::Sample;
  using Body =
      void (*)(const Sample*, Sample*, Sample*, double*, double*, int32_t, Sample, double&);
  static constexpr Body bodies[4] = {ChainBody<Pin, false, false>, ChainBody<Pin, false, true>,
                                     ChainBody<Pin, true, false>, ChainBody<Pin, true, true>};
  bodies[Variant(block.out, block.decision)](
      static_cast<const Sample*>(block.in) + d.readPos, At<Sample>(block.out, d.readPos),
      At<Sample>(block.decision, d.readPos), d.frameBuffer + d.frameFill,
      d.delayBuffer + d.frameFill, count, static_cast<Sample>(d.vadFlag), energy);
}

uint64_t MoveInt16(const Block& block, const Detector& d, int32_t count, int16_t* gathered,
                   const int16_t* delayed) {
  using Body =
      uint64_t (*)(const int16_t*, int16_t*, int16_t*, int16_t*, const int16_t*, int32_t, int16_t);
  static constexpr Body bodies[4] = {Int16Body<false, false>, Int16Body<false, true>,
                                     Int16Body<true, false>, Int16Body<true, true>};
  return bodies[Variant(block.out, block.decision)](
      static_cast<const int16_t*>(block.in) + d.readPos, At<int16_t>(block.out, d.readPos),
      At<int16_t>(block.decision, d.readPos), gathered + d.frameFill, delayed + d.frameFill, count,
      static_cast<int16_t>(d.vadFlag));
}

}  // namespace

void FastPath::MoveSteady(Detector& d, const Block& block, int32_t count) {
  // First the samples the single-sample entry moved without summing.
  if (block.format == FormatInt16) {
    int16_t* const gathered = int16Frames_[int16Gathering_];
    squareSum_ += SquareSum(gathered + summedFill_, d.frameFill - summedFill_);
    squareSum_ += MoveInt16(block, d, count, gathered, int16Frames_[int16Gathering_ ^ 1]);
  } else {
    CatchUp(d, d.frameFill);
    if (block.format == FormatInt32) MoveChain<Int32Pin>(block, d, count, chainEnergy_);
    if (block.format == FormatFloat) MoveChain<FloatPin>(block, d, count, chainEnergy_);
    if (block.format == FormatDouble) MoveChain<DoublePin>(block, d, count, chainEnergy_);
  }
  summedFill_ = d.frameFill + count;
}

void FastPath::HandBack(Detector& d, const Block& block) {
  gathering_ = d.frameFill == 0 || gathering_ == block.format ? block.format : FormatNone;
  if (steady_ == FormatInt16) {
    // The doubles as the plain path has them: frameBuffer holds the new
    // samples before frameFill and the delayed frame's after it, delayBuffer
    // the delayed frame. Exact, so no floating-point environment is needed.
    const int16_t* const gathered = int16Frames_[int16Gathering_];
    const int16_t* const delayed = int16Frames_[int16Gathering_ ^ 1];
    for (int32_t i = 0; i < FrameLength; ++i) {
      d.frameBuffer[i] = i < d.frameFill ? gathered[i] : delayed[i];
      d.delayBuffer[i] = delayed[i];
    }
  }
  steady_ = FormatNone;
}

// The samples the single-sample entry moved, from summedFill_ to `end`:
// their squares onto the chain in sample order, and their values into
// delayBuffer, which that entry leaves as it was. The copy runs in the time
// the dependent additions leave free.
void FastPath::CatchUp(Detector& d, int32_t end) {
  double e = chainEnergy_;
  for (int32_t i = summedFill_; i < end; ++i) {
    const double x = d.frameBuffer[i];
    d.delayBuffer[i] = x;
    e = e + EnergyTerm(x);
  }
  chainEnergy_ = e;
  summedFill_ = end;
}

bool FastPath::FrameEnergy(Detector& d, double& energy) {
  if (steady_ == FormatNone) return false;
  if (steady_ == FormatInt16) {
    const int16_t* const frame = int16Frames_[int16Gathering_];
    ExactSumToDouble(squareSum_ + SquareSum(frame + summedFill_, FrameLength - summedFill_),
                     energy);
  } else {
    CatchUp(d, FrameLength);
    energy = chainEnergy_;
  }
  return true;
}

void FastPath::NextFrame(Detector& d) {
  if (steady_ != FormatNone) {
    // The chain forms have put every new value into delayBuffer already.
    if (steady_ == FormatInt16) int16Gathering_ ^= 1;
  } else if (gathering_ != FormatNone && !closed_) {
    Enter(d, gathering_);
  }
  summedFill_ = 0;
  chainEnergy_ = 0.0;
  squareSum_ = 0;
}

// The only way into a steady state: with this body reduced to nothing,
// every chunk takes the plain path.
void FastPath::Enter(const Detector& d, SampleFormat format) {
  if (format == FormatInt16) {
    // Every delayed value is a 16-bit integer: its shadow holds it exactly.
    int16_t* const delayed = int16Frames_[int16Gathering_ ^ 1];
    for (int32_t i = 0; i < FrameLength; ++i) delayed[i] = static_cast<int16_t>(d.delayBuffer[i]);
  }
  steady_ = format;
}

}  // namespace vad
