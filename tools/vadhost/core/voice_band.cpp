#include "tools/vadhost/core/voice_band.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace vadhost {

VoiceBand::VoiceBand(double lowHz, double highHz, int order, uint32_t sampleRate) {
  const double pi = std::acos(-1.0);
  const double nyquist = sampleRate / 2.0;
  // The bilinear transform of the analogue Butterworth sections, each with
  // the quality factor of its pole pair, warped to the edge frequency.
  const auto add = [&](bool high, double hz, double q) {
    const double w = 2 * pi * hz / sampleRate;
    const double c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    const double edge = high ? (1 + c) / 2 : (1 - c) / 2;
    Section s;
    s.b0 = edge / a0;
    s.b1 = (high ? -2 * edge : 2 * edge) / a0;
    s.b2 = edge / a0;
    s.a1 = -2 * c / a0;
    s.a2 = (1 - alpha) / a0;
    sections_.push_back(s);
  };
  for (int k = 0; k < order / 2; ++k) {
    const double q = 1 / (2 * std::cos(pi * (2 * k + 1) / (2 * order)));
    if (lowHz > 0 && lowHz < nyquist) add(true, lowHz, q);
    if (highHz > 0 && highHz < nyquist) add(false, highHz, q);
  }
}

void VoiceBand::Process(const double* in, double* out, size_t count) {
  if (sections_.empty() || sections_.size() > 4) return ProcessPlain(in, out, count);
  ProcessSideBySide(in, out, count);
}

namespace {

// Two sections in the two lanes of SSE2 registers.
struct Lanes {
  __m128d b0, b1, b2, a1, a2, z1, z2;
};

// One step of both lanes: the plain form's operations, in its order.
__m128d Step(Lanes* s, __m128d x) {
  const __m128d y = _mm_add_pd(_mm_mul_pd(s->b0, x), s->z1);
  s->z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(s->b1, x), _mm_mul_pd(s->a1, y)), s->z2);
  s->z2 = _mm_sub_pd(_mm_mul_pd(s->b2, x), _mm_mul_pd(s->a2, y));
  return y;
}

__m128d Select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// A step in which only the lanes of `mask` move (the others keep their
// state and their last output).
void MaskedStep(Lanes* s, __m128d x, __m128d mask, __m128d* y) {
  const Lanes before = *s;
  const __m128d value = Step(s, x);
  s->z1 = Select(mask, s->z1, before.z1);
  s->z2 = Select(mask, s->z2, before.z2);
  *y = Select(mask, value, *y);
}

__m128d Lane(bool first, bool second) {
  return _mm_castsi128_pd(_mm_set_epi32(-second, -second, -first, -first));
}

}  // namespace

void VoiceBand::ProcessSideBySide(const double* in, double* out, size_t count) {
  // Section k works on sample t - k at step t; the last section's output
  // leaves `lag` steps after its input came in.
  Section padded[4] = {};
  for (size_t k = 0; k < sections_.size(); ++k) padded[k] = sections_[k];
  const auto pair = [&](size_t k, double Section::*field) {
    return _mm_set_pd(padded[k + 1].*field, padded[k].*field);
  };
  const auto lanes = [&](size_t k) {
    return Lanes{pair(k, &Section::b0), pair(k, &Section::b1), pair(k, &Section::b2),
                 pair(k, &Section::a1), pair(k, &Section::a2), pair(k, &Section::z1),
                 pair(k, &Section::z2)};
  };
  Lanes first = lanes(0), second = lanes(2);
  const size_t sections = sections_.size(), lag = sections - 1;
  __m128d y01 = _mm_setzero_pd(), y23 = _mm_setzero_pd();
  const auto last = [&] {
    return lag == 0   ? y01
           : lag == 1 ? _mm_unpackhi_pd(y01, y01)
           : lag == 2 ? y23
                      : _mm_unpackhi_pd(y23, y23);
  };
  // The first and last `lag` steps have sections outside the samples.
  const auto edge = [&](size_t t) {
    const auto inside = [&](size_t k) { return t >= k && t - k < count; };
    const __m128d x01 = _mm_unpacklo_pd(_mm_set_sd(t < count ? in[t] : 0.0), y01);
    const __m128d x23 = _mm_shuffle_pd(y01, y23, 1);
    MaskedStep(&first, x01, Lane(inside(0), inside(1)), &y01);
    if (sections > 2) MaskedStep(&second, x23, Lane(inside(2), inside(3)), &y23);
    if (t >= lag) _mm_store_sd(out + t - lag, last());
  };
  size_t t = 0;
  for (; t < lag && t < count + lag; ++t) edge(t);
  if (sections > 2) {
    for (; t < count; ++t) {
      const __m128d x01 = _mm_unpacklo_pd(_mm_set_sd(in[t]), y01);
      const __m128d x23 = _mm_shuffle_pd(y01, y23, 1);
      y01 = Step(&first, x01);
      y23 = Step(&second, x23);
      _mm_store_sd(out + t - lag, lag == 2 ? y23 : _mm_unpackhi_pd(y23, y23));
    }
  } else {
    for (; t < count; ++t) {
      y01 = Step(&first, _mm_unpacklo_pd(_mm_set_sd(in[t]), y01));
      _mm_store_sd(out + t - lag, lag == 0 ? y01 : _mm_unpackhi_pd(y01, y01));
    }
  }
  for (; t < count + lag; ++t) edge(t);
  double state[8];
  _mm_storeu_pd(state, first.z1);
  _mm_storeu_pd(state + 2, first.z2);
  _mm_storeu_pd(state + 4, second.z1);
  _mm_storeu_pd(state + 6, second.z2);
  for (size_t k = 0; k < sections; ++k) {
    sections_[k].z1 = state[k / 2 * 4 + k % 2];
    sections_[k].z2 = state[k / 2 * 4 + 2 + k % 2];
  }
}

