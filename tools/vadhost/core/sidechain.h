// The detection side-chain: the effect whose decisions become vadhost's
// labels, segments, plot and scores, fed a conditioned copy of the input.
// The copy is the voice band of the input (voice_band.h), placed by a gain
// (level_placement.h) on double pins, which carry the gain without loss.
// The effect that writes the pins ("Output", "VAD") is a separate one,
// fed the input unchanged.
//
// Two forms of placement. Two-pass, for a file that can be read twice:
// Measure() sees the whole input first, and the gain comes from its
// background. Live, for a pipe: the first LiveStartSeconds are held back and
// measured, then fed with the gain they give; the detector hears them once
// before, so that its noise level has come down from its start by the
// time it decides them. Both keep measuring the
// background over the latest WindowSeconds as they go; when the level it
// wants falls more than Placement::stepDb under the one in use, the effect
// is started afresh (Release and Init) with the new gain from that frame on.
// The rule itself cannot follow a background that rises by more than about
// 1 dB: it marks all of it as speech. So a rise counts as soon as the
// detector has found speech in at least LockedShare of the latest
// RiseSeconds and the quietest fifth of those frames lies within SteadyDb,
// more than stepDb over the level in use: a steady background under what
// else is heard. A long utterance lifts the percentile as well, but has no
// such steady floor. The frames before a rise are then forgotten. Digital
// silence is no background: a live start that heard only silence is placed
// by the first sound. Live, the gain is placed once more, without a fresh start, in the
// first pause after the window has filled, when that moves it by over
// RefineDb; and each fresh start refits the whitener to the latest frames,
// so that a background whose colour changed is whitened as it is now.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/module.h"
#include "tools/vadhost/core/effect_run.h"
#include "tools/vadhost/core/level_placement.h"
#include "tools/vadhost/core/voice_band.h"
#include "tools/vadhost/core/whitening.h"

namespace vadhost {

struct SidechainSettings {
  bool enabled = true;  // false: decisions from the module on the input itself
  double lowHz = 200, highHz = 4000;
  int whitening = 0;  // the whitener's order (whitening.h); 0: none
  int average = 1;    // frames whose mean energy each frame carries (1: its own)
  Placement placement;
  bool live = false;  // place from the input's start, not from a first pass
};

constexpr int VoiceBandOrder = 4;
constexpr double LiveStartSeconds = 0.5;
constexpr double WindowSeconds = 3.0;
constexpr double RiseSeconds = 1.0;
constexpr double LockedShare = 0.95;
constexpr double SteadyDb = 1.0;
constexpr double RefineDb = 0.2;
// Input samples a two-pass run gathers to filter at a time (whole frames).
constexpr size_t LongSamples = 1024 * FrameSamples;

class Sidechain {
 public:
  // The ratio comes from `host` (setThreshold, threshold); the pins are
  // double and the block one frame. Blocks of the side-chain effect go to
  // `sink`: `input` holds what the detector heard, and positions count from
  // each fresh start of the effect.
  Sidechain(const Module& module, const HostSettings& host, const SidechainSettings& settings,
            uint32_t sampleRate, EffectStream::BlockSink sink);
  ~Sidechain();

  // Two-pass: gathers the input into stretches of LongSamples, which the
  // voice band filters in parts side by side (four parts with AVX, two
  // without; the filter's time about 0.55 and 0.75 of piece by piece, for
  // about 9 MB: for run's one side-chain, not for sweep's many). Call it
  // before Measure.
  void GatherStretches() { stretch_ = LongSamples; }
  // Two-pass: the whole input, in pieces (samples at the 32-bit integer
  // scale, sample_scale.h), before Start.
  void Measure(const double* samples, size_t count);
  // Room for the next `count` samples of the input behind those the
  // side-chain holds, for a caller that decodes them straight into it
  // instead of into a piece of its own; valid until the next call. Then
  // MeasureRoom or FeedRoom takes them as Measure or Feed would.
  // `numbers`: every sample is known to be a number (an integer encoding),
  // so none needs testing.
  double* Room(size_t count);
  void MeasureRoom(size_t count, bool numbers);
  bool FeedRoom(size_t count, bool numbers, std::string* error);
  // Loads the effect; with two-pass placement, starts it placed.
  bool Start(std::string* error);
  bool Feed(const double* samples, size_t count, std::string* error);
  bool Finish(std::string* error);

