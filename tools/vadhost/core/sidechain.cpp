#include "tools/vadhost/core/sidechain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vadhost {
namespace {

// Full scale at the 32-bit integer scale, for levels in dB.
constexpr double FullScale = 2147483648.0;
// Frames of a filtered stretch taken through the steps after the filter
// together: 32 KB, which the first-level cache holds.
constexpr size_t CachedFrames = 8;

double Energy(const double* samples, size_t count) {
  double energy = 0;
  for (size_t i = 0; i < count; ++i) energy += samples[i] * samples[i];
  return energy;
}

// Energy() of each of `frames` frames, four frames at once so that one's
// additions need not wait for another's.
void FrameEnergies(const double* samples, size_t frames, double* energies) {
  size_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    const double* s = samples + f * FrameSamples;
    double e0 = 0, e1 = 0, e2 = 0, e3 = 0;
    for (size_t i = 0; i < FrameSamples; ++i) {
      e0 += s[i] * s[i];
      e1 += s[i + FrameSamples] * s[i + FrameSamples];
      e2 += s[i + 2 * FrameSamples] * s[i + 2 * FrameSamples];
      e3 += s[i + 3 * FrameSamples] * s[i + 3 * FrameSamples];
    }
    energies[f] = e0;
    energies[f + 1] = e1;
    energies[f + 2] = e2;
    energies[f + 3] = e3;
  }
  for (; f < frames; ++f) energies[f] = Energy(samples + f * FrameSamples, FrameSamples);
}

// How far `level` lies above `from`, in dB; 0 when either is not placed.
double Db(double level, double from) {
  return level > 0 && from > 0 ? 10 * std::log10(level / from) : 0;
}

// Db(level, from) < -db, where `fall` is 10^(-db / 10): a ratio a millionth
// or more off `fall` (10^-6 of a dB and more, far beyond the rounding of
// log10) answers alone, so the log10 is taken only next to the edge.
bool FellBy(double level, double from, double db, double fall) {
  if (!(level > 0 && from > 0)) return 0 < -db;
  const double ratio = level / from;
  if (ratio > fall * (1 + 1e-6)) return false;
  if (ratio < fall * (1 - 1e-6)) return true;
  return Db(level, from) < -db;
}

HostSettings SidechainHost(const HostSettings& host) {
  HostSettings settings;
  settings.setThreshold = host.setThreshold;
  settings.threshold = host.threshold;
  settings.pinType = PinType::Double;
  settings.blockLength = FrameSamples;
  settings.decisionsOnly = true;
  return settings;
}

}  // namespace

Sidechain::Sidechain(const Module& module, const HostSettings& host,
                     const SidechainSettings& settings, uint32_t sampleRate,
                     EffectStream::BlockSink sink)
    : module_(module),
      host_(SidechainHost(host)),
      settings_(settings),
      sink_(std::move(sink)),
      // The noise level Init seeds from the answers for double pins and a
      // block of one frame.
      startLevel_(FrameSamples * 4503599090499600.0),
      fall_(std::pow(10.0, -settings.placement.stepDb / 10)),
      measureBand_(settings.lowHz, settings.highHz, VoiceBandOrder, sampleRate),
      band_(settings.lowHz, settings.highHz, VoiceBandOrder, sampleRate),
      window_(static_cast<size_t>(std::ceil(WindowSeconds * sampleRate / FrameSamples))),
      rise_(std::min(window_.Capacity(),
                     static_cast<size_t>(std::ceil(RiseSeconds * sampleRate / FrameSamples)))),
      colour_(settings.whitening, WhiteningLag(sampleRate)),
      // Two-pass placement keeps the whole input's fit: refitting at its
      // fresh starts did worse on the stepping backgrounds.
      recent_(settings.live ? settings.whitening : 0, WhiteningLag(sampleRate), window_.Capacity()),
      refits_(settings.live && settings.whitening > 0),
      average_(static_cast<size_t>(settings.average)),
      measureAverage_(static_cast<size_t>(settings.average)),
      startFrames_(static_cast<size_t>(std::ceil(LiveStartSeconds * sampleRate / FrameSamples))),
      frame_(FrameSamples),
      decisions_(rise_.Capacity()) {}