namespace {

// N sections over two stretches at once, the first stretch in the low lane
// and the second in the high one, `offset` samples on: for each, the plain
// form's operations in its order.
struct PairLanes {
  __m128d b0, b1, b2, a1, a2, z2;
};
struct PairState {
  PairLanes lanes[4];
  __m128d z1[4];
};

template <size_t N>
void PairSteps(PairState* state, const double* in, double* out, size_t offset, size_t steps) {
  __m128d z1[N];
  for (size_t k = 0; k < N; ++k) z1[k] = state->z1[k];
  for (size_t t = 0; t < steps; ++t) {
    __m128d x = _mm_loadh_pd(_mm_load_sd(in + t), in + offset + t);
    for (size_t k = 0; k < N; ++k) {
      PairLanes& s = state->lanes[k];
      const __m128d y = _mm_add_pd(_mm_mul_pd(s.b0, x), z1[k]);
      z1[k] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(s.b1, x), _mm_mul_pd(s.a1, y)), s.z2);
      s.z2 = _mm_sub_pd(_mm_mul_pd(s.b2, x), _mm_mul_pd(s.a2, y));
      x = y;
    }
    _mm_store_sd(out + t, x);
    _mm_storeh_pd(out + offset + t, x);
  }
  for (size_t k = 0; k < N; ++k) state->z1[k] = z1[k];
}

// Four sections, the band's usual shape, by hand: i386 has eight SSE
// registers, and the compiler's choice spills the recursions' own values
// (z1), which then wait for memory on every step. Here z1 stays in
// xmm0-xmm3; z2, whose chain has time to spare, and the coefficients are
// read from memory. x is in xmm4, y in xmm5.
// clang-format off
#define VB_SECTION(at, z)            \
  "movapd %%xmm4, %%xmm5\n"          \
  "mulpd " at "+0(%[s]), %%xmm5\n"   \
  "addpd " z ", %%xmm5\n"            \
  "movapd %%xmm4, %%xmm6\n"          \
  "mulpd " at "+16(%[s]), %%xmm6\n"  \
  "mulpd " at "+32(%[s]), %%xmm4\n"  \
  "movapd %%xmm5, %%xmm7\n"          \
  "mulpd " at "+48(%[s]), %%xmm7\n"  \
  "subpd %%xmm7, %%xmm6\n"           \
  "addpd " at "+80(%[s]), %%xmm6\n"  \
  "movapd %%xmm6, " z "\n"           \
  "movapd %%xmm5, %%xmm7\n"          \
  "mulpd " at "+64(%[s]), %%xmm7\n"  \
  "subpd %%xmm7, %%xmm4\n"           \
  "movapd %%xmm4, " at "+80(%[s])\n" \
  "movapd %%xmm5, %%xmm4\n"

