// The --plot picture: an SVG with the waveform envelope, the speech segments
// shaded over it, a lane of the raw per-frame decisions above a lane of the
// shaped segments, and below them each frame's level in dB as the deciding
// detector heard it, with its noise level, the threshold (ratio x noise
// level) and the raw decisions behind them. The time axis counts seconds,
// minutes or hours as the length asks.
//
// The picture is drawn from a summary that is filled as the input streams
// through and stays small on any length: per frame while the input is
// short, then ever coarser (neighbours merged in pairs) beyond a fixed
// number of points, far more than the picture has pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vadhost/core/segments.h"

namespace vadhost {

class PlotSummary {
 public:
  // One channel at the 32-bit integer scale, as it goes to the module.
  void AddSamples(const double* samples, size_t count);
  // The next frame's mean square and the noise level after it (as the
  // mean square of a frame of noise), in units of full scale squared.
  void AddFrameLevel(double meanSquare, double noise);
  // The deciding effect's ratio: the threshold line is ratio x noise level.
  void SetRatio(double ratio) { ratio_ = ratio; }
  // The next frame's raw decision.
  void AddFrameDecision(bool speech);
  // A shaped segment, as written to the labels.
  void AddSegment(const Segment& segment);

  std::string Svg(const std::string& title, uint32_t sampleRate, int64_t length) const;

  // Values of neighbouring spans merged in pairs whenever `Cap` are full.
  template <typename T>
  struct Series {
    std::vector<T> values;
    T partial{};
    uint64_t partialCount = 0;
    uint64_t span = 1;  // units per value
    void Add(const T& unit);
    std::vector<T> All() const;  // with the partial value at the end
  };
  struct Envelope {
    double low = 0, high = 0;
    void Merge(const Envelope& other);
  };
  struct Tally {
    double sum = 0;
    uint64_t count = 0;
    void Merge(const Tally& other);
  };
  static constexpr size_t Cap = 8192;
  static constexpr uint64_t EnvelopeUnit = 64;  // samples per envelope unit

 private:
  Series<Envelope> envelope_;
  Envelope unit_;
  uint64_t unitFill_ = 0;
  Series<Tally> levels_, noise_, decisions_;  // per frame
  double ratio_ = 4.0;
  std::vector<Segment> segments_;
  int64_t mergeGap_ = 0;  // segments closer than this were merged to keep the list short
};

}  // namespace vadhost
