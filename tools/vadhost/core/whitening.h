// The background's colour, taken out of what the detector hears. An energy
// detector in coloured noise does best on a spectrum flattened where the
// noise is strong: brown noise and hum put most of their energy into a few
// hundred hertz, where a frame's energy then swings with a handful of
// degrees of freedom and buries the speech beside it. A low-order linear
// predictor fitted to the quietest frames is the inverse of the background's
// spectrum; run as a short FIR after the voice band, it leaves the
// background near white in the band and weighs the rest of the band up.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vadhost {

constexpr int MaxWhiteningOrder = 8;

// The whitener's tap spacing at `sampleRate`: the taps about as far apart
// as at 8 kHz, where the voice band fills the spectrum.
size_t WhiteningLag(uint32_t sampleRate);

// A short FIR, the prediction error filter 1 + a1 z^-L + ... + ap z^-pL
// with taps `lag` L samples apart: at a high rate the band is a small part
// of the spectrum, and a predictor over every L-th sample whitens it as one
// at the rate / L would.
// Linear and made of multiplications and additions only, so an input scaled
// by a power of two gives the output scaled by it, bit for bit.
class Whitener {
 public:
  Whitener() = default;  // passes the signal through
  Whitener(std::vector<double> coefficients, size_t lag);
  // Filters `count` samples in place.
  void Process(double* samples, size_t count);
  // The same from a copy of the history and the samples, front to back
  // (the tests' oracle).
  void ProcessPlain(double* samples, size_t count);
  const std::vector<double>& Coefficients() const { return a_; }

 private:
  void SaveHistory(size_t length);

  std::vector<double> a_{1.0};
  size_t lag_ = 1;
  std::vector<double> history_;  // the latest order x lag inputs, oldest first
  std::vector<double> inputs_;   // the history and the first samples being filtered
};

// The autocorrelation of a frame of the voice band at lags 0, L, ..., pL;
// lag 0 is the frame's `energy`, which the caller has.
using ColourLags = std::array<double, MaxWhiteningOrder + 1>;
ColourLags FrameLags(const double* band, size_t count, double energy, int order, size_t lag);
// The same sums, one lag at a time without SSE2: the tests' oracle.
ColourLags FrameLagsPlain(const double* band, size_t count, double energy, int order, size_t lag);
// What the prediction error filter `a` leaves of the energy of a frame whose
// lags are `r` (the frame's edges aside).
double LeftEnergy(const std::vector<double>& a, const ColourLags& r);

// The voice band's autocorrelation per frame, summed per level bin of the
// frames' energy (the bins of LevelHistogram), so that the quietest share of
// a whole input can be fitted without keeping its frames.
class NoiseColour {
 public:
  NoiseColour(int order, size_t lag) : order_(order), lag_(lag > 0 ? lag : 1) {}
  int Order() const { return order_; }
  // A frame of the voice band, `count` samples, and its energy.
  void Add(const double* band, size_t count, double energy);
  // The whitener fitted to the quietest `share` of the frames, and in
  // `gain` the share of their energy it leaves.
  Whitener Fit(double share, double* gain) const;
  void Clear() { bins_.clear(); }

 private:
  using Lags = ColourLags;
  struct Tally {
    uint64_t frames = 0;
    Lags lags{};
  };
  int order_;
  size_t lag_;
  std::map<size_t, Tally> bins_;
};

// The voice band's autocorrelation of each of the latest frames, so that a
// detector started afresh (the background moved) hears a whitener fitted to
// the background it has now, not to the one the input began with.
class RecentColour {
 public:
  RecentColour(int order, size_t lag, size_t frames)
      : order_(order), lag_(lag > 0 ? lag : 1), ring_(order > 0 ? frames : 0) {}
  // A frame of the voice band, before whitening.
  void Add(const double* band, size_t count);
  // The whitener fitted to the quietest `share` of the held frames (by their
  // energy in the band), and in `gain` the share of their energy it leaves.
  Whitener Fit(double share, double* gain) const;
  // What `whitener` leaves of each held frame's energy, oldest first.
  std::vector<double> Whitened(const Whitener& whitener) const;
  size_t Size() const { return size_; }
  // Forgets all but the latest `frames` frames.
  void KeepLatest(size_t frames) { size_ = std::min(size_, frames); }

 private:
  int order_;
  size_t lag_;
  std::vector<ColourLags> ring_;
  size_t next_ = 0, size_ = 0;
};

}  // namespace vadhost