template <>
void PairSteps<4>(PairState* state, const double* in, double* out, size_t offset, size_t steps) {
  static_assert(sizeof(PairLanes) == 96 && offsetof(PairState, z1) == 384, "the offsets below");
  if (steps == 0) return;
  __asm__ __volatile__(
      "movapd 384(%[s]), %%xmm0\n"
      "movapd 400(%[s]), %%xmm1\n"
      "movapd 416(%[s]), %%xmm2\n"
      "movapd 432(%[s]), %%xmm3\n"
      "1:\n"
      "movsd (%[in]), %%xmm4\n"
      "movhpd (%[in],%[offset],8), %%xmm4\n"
      VB_SECTION("0", "%%xmm0")
      VB_SECTION("96", "%%xmm1")
      VB_SECTION("192", "%%xmm2")
      VB_SECTION("288", "%%xmm3")
      "movlpd %%xmm4, (%[out])\n"
      "movhpd %%xmm4, (%[out],%[offset],8)\n"
      "add $8, %[in]\n"
      "add $8, %[out]\n"
      "dec %[steps]\n"
      "jnz 1b\n"
      "movapd %%xmm0, 384(%[s])\n"
      "movapd %%xmm1, 400(%[s])\n"
      "movapd %%xmm2, 416(%[s])\n"
      "movapd %%xmm3, 432(%[s])\n"
      : [in] "+r"(in), [out] "+r"(out), [steps] "+r"(steps)
      : [s] "r"(state), [offset] "r"(offset)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
}
// clang-format on

#undef VB_SECTION

}  // namespace

void VoiceBand::ProcessLong(const double* in, double* out, size_t count) {
  const size_t sections = sections_.size();
  if (count < 4 * LongHead || sections == 0 || sections > 4) return Process(in, out, count);
  // The low lane takes [0, half) from the exact state, the high lane
  // [start, count) from rest, as many steps each.
  const size_t half = (count + LongHead) / 2, start = count - half;
  PairState pair;
  for (size_t k = 0; k < sections; ++k) {
    const Section& s = sections_[k];
    pair.lanes[k] = PairLanes{_mm_set1_pd(s.b0), _mm_set1_pd(s.b1), _mm_set1_pd(s.b2),
                              _mm_set1_pd(s.a1), _mm_set1_pd(s.a2), _mm_set_sd(s.z2)};
    pair.z1[k] = _mm_set_sd(s.z1);
  }
  // The high lane's state before every LongCheck-th step, 2 values a section.
  checkpoints_.resize((half / LongCheck + 1) * 2 * sections);
  void (*steps)(PairState*, const double*, double*, size_t, size_t) = sections == 1   ? PairSteps<1>
                                                                      : sections == 2 ? PairSteps<2>
                                                                      : sections == 3
                                                                          ? PairSteps<3>
                                                                          : PairSteps<4>;
  for (size_t t = 0, c = 0; t < half; t += LongCheck, c += 2 * sections) {
    for (size_t k = 0; k < sections; ++k) {
      _mm_storeh_pd(&checkpoints_[c + 2 * k], pair.z1[k]);
      _mm_storeh_pd(&checkpoints_[c + 2 * k + 1], pair.lanes[k].z2);
    }
    steps(&pair, in + t, out + t, start, std::min(LongCheck, half - t));
  }
  // The high lane wrote its head over the low lane's outputs before the
  // low lane reached them, so [0, half) is the low lane's. Now the exact
  // state, from the half on, checkpoint by checkpoint.
  for (size_t k = 0; k < sections; ++k) {
    _mm_store_sd(&sections_[k].z1, pair.z1[k]);
    _mm_store_sd(&sections_[k].z2, pair.lanes[k].z2);
  }
  size_t at = half;
  for (size_t checkpoint = (half - start + LongCheck - 1) / LongCheck;; ++checkpoint) {
    const size_t next = std::min(count, start + checkpoint * LongCheck);
    ProcessPlain(in + at, out + at, next - at);
    at = next;
    if (at == count) return;
    const double* state = &checkpoints_[checkpoint * 2 * sections];
    bool same = true;
    for (size_t k = 0; k < sections; ++k)
      same = same && std::memcmp(&sections_[k].z1, state + 2 * k, sizeof(double)) == 0 &&
             std::memcmp(&sections_[k].z2, state + 2 * k + 1, sizeof(double)) == 0;
    if (same) break;
  }
  // From here the high lane's outputs are exact, and so is its last state.
  for (size_t k = 0; k < sections; ++k) {
    _mm_storeh_pd(&sections_[k].z1, pair.z1[k]);
    _mm_storeh_pd(&sections_[k].z2, pair.lanes[k].z2);
  }
}

void VoiceBand::ProcessPlain(const double* in, double* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double x = in[i];
    // Transposed direct form II: two state values per section.
    for (Section& s : sections_) {
      const double y = s.b0 * x + s.z1;
      s.z1 = s.b1 * x - s.a1 * y + s.z2;
      s.z2 = s.b2 * x - s.a2 * y;
      x = y;
    }
    out[i] = x;
  }
}

}  // namespace vadhost
