#include "tools/vadhost/core/noise_watch.h"

#include <algorithm>
#include <cstdio>

namespace vadhost {
namespace {

// Falling from its start to its floor (a sixty-fourth) takes the level at
// most 15 frames, a quarter of the way each: those are no movement of its own.
constexpr int64_t FallFrames = 15;
// Fewer frames tell too little to say anything.
constexpr int64_t FewestFrames = 100;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

void NoiseWatch::Start(double seed) {
  seed_ = seed;
  floor_ = seed * 0.015625;  // as the trace has it, so the two compare exactly
  ++starts_;
}

void NoiseWatch::Frame(double energy, double level) {
  ++frames_;
  loudest_ = std::max(loudest_, energy);
  if (level == floor_) {
    ++atFloor_;
  } else if (level != seed_) {
    ++moved_;
  }
}

bool NoiseWatch::NeverMoved() const { return moved_ <= FallFrames * starts_ + frames_ / 100; }

std::string NoiseWatch::Warning(const std::string& name, const WatchedSetting& setting) const {
  // Digital silence is no speech, rightly, whatever the level did.
  if (decided_ < FewestFrames || loudest_ == 0 || !NeverMoved()) return "";
  const double share = static_cast<double>(speech_) / static_cast<double>(decided_);
  const bool all = share > 0.95;
  if (!all && share >= 0.01) return "";
  // The side-chain puts the floor at the background, so a level that stays
  // there is the rule at work: a word in a long pause is a recording so,
  // and only no speech at all is suspect.
  if (!all && setting.sidechain && speech_ > 0 && 2 * atFloor_ > frames_) return "";
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f%%", 100 * share);
  std::string line =
      name + ": warning: " + percent + " of the frames decided speech, and the detector's noise ";
  if (all) {
    line += "level never moved from its start: it heard no pause to learn the background from. ";
  } else if (2 * atFloor_ > frames_) {
    line += "level stayed at its floor: nothing rose over it. ";
  } else {
    line += "level never moved from its start: nothing rose over it. ";
  }
  const std::string more = all ? "higher" : "lower";
  const std::string ratio = " --threshold (" + Number(setting.threshold) + " now)";
  if (setting.sidechain) {
    return line + "Try a " + more + " --start-level (" + Number(setting.startLevel) +
           " dB now) or a " + more + ratio;
  }
  return line +
         "Its start comes from the block length and the pin type: leave out --preset raw (the "
         "side-chain places the level by the input), or try a " +
         (all ? "larger" : "smaller") + " --block (" + std::to_string(setting.blockLength) +
         " now) or a " + more + ratio;
}

}  // namespace vadhost