Sidechain::~Sidechain() = default;

double* Sidechain::Room(size_t count) {
  // The buffer only grows, so that it is not filled with zeros first each time.
  if (inputFill_ + count > input_.size()) input_.resize(inputFill_ + count);
  return &input_[inputFill_];
}

void Sidechain::Gathered(size_t count, bool numbers) {
  // A sample that is not a number would stay in the filter's state for good.
  double* samples = &input_[inputFill_];
  if (!numbers)
    for (size_t i = 0; i < count; ++i)
      if (!std::isfinite(samples[i])) samples[i] = 0.0;
  inputFill_ += count;
}

size_t Sidechain::FilterFrames(VoiceBand* band) {
  const size_t frames = inputFill_ / FrameSamples, count = frames * FrameSamples;
  filtered_.resize(count);
  band->ProcessLong(input_.data(), filtered_.data(), count);
  std::copy(input_.begin() + static_cast<std::ptrdiff_t>(count),
            input_.begin() + static_cast<std::ptrdiff_t>(inputFill_), input_.begin());
  inputFill_ -= count;
  energies_.resize(frames);
  return frames;
}

void Sidechain::Measure(const double* samples, size_t count) {
  std::copy(samples, samples + count, Room(count));
  MeasureRoom(count, false);
}

void Sidechain::MeasureRoom(size_t count, bool numbers) {
  Gathered(count, numbers);
  if (inputFill_ >= stretch_) MeasureFrames();
}

void Sidechain::MeasureFrames() {
  const size_t frames = FilterFrames(&measureBand_);
  // A few frames at a time, so that the colour's sums find them in the
  // cache where their energies left them.
  for (size_t f = 0; f < frames;) {
    const size_t end = f + std::min(CachedFrames, frames - f);
    FrameEnergies(&filtered_[f * FrameSamples], end - f, &energies_[f]);
    for (; f < end; ++f) {
      const double energy = energies_[f];
      histogram_.Add(settings_.average > 1 ? measureAverage_.Add(energy) : energy);
      colour_.Add(&filtered_[f * FrameSamples], FrameSamples, energy);
    }
  }
}

void Sidechain::Decided(const PinBlock& block) {
  // Blocks are frames, so each carries one frame's decision, one frame late.
  if (!block.rehearsal && block.position >= FrameSamples &&
      block.position - FrameSamples < block.inputLength && block.count > 0) {
    const uint8_t speech = block.vad[0] != 0;
    if (known_ == decisions_.size()) {
      riseActive_ -= decisions_[nextDecision_];
    } else {
      ++known_;
    }
    decisions_[nextDecision_] = speech;
    riseActive_ += speech;
    nextDecision_ = (nextDecision_ + 1) % decisions_.size();
  }
  sink_(block);
}

bool Sidechain::Start(std::string* error) {
  stream_ = std::make_unique<EffectStream>(module_, host_,
                                           [this](const PinBlock& block) { Decided(block); });
  if (!stream_->Start(error)) return false;
  threshold_ = stream_->Threshold();
  if (settings_.live) return true;
  MeasureFrames();
  if (inputFill_ > 0) {
    // The last, partial frame.
    filtered_.resize(inputFill_);
    measureBand_.Process(input_.data(), filtered_.data(), inputFill_);
    histogram_.Add(Energy(filtered_.data(), filtered_.size()));
    inputFill_ = 0;
  }
  // The whitener's share of the quiet frames' energy scales the background
  // measured before it.
  double whitening = 1;
  whitener_ = colour_.Fit(BackgroundPercentile, &whitening);
  loudest_ = whitening * histogram_.Loudest();
  return Place(whitening * PlacedBackground(histogram_.Percentile(BackgroundPercentile),
                                            histogram_.Loudest(), settings_.placement),
               error);
}

