// Whether a run's result is most likely the detector's failing rather than
// the recording: nearly every frame speech, or nearly none, while the
// detector's noise level never moved (stuck where it started, so it never
// heard a pause; or at its floor, so nothing rose over it). A recording that
// is all speech or all background still moves the level, so it gets no word;
// nor does a side-chain's level at its floor with some speech, since the
// side-chain puts the floor at the background.
#pragma once

#include <cstdint>
#include <string>

namespace vadhost {

// What the warning suggests, in the run's own terms.
struct WatchedSetting {
  bool sidechain = true;  // the side-chain decided; else the module on the input (--preset raw)
  double threshold = 4;
  double startLevel = 18;  // the side-chain's
  int32_t blockLength = 512;
};

class NoiseWatch {
 public:
  // The noise level the detector starts from, at each start of the effect.
  void Start(double seed);
  // One frame: its energy and the noise level after it.
  void Frame(double energy, double level);
  void Decision(bool speech) {
    ++decided_;
    speech_ += speech;
  }
  // "" or the one warning line, naming `name`.
  std::string Warning(const std::string& name, const WatchedSetting& setting) const;

 private:
  bool NeverMoved() const;

  double seed_ = 0, floor_ = 0, loudest_ = 0;
  int64_t starts_ = 0, frames_ = 0, moved_ = 0, atFloor_ = 0;
  int64_t decided_ = 0, speech_ = 0;
};

}  // namespace vadhost
