#include "tools/vadhost/core/whitening.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "tools/vadhost/core/level_placement.h"

namespace vadhost {

Whitener::Whitener(std::vector<double> coefficients, size_t lag)
    : a_(std::move(coefficients)), lag_(lag), history_((a_.size() - 1) * lag, 0.0) {}

void Whitener::Process(double* samples, size_t count) {
  const size_t length = history_.size();
  if (length == 0 || count == 0) return;
  // In place, from the end back, so that an output reads only inputs not
  // yet overwritten and nothing is copied but the first `length` inputs,
  // whose outputs reach back into the history. The latest inputs become
  // the history before they are overwritten.
  const size_t front = std::min(count, length);
  inputs_.assign(history_.begin(), history_.end());
  inputs_.insert(inputs_.end(), samples, samples + front);
  if (count > length) {
    history_.assign(samples + count - length, samples + count);
  } else {
    history_.assign(inputs_.end() - static_cast<std::ptrdiff_t>(length), inputs_.end());
  }
  const double* head = inputs_.data() + length;
  const size_t order = a_.size() - 1, lag = lag_;
  size_t i = count;
  if (order == 2) {
    // The usual order, two outputs at a time: the pair's inputs are read
    // before it is stored, and the pairs below it read only below it.
    const double a1 = a_[1], a2 = a_[2];
    const __m128d c1 = _mm_set1_pd(a1), c2 = _mm_set1_pd(a2);
    for (; i >= front + 2; i -= 2) {
      double* y = samples + i - 2;
      const __m128d near = _mm_add_pd(_mm_loadu_pd(y), _mm_mul_pd(c1, _mm_loadu_pd(y - lag)));
      _mm_storeu_pd(y, _mm_add_pd(near, _mm_mul_pd(c2, _mm_loadu_pd(y - 2 * lag))));
    }
    for (; i > front; --i) {
      double* y = samples + i - 1;
      *y = *y + a1 * *(y - lag) + a2 * *(y - 2 * lag);
    }
    for (i = 0; i < front; ++i) samples[i] = head[i] + a1 * head[i - lag] + a2 * head[i - 2 * lag];
    return;
  }
  for (; i > front; --i) {
    double* y = samples + i - 1;
    double sum = *y;
    for (size_t k = 1; k <= order; ++k) sum += a_[k] * *(y - k * lag);
    *y = sum;
  }
  for (i = 0; i < front; ++i) {
    double sum = head[i];
    for (size_t k = 1; k <= order; ++k) sum += a_[k] * head[i - k * lag];
    samples[i] = sum;
  }
}

void Whitener::ProcessPlain(double* samples, size_t count) {
  const size_t length = history_.size();
  if (length == 0 || count == 0) return;
  // The latest inputs, then these: every tap a plain offset back.
  inputs_.assign(history_.begin(), history_.end());
  inputs_.insert(inputs_.end(), samples, samples + count);
  const size_t order = a_.size() - 1, lag = lag_;
  const double* x = inputs_.data() + length;
  for (size_t i = 0; i < count; ++i) {
    double y = x[i];
    for (size_t k = 1; k <= order; ++k) y += a_[k] * x[i - k * lag];
    samples[i] = y;
  }
  SaveHistory(length);
}

void Whitener::SaveHistory(size_t length) {
  history_.assign(inputs_.end() - static_cast<std::ptrdiff_t>(length), inputs_.end());
}

size_t WhiteningLag(uint32_t sampleRate) { return sampleRate < 16000 ? 1 : sampleRate / 8000; }

ColourLags FrameLagsPlain(const double* band, size_t count, double energy, int order, size_t lag) {
  ColourLags lags{};
  lags[0] = energy;
  for (size_t k = 1; k <= static_cast<size_t>(order); ++k) {
    // Four sums side by side, so that each addition need not wait for the
    // one before it.
    const size_t d = k * lag;
    double r[4] = {0, 0, 0, 0};
    size_t n = d;
    for (; n + 4 <= count; n += 4)
      for (size_t j = 0; j < 4; ++j) r[j] += band[n + j] * band[n + j - d];
    for (; n < count; ++n) r[0] += band[n] * band[n - d];
    lags[k] = (r[0] + r[1]) + (r[2] + r[3]);
  }
  return lags;
}

namespace {

// One lag's four sums, two to a register, the steps of four from `n` on
// while they fit, then the rest into the first sum, as the plain form.
double LagFinish(__m128d low, __m128d high, const double* band, size_t n, size_t count, size_t d) {
  for (; n + 4 <= count; n += 4) {
    low = _mm_add_pd(low, _mm_mul_pd(_mm_loadu_pd(band + n), _mm_loadu_pd(band + n - d)));
    high = _mm_add_pd(high, _mm_mul_pd(_mm_loadu_pd(band + n + 2), _mm_loadu_pd(band + n + 2 - d)));
  }
  double r[4];
  _mm_storeu_pd(r, low);
  _mm_storeu_pd(r + 2, high);
  for (; n < count; ++n) r[0] += band[n] * band[n - d];
  return (r[0] + r[1]) + (r[2] + r[3]);
}

}  // namespace

ColourLags FrameLags(const double* band, size_t count, double energy, int order, size_t lag) {
  // The plain form's sums, lane for lane, two lags at a time: lag k at n
  // and lag k + 1 at n + L multiply by the same band[n - kL], and each
  // lag's additions need not wait for the other's.
  ColourLags lags{};
  lags[0] = energy;
  const size_t p = static_cast<size_t>(order);
  for (size_t k = 1; k <= p; k += 2) {
    const size_t d = k * lag;
    __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
    size_t n = d;
    if (k + 1 <= p) {
      __m128d nextLow = _mm_setzero_pd(), nextHigh = _mm_setzero_pd();
      for (; n + lag + 4 <= count; n += 4) {
        const __m128d back = _mm_loadu_pd(band + n - d), backHigh = _mm_loadu_pd(band + n - d + 2);
        low = _mm_add_pd(low, _mm_mul_pd(_mm_loadu_pd(band + n), back));
        high = _mm_add_pd(high, _mm_mul_pd(_mm_loadu_pd(band + n + 2), backHigh));
        nextLow = _mm_add_pd(nextLow, _mm_mul_pd(_mm_loadu_pd(band + n + lag), back));
        nextHigh = _mm_add_pd(nextHigh, _mm_mul_pd(_mm_loadu_pd(band + n + lag + 2), backHigh));
      }
      lags[k + 1] = LagFinish(nextLow, nextHigh, band, n + lag, count, d + lag);
    }
    lags[k] = LagFinish(low, high, band, n, count, d);
  }
  return lags;
}

namespace {

// Levinson-Durbin on summed lags, with the diagonal lifted a little (a
// floor 30 dB under the background) so that a background with almost no
// width, a pure tone, still gives a bounded filter; in `gain` the share of
// the lags' energy the filter leaves. A pass-through when nothing fits.
Whitener FitLags(ColourLags r, int order, size_t lag, double* gain) {
  *gain = 1;
  if (order <= 0 || !(r[0] > 0)) return Whitener();
  const double energy = r[0];
  r[0] *= 1 + 1.0 / 1024;
  const size_t p = static_cast<size_t>(order);
  std::vector<double> a(p + 1, 0.0), before;
  a[0] = 1;
  double error = r[0];
  for (size_t i = 1; i <= p; ++i) {
    double sum = r[i];
    for (size_t j = 1; j < i; ++j) sum += a[j] * r[i - j];
    const double k = -sum / error;
    before = a;
    for (size_t j = 1; j < i; ++j) a[j] += k * before[i - j];
    a[i] = k;
    error *= 1 - k * k;
    if (!(error > 0)) return Whitener();
  }
  r[0] = energy;
  const double whitened = LeftEnergy(a, r);
  if (!(whitened > 0)) return Whitener();
  *gain = whitened / energy;
  return Whitener(std::move(a), lag);
}

}  // namespace

double LeftEnergy(const std::vector<double>& a, const ColourLags& r) {
  // The quadratic form of the coefficients on the (unlifted) autocorrelation.
  double left = 0;
  for (size_t j = 0; j < a.size(); ++j)
    for (size_t k = 0; k < a.size(); ++k) left += a[j] * a[k] * r[j > k ? j - k : k - j];
  return left;
}

void NoiseColour::Add(const double* band, size_t count, double energy) {
  if (order_ <= 0 || !(energy > 0) || !std::isfinite(energy)) return;
  Tally& tally = bins_[EnergyBin(energy)];
  ++tally.frames;
  const ColourLags lags = FrameLags(band, count, energy, order_, lag_);
  for (size_t k = 0; k <= static_cast<size_t>(order_); ++k) tally.lags[k] += lags[k];
}

Whitener NoiseColour::Fit(double share, double* gain) const {
  *gain = 1;
  uint64_t total = 0;
  for (const auto& bin : bins_) total += bin.second.frames;
  if (order_ <= 0 || total == 0) return Whitener();
  // The quietest frames, whole bins up to the one that holds the share.
  const uint64_t wanted = static_cast<uint64_t>(share * static_cast<double>(total)) + 1;
  Lags r{};
  uint64_t frames = 0;
  for (const auto& bin : bins_) {
    for (size_t k = 0; k <= static_cast<size_t>(order_); ++k) r[k] += bin.second.lags[k];
    frames += bin.second.frames;
    if (frames >= wanted) break;
  }
  return FitLags(r, order_, lag_, gain);
}

void RecentColour::Add(const double* band, size_t count) {
  if (ring_.empty()) return;
  double energy = 0;
  for (size_t n = 0; n < count; ++n) energy += band[n] * band[n];
  ring_[next_] = FrameLags(band, count, energy, order_, lag_);
  next_ = (next_ + 1) % ring_.size();
  size_ = std::min(size_ + 1, ring_.size());
}

Whitener RecentColour::Fit(double share, double* gain) const {
  *gain = 1;
  if (size_ == 0) return Whitener();
  std::vector<const ColourLags*> frames;
  for (size_t i = 0; i < size_; ++i)
    if (ring_[i][0] > 0 && std::isfinite(ring_[i][0])) frames.push_back(&ring_[i]);
  if (frames.empty()) return Whitener();
  // The quietest frames by their energy, the energy of the one that holds
  // the share included, as the whole input's fit takes them.
  const size_t wanted = std::min(frames.size(), static_cast<size_t>(share * frames.size()) + 1);
  std::nth_element(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(wanted - 1),
                   frames.end(),
                   [](const ColourLags* a, const ColourLags* b) { return (*a)[0] < (*b)[0]; });
  ColourLags r{};
  for (size_t i = 0; i < wanted; ++i)
    for (size_t k = 0; k <= static_cast<size_t>(order_); ++k) r[k] += (*frames[i])[k];
  return FitLags(r, order_, lag_, gain);
}

std::vector<double> RecentColour::Whitened(const Whitener& whitener) const {
  std::vector<double> energies;
  for (size_t i = 0; i < size_; ++i)
    energies.push_back(LeftEnergy(whitener.Coefficients(),
                                  ring_[(next_ + ring_.size() - size_ + i) % ring_.size()]));
  return energies;
}

}  // namespace vadhost