  // Called with each input frame's decision as soon as it is made (read
  // through "VAD Status"), frame 0 first.
  void OnDecision(std::function<void(int64_t frame, bool speech)> decided) {
    decided_ = std::move(decided);
  }

  double Threshold() const { return threshold_; }
  const SidechainSettings& Settings() const { return settings_; }
  // "side-chain 200-4000 Hz, two-pass placement", for the report.
  std::string Describe() const;
  // Fresh starts after the first, when the background moved.
  int Restarts() const { return restarts_; }
  // "side-chain: background -61.2 dBFS, gain +31.4 dB, 2 fresh starts as the background moved"
  std::string Summary() const;

 private:
  // Takes the `count` samples written to Room into input_, a sample that is
  // not a number as 0 unless `numbers`.
  void Gathered(size_t count, bool numbers);
  // Filters input_'s whole frames into filtered_ and keeps the rest in
  // input_; the number of frames.
  size_t FilterFrames(VoiceBand* band);
  void MeasureFrames();
  bool DetectFrames(std::string* error);
  bool HoldBack(const double* frame, std::string* error);  // a frame of the band, not yet placed
  // A placed frame of the band, already whitened, and its energy.
  bool PlacedFrame(double* frame, double energy, std::string* error);
  // At a fresh start: fits the whitener again to the quietest of the latest
  // frames, measures them again through it, conditions `frame` (the one
  // being placed, unwhitened_ before) with it, and returns the background
  // to place; keeps all as it was and returns `wanted` when there is
  // nothing to fit.
  double Refit(double wanted, double* frame);
  void Decided(const PinBlock& block);
  // `rehearse`: the detector hears the held-back frames (pending_) once
  // before they are fed.
  bool Place(double background, std::string* error, bool rehearse = false);
  // Live: fits the whitener to the held-back start, whitens it and places
  // it by its background, rehearsed.
  bool PlaceLive(std::string* error);
  // Whitens a frame of the band and gives it the mean energy of the latest
  // frames; returns that energy.
  double Condition(double* frame, FrameAverage* average);
  // Gives a whitened frame of `energy` the mean energy of the latest frames.
  double Averaged(double* frame, double energy, FrameAverage* average);
  // Feeds pending_ with the gain in use, a frame at a time, and clears it.
  bool Push(std::string* error);
  // Feeds a frame (or the last, partial one) with the gain in use.
  bool FeedFrame(double* frame, size_t count, std::string* error);

  const Module& module_;
  HostSettings host_;
  SidechainSettings settings_;
  EffectStream::BlockSink sink_;
  std::unique_ptr<EffectStream> stream_;
  double threshold_ = 0;
  double startLevel_ = 0;
  double fall_;  // the ratio of levels stepDb apart, 10^(-stepDb / 10)
  VoiceBand measureBand_, band_;
  // The input not yet filtered, from a frame's start; gathered up to
  // stretch_ samples, or else filtered piece by piece.
  std::vector<double> input_;
  size_t inputFill_ = 0, stretch_ = 0;
  std::vector<double> filtered_, energies_;
  LevelHistogram histogram_;
  LevelWindow window_, rise_;  // the latest WindowSeconds and RiseSeconds of levels
  NoiseColour colour_;
  RecentColour recent_;
  bool refits_;                     // live and whitened: each fresh start refits the whitener
  std::vector<double> unwhitened_;  // the frame being placed, as the band gave it
  Whitener whitener_;
  FrameAverage average_, measureAverage_;
  size_t startFrames_;
  std::vector<double> frame_, pending_;
  std::vector<uint8_t> decisions_;  // ring of the latest RiseSeconds' decisions
  size_t nextDecision_ = 0, known_ = 0;
  size_t riseActive_ = 0;  // speech among them
  std::function<void(int64_t, bool)> decided_;
  int64_t framesFed_ = 0;
  size_t frameFill_ = 0;
  double loudest_ = 0;
  bool placed_ = false, refined_ = false;
  double current_ = 0, gain_ = 1, firstBackground_ = 0, firstGain_ = 1;
  int restarts_ = 0;
};

}  // namespace vadhost
