#include "tools/vadhost/core/voice_band.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "tools/vadhost/core/voice_band_lanes.h"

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
    s.b1 = high ? -2 : 2;
    gain_ *= edge / a0;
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
  __m128d b1, a1, a2, z1, z2;
};

// One step of both lanes: the plain form's operations, in its order.
__m128d Step(Lanes* s, __m128d x) {
  const __m128d y = _mm_add_pd(x, s->z1);
  s->z1 = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(s->b1, x), s->z2), _mm_mul_pd(s->a1, y));
  s->z2 = _mm_sub_pd(x, _mm_mul_pd(s->a2, y));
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
    return Lanes{pair(k, &Section::b1), pair(k, &Section::a1), pair(k, &Section::a2),
                 pair(k, &Section::z1), pair(k, &Section::z2)};
  };
  Lanes first = lanes(0), second = lanes(2);
  const size_t sections = sections_.size(), lag = sections - 1;
  const __m128d gain = _mm_set_sd(gain_);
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
    if (t >= lag) _mm_store_sd(out + t - lag, _mm_mul_sd(last(), gain));
  };
  size_t t = 0;
  for (; t < lag && t < count + lag; ++t) edge(t);
  if (sections > 2) {
    for (; t < count; ++t) {
      const __m128d x01 = _mm_unpacklo_pd(_mm_set_sd(in[t]), y01);
      const __m128d x23 = _mm_shuffle_pd(y01, y23, 1);
      y01 = Step(&first, x01);
      y23 = Step(&second, x23);
      _mm_store_sd(out + t - lag, _mm_mul_sd(lag == 2 ? y23 : _mm_unpackhi_pd(y23, y23), gain));
    }
  } else {
    for (; t < count; ++t) {
      y01 = Step(&first, _mm_unpacklo_pd(_mm_set_sd(in[t]), y01));
      _mm_store_sd(out + t - lag, _mm_mul_sd(lag == 0 ? y01 : _mm_unpackhi_pd(y01, y01), gain));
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

int VoiceBand::LongLanes() { return HasAvx() ? 4 : 2; }

void VoiceBand::ProcessLong(const double* in, double* out, size_t count, int lanes) {
  const size_t sections = sections_.size();
  if (count < 4 * LongHead || sections == 0 || sections > 4) return Process(in, out, count);
  if (lanes == 4 && HasAvx()) return ProcessLanes<4>(in, out, count);
  ProcessLanes<2>(in, out, count);
}

template <size_t L>
void VoiceBand::ProcessLanes(const double* in, double* out, size_t count) {
  // Lane 0 takes [0, length) from the exact state, each further lane
  // `length` samples from rest, starting at least LongHead before the lane
  // before it ends; the last lane ends with the stretch.
  // Lane j starts j * 136 samples past a multiple of 512 (the last lane's
  // head a little longer, or shorter by up to 2 * 511, for it): the lanes'
  // reads and writes a quarter of a page apart, not in the same cache sets,
  // which a stretch of 2^k samples would otherwise put them in.
  constexpr size_t spread = 136, period = 512;
  const size_t sections = sections_.size();
  const size_t even = (count + (L - 1) * LongHead + L - 1) / L;
  const size_t step = even - LongHead - (even - LongHead + period - spread % period) % period;
  const size_t last = count - even - (count - even + period - (L - 1) * spread % period) % period;
  const size_t length = count - last;
  const auto start = [&](size_t lane) { return lane == L - 1 ? last : lane * step; };
  // A cache line's alignment, which the i686 Windows stack does not give.
  unsigned char storage[sizeof(LaneState<L>) + 64];
  void* aligned = storage;
  size_t space = sizeof(storage);
  LaneState<L>& state = *new (std::align(64, sizeof(LaneState<L>), aligned, space)) LaneState<L>();
  for (size_t k = 0; k < sections; ++k) {
    const Section& s = sections_[k];
    LaneSection<L>& lanes = state.sections[k];
    for (size_t j = 0; j < L; ++j) {
      lanes.b1[j] = s.b1;
      lanes.a1[j] = s.a1;
      lanes.a2[j] = s.a2;
    }
    lanes.z2[0] = s.z2;
    state.z1[k][0] = s.z1;
  }
  for (size_t j = 0; j < L; ++j) state.gain[j] = gain_;
  // The other lanes' states before every LongCheck-th step, 2 values a
  // section for each.
  const size_t stride = (L - 1) * sections * 2;
  checkpoints_.resize((length / LongCheck + 1) * stride);
  LaneSteps<L> steps;
  if constexpr (L == 4) {
    steps = QuadSteps(sections);
  } else {
    steps = PairSteps(sections);
  }
  for (size_t t = 0, c = 0; t < length; t += LongCheck, c += stride) {
    double* checkpoint = &checkpoints_[c];
    for (size_t j = 1; j < L; ++j) {
      for (size_t k = 0; k < sections; ++k) {
        *checkpoint++ = state.z1[k][j];
        *checkpoint++ = state.sections[k].z2[j];
      }
    }
    steps(&state, in + t, out + t, step, last, std::min(LongCheck, length - t));
  }
  // A lane wrote its head over the outputs of the lane before it before
  // that lane reached them, so [0, length) is lane 0's. Then, lane after
  // lane, the exact state runs on from where the lane before ended (its
  // sections side by side), checkpoint by checkpoint, until its bits equal
  // the lane's; from there on the lane's outputs are the exact ones, and so
  // is its last state. A lane the exact state never meets, it runs through
  // to the lane's end.
  const auto take = [&](size_t lane) {
    for (size_t k = 0; k < sections; ++k) {
      sections_[k].z1 = state.z1[k][lane];
      sections_[k].z2 = state.sections[k].z2[lane];
    }
  };
  take(0);
  size_t at = length;
  for (size_t lane = 1; lane < L; ++lane) {
    const size_t from = start(lane), end = from + length;
    for (size_t checkpoint = (at - from + LongCheck - 1) / LongCheck;; ++checkpoint) {
      const size_t next = std::min(end, from + checkpoint * LongCheck);
      Process(in + at, out + at, next - at);
      at = next;
      if (at == end) break;
      const double* saved = &checkpoints_[checkpoint * stride + (lane - 1) * sections * 2];
      bool same = true;
      for (size_t k = 0; k < sections; ++k)
        same = same && std::memcmp(&sections_[k].z1, saved + 2 * k, sizeof(double)) == 0 &&
               std::memcmp(&sections_[k].z2, saved + 2 * k + 1, sizeof(double)) == 0;
      if (same) {
        take(lane);
        at = end;
        break;
      }
    }
  }
}

void VoiceBand::ProcessPlain(const double* in, double* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double x = in[i];
    // Transposed direct form II: two state values per section.
    for (Section& s : sections_) {
      const double y = x + s.z1;
      s.z1 = (s.b1 * x + s.z2) - s.a1 * y;
      s.z2 = x - s.a2 * y;
      x = y;
    }
    out[i] = gain_ * x;
  }
}

}  // namespace vadhost
