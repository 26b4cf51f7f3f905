/*
 * Starts the noise level from the block length and sample type, then per frame moves it first and
 * clamps it to the floor afterwards.
 */
#include "tools/vadhost/core/noise_trace.h"

namespace vadhost {

void NoiseTrace::Init(int32_t blockLength, bool sixteenBit) {
  // 1024^2 for 16-bit samples, 67108860^2 for every other type.
  level_ = blockLength * (sixteenBit ? 1048576.0 : 4503599090499600.0);
  floor_ = level_ * 0.015625;
}

double NoiseTrace::Frame(double energy, double ratio) {
  if (energy <= ratio * 0.625 * level_) level_ = 0.25 * energy + 0.75 * level_;
  if (floor_ > level_) level_ = floor_;
  return level_;
}

}  // namespace vadhost
