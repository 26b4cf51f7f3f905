// A deterministic, speech-like test signal: talk spurts of harmonic bursts
// with a moving envelope, pauses of low noise, at 16-bit scale.
#pragma once

#include <cmath>
#include <cstdint>

#include "host/random.h"

namespace vadtest {

using Random = vadhost::Random;

class SpeechLikeSignal {
 public:
  explicit SpeechLikeSignal(uint32_t seed) : random_(seed) {}
  // The next sample, in [-32767, 32767].
  double Next() {
    if (--left_ <= 0) {
      talking_ = !talking_;
      left_ = talking_ ? random_.Between(3000, 20000) : random_.Between(2000, 12000);
      pitch_ = 0.02 + 0.03 * random_.Unit();
      loudness_ = 2000 + 12000 * random_.Unit();
    }
    phase_ += pitch_;
    const double noise = (random_.Unit() - 0.5) * 60.0;
    if (!talking_) return noise;
    const double envelope = 0.5 + 0.5 * std::sin(phase_ * 0.013);
    const double voice =
        std::sin(phase_) + 0.5 * std::sin(2 * phase_) + 0.25 * std::sin(3 * phase_);
    const double value = loudness_ * envelope * voice / 1.75 + noise;
    return std::fmax(-32767.0, std::fmin(32767.0, value));
  }
  Random& random() { return random_; }

 private:
  Random random_;
  bool talking_ = true;
  int32_t left_ = 0;
  double phase_ = 0, pitch_ = 0.03, loudness_ = 8000;
};

}  // namespace vadtest
