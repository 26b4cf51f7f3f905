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
// or above the Nyquist frequency, is left out. Each section runs with its
// numerator's shape alone, (1, -2, 1) or (1, 2, 1), so that its step has
// two multiplications fewer, and the product of the sections' gains scales
// the last one's output, off the recursion. The filter is linear and made
// only of multiplications and additions, so an input scaled by a power of
// two gives the output scaled by it, bit for bit.
class VoiceBand {
 public:
  VoiceBand(double lowHz, double highHz, int order, uint32_t sampleRate);
  // Filters `count` samples from `in` into `out` (they may be the same).
  // Up to four sections run side by side in SSE2, a section a sample behind
  // the one before it, each with the plain form's operations, so the bits
  // are ProcessPlain's: the sections' recursions overlap instead of waiting
  // for each other's results (about half the time).
  void Process(const double* in, double* out, size_t count);
  // The same for a long stretch whose output nothing waits for (`in` and
  // `out` apart), in `lanes` lanes of the registers side by side: 4 where
  // LongLanes() is 4, else 2. The stretch is cut in that many parts, each
  // but the first filtered from rest a head earlier, so that the parts'
  // recursions overlap. Then the exact state runs on from the end of each
  // part until its bits equal the next part's state at a checkpoint, from
  // where on that part's outputs are the exact ones (a stable filter
  // forgets where it started). The bits are ProcessPlain's whatever the
  // input; only the time depends on how soon the states meet.
  void ProcessLong(const double* in, double* out, size_t count, int lanes = LongLanes());
  // 4 where the processor and the system have AVX, else 2 (SSE2).
  static int LongLanes();
  // The same, section after section for each sample (the tests' oracle).
  void ProcessPlain(const double* in, double* out, size_t count);

  // Samples a lane starts before the lane before it ends, and the spacing
  // of its checkpoints. From rest, the states met about 18,000 samples in
  // on most stretches of noise and of the corpus measured at 44.1 and
  // 48 kHz, and within 70,000 on all; a longer head cost more than the one
  // lane's catch-up it saved.
  static constexpr size_t LongHead = 16384, LongCheck = 64;

 private:
  // y = x + z1, z1 = (b1 x + z2) - a1 y, z2 = x - a2 y; b1 is -2 or 2, so
  // b1 x is exact. z2 goes in before a1 y comes off, so that the recursion
  // through z1 waits for an addition, a multiplication and a subtraction.
  struct Section {
    double b1, a1, a2;
    double z1 = 0, z2 = 0;
  };
  void ProcessSideBySide(const double* in, double* out, size_t count);
  template <size_t L>
  void ProcessLanes(const double* in, double* out, size_t count);
  std::vector<Section> sections_;
  double gain_ = 1;                  // the sections' gains, multiplied in their order
  std::vector<double> checkpoints_;  // the lanes' states every LongCheck samples
};

}  // namespace vadhost
