/*
 * Measures frame energies and derives the gain that puts a stream's background at a chosen
 * distance below a start level. Energies are collected either in a logarithmic histogram, whose
 * memory does not grow with the stream, or in a sliding window that holds exact values. A
 * percentile of either can serve as the background estimate. Energies are powers, so decibels are
 * divided by 10 and the gain is a square root.
 */
#include "tools/vadhost/core/level_placement.h"

#include <algorithm>
#include <cmath>

namespace vadhost {
namespace {

// frexp's exponent range for finite doubles, subnormals included.
constexpr int MinExponent = -1073, MaxExponent = 1024, BinsPerOctave = 16;

}  // namespace

// Needs a finite energy above 0. Each octave has 16 equal steps: 1.0 is 0.5 * 2^1, bin (1 + 1073)
// * 16 = 17184, and 1.5 is bin 17192.
size_t EnergyBin(double energy) {
  int exponent;
  const double mantissa = std::frexp(energy, &exponent);  // [0.5, 1)
  return static_cast<size_t>(exponent - MinExponent) * BinsPerOctave +
         static_cast<size_t>((mantissa - 0.5) * 2 * BinsPerOctave);
}

double PlacedBackground(double background, double loudest, const Placement& placement) {
  // Keeps the background at most loudDb below the loudest: 30 dB sets a floor of a thousandth of
  // it.
  return std::max(background, loudest * std::pow(10.0, -placement.loudDb / 10));
}

double PlacementGain(double background, double startLevel, const Placement& placement) {
  if (!(background > 0) || !std::isfinite(background)) return 1;
  // With startDb 20, startLevel 100 and background 4 this is sqrt(100 / 400) = 0.5; the scaled
  // background is then 1, 20 dB below 100.
  return std::sqrt(startLevel / (std::pow(10.0, placement.startDb / 10) * background));
}

void LevelHistogram::Add(double energy) {
  if (!std::isfinite(energy) || energy < 0) return;
  ++count_;
  loudest_ = std::max(loudest_, energy);
  // Zero has no logarithmic bin, so it is counted apart and ranks below all bins.
  if (energy == 0) {
    ++zeros_;
    return;
  }
  const size_t bin = EnergyBin(energy);
  if (bins_.empty())
    bins_.assign(static_cast<size_t>(MaxExponent - MinExponent + 1) * BinsPerOctave, 0);
  ++bins_[bin];
}

double LevelHistogram::Percentile(double share) const {
  if (count_ == 0) return 0;
  // The rank counts from 0: share 0.5 of 10 values looks for the sixth smallest. The answer is the
  // lower edge of its bin; a share of 1 passes every bin and gives the loudest.
  const uint64_t rank = static_cast<uint64_t>(share * static_cast<double>(count_));
  if (rank < zeros_) return 0;
  uint64_t below = zeros_;
  for (size_t bin = 0; bin < bins_.size(); ++bin) {
    below += bins_[bin];
    if (below > rank) {
      const int exponent = static_cast<int>(bin / BinsPerOctave) + MinExponent;
      const double mantissa = 0.5 + static_cast<double>(bin % BinsPerOctave) / (2 * BinsPerOctave);
      return std::ldexp(mantissa, exponent);
    }
  }
  return loudest_;
}

double FrameAverage::Add(double energy) {
  ring_[next_] = energy;
  next_ = (next_ + 1) % ring_.size();
  size_ = std::min(size_ + 1, ring_.size());
  // Summed afresh each time, so rounding errors do not build up.
  double sum = 0;
  for (size_t i = 0; i < size_; ++i)
    sum += ring_[(next_ + ring_.size() - size_ + i) % ring_.size()];
  return sum / static_cast<double>(size_);
}

void LevelWindow::Add(double energy) {
  // Digital silence (a gate, a stream not yet begun) is no background: the
  // level is placed by what is heard.
  if (!std::isfinite(energy) || !(energy > 0)) return;
  // `sorted_` holds the same values as the ring, so the oldest must be erased before its slot is
  // overwritten.
  if (size_ == ring_.size()) {
    // The oldest leaves: any one of its equals will do.
    sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), ring_[next_]));
  }
  sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), energy), energy);
  ring_[next_] = energy;
  next_ = (next_ + 1) % ring_.size();
  size_ = std::min(size_ + 1, ring_.size());
}

void LevelWindow::KeepLatest(size_t frames) {
  // Shrinks only; `next_` stays, so the newest values are the ones kept.
  if (frames >= size_) return;
  size_ = frames;
  sorted_.clear();
  for (size_t i = 0; i < size_; ++i)
    sorted_.push_back(ring_[(next_ + ring_.size() - size_ + i) % ring_.size()]);
  std::sort(sorted_.begin(), sorted_.end());
}

double LevelWindow::Percentile(double share) const {
  if (size_ == 0) return 0;
  // The cap keeps a share of 1 on the last element.
  const size_t rank = std::min(size_ - 1, static_cast<size_t>(share * static_cast<double>(size_)));
  return sorted_[rank];
}

}  // namespace vadhost
