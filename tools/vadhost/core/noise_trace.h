// The detector's noise level as its rule tracks it, for the plot: the module
// does not report it, so the host follows the frames' energies the way the
// detector does. Seeded at Init from the block length and the sample type
// the host answered; each frame at most 0.625 x ratio x the level moves it a
// quarter of the way towards that frame's energy; it never falls below a
// sixty-fourth of the seed. A frame is speech when its energy is at least
// ratio x the level after that frame.
#pragma once

#include <cstdint>

namespace vadhost {

class NoiseTrace {
 public:
  // The seed for `blockLength` samples per block; `sixteenBit` when the
  // sample-type answer was 1.
  void Init(int32_t blockLength, bool sixteenBit);
  // One frame's energy (the sum of its squared samples) at `ratio`; the
  // noise level after it.
  double Frame(double energy, double ratio);
  double Level() const { return level_; }

 private:
  double level_ = 0, floor_ = 0;
};

}  // namespace vadhost
