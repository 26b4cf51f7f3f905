// The voice band of the detection side-chain: a Butterworth band-pass that
// keeps what speech puts energy into and removes what an energy detector
// would take for speech, rumble and mains hum below it and hiss above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadhost {

// A high-pass and a low-pass Butterworth filter of `order` (2 or 4), each as
// order / 2 second-order sections, run in double. An edge at 0 Hz, or at
// or above the Nyquist frequency, is left out. The filter is linear and
// made only of multiplications and additions, so an input scaled by a
// power of two gives the output scaled by it, bit for bit.
class VoiceBand {
 public:
  VoiceBand(double lowHz, double highHz, int order, uint32_t sampleRate);
  // Filters `count` samples from `in` into `out` (they may be the same).
  void Process(const double* in, double* out, size_t count);

 private:
  struct Section {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
  };
  std::vector<Section> sections_;
};

}  // namespace vadhost