bool Sidechain::Push(std::string* error) {
  for (size_t at = 0; at < pending_.size(); at += FrameSamples) {
    if (!FeedFrame(&pending_[at], std::min<size_t>(FrameSamples, pending_.size() - at), error))
      return false;
  }
  pending_.clear();
  return true;
}

bool Sidechain::FeedFrame(double* frame, size_t count, std::string* error) {
  for (size_t i = 0; i < count; ++i) frame[i] *= gain_;
  if (!stream_->Feed(frame, count, error)) return false;
  if (count < FrameSamples) return true;  // the last, partial frame: decided by Finish
  bool speech = false;
  if (decided_) {
    if (!stream_->Decision(&speech, error)) return false;
    decided_(framesFed_, speech);
  }
  ++framesFed_;
  return true;
}

bool Sidechain::Place(double background, std::string* error, bool rehearse) {
  if (placed_) {
    // The frames before keep their decisions; the detector starts afresh
    // on the next one.
    if (!stream_->Restart(error)) return false;
    ++restarts_;
  }
  placed_ = true;
  current_ = background;
  gain_ = PlacementGain(background, startLevel_, settings_.placement);
  if (!(firstBackground_ > 0)) {
    // The report names the first placement by a sound, not by silence.
    firstBackground_ = background;
    firstGain_ = gain_;
  }
  const size_t whole = pending_.size() / FrameSamples * FrameSamples;
  if (rehearse && whole > 0 && background > 0) {
    // The detector hears the held-back frames once before they are fed for
    // real, as if it had listened while they were measured: its noise level
    // comes down from its start over them instead of over as many frames of
    // the stream, deaf meanwhile to quiet speech.
    std::vector<double> heard(whole);
    for (size_t i = 0; i < whole; ++i) heard[i] = pending_[i] * gain_;
    if (!stream_->Rehearse(heard.data(), whole, error)) return false;
  }
  return Push(error);
}

double Sidechain::Condition(double* frame, FrameAverage* average) {
  whitener_.Process(frame, FrameSamples);
  return Averaged(frame, Energy(frame, FrameSamples), average);
}

double Sidechain::Averaged(double* frame, double energy, FrameAverage* average) {
  if (settings_.average <= 1) return energy;
  // The frame carries the mean energy of the latest frames: scaled to it,
  // or, silent, filled with it.
  const double mean = average->Add(energy);
  if (energy > 0) {
    const double gain = std::sqrt(mean / energy);
    for (size_t i = 0; i < FrameSamples; ++i) frame[i] *= gain;
  } else {
    std::fill(frame, frame + FrameSamples, std::sqrt(mean / FrameSamples));
  }
  return mean;
}

bool Sidechain::HoldBack(const double* frame, std::string* error) {
  // Live: the start is held back and measured for the whitener until
  // there is enough of it.
  colour_.Add(frame, FrameSamples, Energy(frame, FrameSamples));
  recent_.Add(frame, FrameSamples);
  pending_.insert(pending_.end(), frame, frame + FrameSamples);
  return pending_.size() < startFrames_ * FrameSamples || PlaceLive(error);
}

