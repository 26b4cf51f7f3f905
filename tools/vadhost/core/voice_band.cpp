#include "tools/vadhost/core/voice_band.h"

#include <cmath>

namespace vadhost {

VoiceBand::VoiceBand(double lowHz, double highHz, int order, uint32_t sampleRate) {
  const double pi = std::acos(-1.0);
  const double nyquist = sampleRate / 2.0;
  // The bilinear transform of the analogue Butterworth sections, each with
  // the quality factor of its pole pair, warped to the edge frequency.
  const auto add = [&](bool high, double hz, double q) {
    const double w = 2 * pi * hz / sampleRate;
    const double c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    const double edge = high ? (1 + c) / 2 : (1 - c) / 2;
    Section s;
    s.b0 = edge / a0;
    s.b1 = (high ? -2 * edge : 2 * edge) / a0;
    s.b2 = edge / a0;
    s.a1 = -2 * c / a0;
    s.a2 = (1 - alpha) / a0;
    sections_.push_back(s);
  };
  for (int k = 0; k < order / 2; ++k) {
    const double q = 1 / (2 * std::cos(pi * (2 * k + 1) / (2 * order)));
    if (lowHz > 0 && lowHz < nyquist) add(true, lowHz, q);
    if (highHz > 0 && highHz < nyquist) add(false, highHz, q);
  }
}

void VoiceBand::Process(const double* in, double* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double x = in[i];
    // Transposed direct form II: two state values per section.
    for (Section& s : sections_) {
      const double y = s.b0 * x + s.z1;
      s.z1 = s.b1 * x - s.a1 * y + s.z2;
      s.z2 = s.b2 * x - s.a2 * y;
      x = y;
    }
    out[i] = x;
  }
}

}  // namespace vadhost
