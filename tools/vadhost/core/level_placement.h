// Where the detection side-chain places the level it feeds the detector.
//
// The decision rule is scale-invariant: multiply the input by g and the
// starting noise level by g^2, and every decision is the same. The
// starting level is fixed by what the host answers at Init, so the host
// places a recording by its gain instead: it measures the background of the
// conditioned signal (a low percentile of its frame energies) and chooses
// the gain that puts the detector's starting noise level `startDb` above
// it. The background is taken as no lower than the loudest frame `loudDb`
// below, so a near-silent recording is not blown up to find speech in its
// hiss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadhost {

struct Placement {
  double startDb = 18;  // starting noise level over the background (at 18 dB the floor is near it)
  double loudDb = 50;   // the background is at least the loudest frame this far down
  double stepDb = 3;    // the wanted level moving more than this starts the detector afresh
};

// The range of Placement::startDb that options and presets accept.
constexpr double MinStartLevel = -20, MaxStartLevel = 60;

// The most frames the side-chain's frame energy may be averaged over.
constexpr int MaxAverageFrames = 8;

// The share of frames the background lies under: speech leaves at least
// this much of almost any recording to its pauses.
constexpr double BackgroundPercentile = 0.2;

// The frame energy the placement works from: the background, or the floor
// under the loudest frame when that is higher. 0 when nothing was heard.
double PlacedBackground(double background, double loudest, const Placement& placement);
// The gain that puts `startLevel` (the detector's starting noise energy)
// `startDb` above `background` (a frame energy of the unscaled signal);
// 1 for a background of 0.
double PlacementGain(double background, double startLevel, const Placement& placement);

// The bin of LevelHistogram that a positive, finite frame energy falls in.
size_t EnergyBin(double energy);

// Frame energies of a whole input, counted in bins of 1/16 of a binary
// order of magnitude, so memory does not grow with the input and an input
// scaled by a power of two lands in bins shifted by a whole number, giving
// percentiles scaled by its square exactly.
class LevelHistogram {
 public:
  void Add(double energy);
  // The lower edge of the bin that holds the fraction `share` of the frames
  // below it; 0 without frames.
  double Percentile(double share) const;
  double Loudest() const { return loudest_; }

 private:
  std::vector<uint64_t> bins_;
  uint64_t zeros_ = 0, count_ = 0;
  double loudest_ = 0;
};

// The mean energy of the latest `frames` frames (fewer at the start): at
// high rates a 512-sample frame is short, and a narrow-band background's
// energy swings from one to the next; the mean of a few swings less.
class FrameAverage {
 public:
  explicit FrameAverage(size_t frames) : ring_(frames > 0 ? frames : 1) {}
  // Adds a frame's energy and returns the mean of the latest ones, summed
  // oldest first, so an input scaled by a power of two gives it scaled by
  // its square exactly.
  double Add(double energy);
  void Clear() { next_ = size_ = 0; }

 private:
  std::vector<double> ring_;
  size_t next_ = 0, size_ = 0;
};

// The frame energies of the latest `frames` frames that were not silent,
// for a background that follows the recording as it goes.
class LevelWindow {
 public:
  explicit LevelWindow(size_t frames) : ring_(frames) {}
  void Add(double energy);
  size_t Size() const { return size_; }
  size_t Capacity() const { return ring_.size(); }
  // The energy the fraction `share` of the held frames lies under (exact).
  double Percentile(double share) const;
  // Forgets all but the latest `frames` frames.
  void KeepLatest(size_t frames);

 private:
  std::vector<double> ring_;
  size_t next_ = 0, size_ = 0;
  // The held energies in order, kept as they come and go: a percentile per
  // frame is then one look-up instead of a selection over the window.
  std::vector<double> sorted_;
};

}  // namespace vadhost