bool Sidechain::PlacedFrame(double* frame, double energy, std::string* error) {
  energy = Averaged(frame, energy, &average_);
  window_.Add(energy);
  rise_.Add(energy);
  loudest_ = std::max(loudest_, energy);
  if (window_.Size() >= startFrames_) {
    double wanted =
        PlacedBackground(window_.Percentile(BackgroundPercentile), loudest_, settings_.placement);
    const double placedWanted = wanted;
    const bool fell = FellBy(wanted, current_, settings_.placement.stepDb, fall_);
    // A rise counts once the detector has been locked on "speech" for the
    // latest RiseSeconds while the quietest of those frames lie within
    // SteadyDb of each other, more than stepDb over the level in use: a
    // louder background under whatever else is heard. Speech alone, however
    // long, has no such steady floor under it.
    const size_t riseFrames = rise_.Capacity();
    const double risen = rise_.Percentile(BackgroundPercentile);
    const bool rose =
        rise_.Size() == riseFrames && known_ >= riseFrames &&
        static_cast<double>(riseActive_) >= LockedShare * static_cast<double>(riseFrames) &&
        Db(risen, current_) > settings_.placement.stepDb &&
        Db(risen, rise_.Percentile(0)) <= SteadyDb;
    if (rose) {
      // The frames before the rise heard another background.
      wanted = PlacedBackground(risen, loudest_, settings_.placement);
      window_.KeepLatest(riseFrames);
      recent_.KeepLatest(riseFrames);
    }
    // A start in digital silence placed nothing: the first sound places it.
    const bool unplaced = !(current_ > 0) && wanted > 0;
    const bool restart = unplaced || fell || rose;
    // Live, the start's few frames place the level only roughly; once the
    // window is full, its first pause is placed again by all of it.
    bool refine = false;
    if (settings_.live && !refined_ && window_.Size() == window_.Capacity() && known_ > 0 &&
        !decisions_[(nextDecision_ + decisions_.size() - 1) % decisions_.size()]) {
      refined_ = true;
      refine = std::fabs(Db(placedWanted, current_)) > RefineDb;
    }
    if (restart || refine) {
      // Everything before this frame with the old gain; this frame is the
      // first the new one reaches.
      if (!Push(error)) return false;
      if (refits_) wanted = Refit(wanted, frame);
      pending_.insert(pending_.end(), frame, frame + FrameSamples);
      if (restart) return Place(wanted, error);
      // A small move needs no fresh start: the detector keeps its state and
      // hears the new gain, which in its steady state (the noise level at
      // its floor) decides as a fresh start with that gain would.
      current_ = wanted;
      gain_ = PlacementGain(wanted, startLevel_, settings_.placement);
      return Push(error);
    }
  }
  if (!pending_.empty() && !Push(error)) return false;
  return FeedFrame(frame, FrameSamples, error);
}

double Sidechain::Refit(double wanted, double* frame) {
  double share = 1;
  Whitener whitener = recent_.Fit(BackgroundPercentile, &share);
  const std::vector<double> energies = recent_.Whitened(whitener);
  // The window measured again as the new whitener leaves it, so that the
  // next step is measured from the level placed now.
  const size_t frames = static_cast<size_t>(settings_.average);
  LevelWindow window(window_.Capacity()), rise(rise_.Capacity());
  FrameAverage mean(frames);
  double loudest = 0;
  for (size_t i = 0; i < energies.size(); ++i) {
    const double heard = frames > 1 ? mean.Add(energies[i]) : energies[i];
    window.Add(heard);
    if (i + rise.Capacity() >= energies.size()) rise.Add(heard);
    loudest = std::max(loudest, heard);
  }
  const double background =
      PlacedBackground(window.Percentile(BackgroundPercentile), loudest, settings_.placement);
  if (!(background > 0) || energies.empty()) return wanted;
  whitener_ = std::move(whitener);
  window_ = std::move(window);
  rise_ = std::move(rise);
  loudest_ = loudest;
  // This frame again, after the latest frames' energies as the new
  // whitener leaves them.
  average_.Clear();
  for (size_t i = energies.size() - std::min(energies.size(), frames); i + 1 < energies.size(); ++i)
    average_.Add(energies[i]);
  std::copy(unwhitened_.begin(), unwhitened_.end(), frame);
  Condition(frame, &average_);
  return background;
}

bool Sidechain::PlaceLive(std::string* error) {
  // The held-back frames, conditioned, measured again.
  double whitening = 1;
  whitener_ = colour_.Fit(BackgroundPercentile, &whitening);
  loudest_ = 0;
  for (size_t at = 0; at + FrameSamples <= pending_.size(); at += FrameSamples) {
    const double energy = Condition(&pending_[at], &average_);
    window_.Add(energy);
    loudest_ = std::max(loudest_, energy);
  }
  double background = window_.Percentile(BackgroundPercentile);
  if (window_.Size() == 0) {
    // Input shorter than a frame: its part of a frame, as a frame.
    background = Energy(frame_.data(), frameFill_) * FrameSamples / std::max<size_t>(frameFill_, 1);
    loudest_ = background;
  }
  return Place(PlacedBackground(background, loudest_, settings_.placement), error, true);
}

