// The --plot picture: an SVG with the waveform envelope, the speech segments
// shaded over it, and below it each frame's level in dB with the raw
// per-frame decision behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vadhost/segments.h"

namespace vadhost {

struct PlotData {
  std::string title;
  uint32_t sampleRate = 0;
  const std::vector<double>* samples = nullptr;    // one channel, 32-bit integer scale
  const std::vector<Segment>* segments = nullptr;  // as written to the labels
  const std::vector<uint8_t>* decision = nullptr;  // raw, per input sample
  const std::vector<double>* frameLevelDb = nullptr;
};

std::string PlotSvg(const PlotData& data);

}  // namespace vadhost