bool Sidechain::Feed(const double* samples, size_t count, std::string* error) {
  std::copy(samples, samples + count, Room(count));
  return FeedRoom(count, false, error);
}

bool Sidechain::FeedRoom(size_t count, bool numbers, std::string* error) {
  Gathered(count, numbers);
  // Live output is decided as it comes; a two-pass run can wait.
  return (!settings_.live && inputFill_ < stretch_) || DetectFrames(error);
}

bool Sidechain::DetectFrames(std::string* error) {
  const size_t frames = FilterFrames(&band_);
  size_t f = 0;
  for (; f < frames && !placed_; ++f)
    if (!HoldBack(&filtered_[f * FrameSamples], error)) return false;
  if (f == frames) return true;
  if (refits_) {
    // A fresh start may refit the whitener, which the next frame must hear
    // already: one frame at a time.
    for (; f < frames; ++f) {
      double* frame = &filtered_[f * FrameSamples];
      recent_.Add(frame, FrameSamples);
      unwhitened_.assign(frame, frame + FrameSamples);
      whitener_.Process(frame, FrameSamples);
      if (!PlacedFrame(frame, Energy(frame, FrameSamples), error)) return false;
    }
    return true;
  }
  // Placed, the whitener holds still: the rest of the frames whitened a
  // few at a time, their energies side by side, and fed while the cache
  // holds them.
  while (f < frames) {
    const size_t end = f + std::min(CachedFrames, frames - f);
    double* few = &filtered_[f * FrameSamples];
    whitener_.Process(few, (end - f) * FrameSamples);
    FrameEnergies(few, end - f, &energies_[f]);
    for (; f < end; ++f)
      if (!PlacedFrame(&filtered_[f * FrameSamples], energies_[f], error)) return false;
  }
  return true;
}

bool Sidechain::Finish(std::string* error) {
  if (!DetectFrames(error)) return false;
  // The last, partial frame.
  frameFill_ = inputFill_;
  band_.Process(input_.data(), frame_.data(), frameFill_);
  inputFill_ = 0;
  // Live input shorter than the measured start: placed by what there is.
  if (!placed_ && !PlaceLive(error)) return false;
  whitener_.Process(frame_.data(), frameFill_);
  pending_.assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(frameFill_));
  if (!Push(error) || !stream_->Finish(error)) return false;
  if (frameFill_ > 0 && decided_) {
    // The zeros that end the input completed its last, partial frame.
    bool speech = false;
    if (!stream_->Decision(&speech, error)) return false;
    decided_(framesFed_, speech);
  }
  return true;
}

std::string Sidechain::Describe() const {
  char text[160];
  char whitening[80] = "";
  if (settings_.whitening > 0)
    std::snprintf(whitening, sizeof whitening, ", whitened (order %d)", settings_.whitening);
  if (settings_.average > 1)
    std::snprintf(whitening + std::strlen(whitening), sizeof whitening - std::strlen(whitening),
                  ", energy over %d frames", settings_.average);
  std::snprintf(text, sizeof text, "side-chain %g-%g Hz%s, start %g dB, %s placement",
                settings_.lowHz, settings_.highHz, whitening, settings_.placement.startDb,
                settings_.live ? "live" : "two-pass");
  return text;
}

std::string Sidechain::Summary() const {
  char text[200];
  const double level = 10 * std::log10(firstBackground_ / FrameSamples / (FullScale * FullScale));
  std::snprintf(text, sizeof text,
                "side-chain: background %.1f dBFS, gain %+.1f dB, %d fresh start%s as the "
                "background moved",
                level, 20 * std::log10(firstGain_), restarts_, restarts_ == 1 ? "" : "s");
  return text;
}

}  // namespace vadhost
