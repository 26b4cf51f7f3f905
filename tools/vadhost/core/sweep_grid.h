// The grid of vadhost sweep: its settings, their figures, the ranking and
// the report's CSV and JSON forms.
#pragma once

#include <string>
#include <vector>

#include "tools/vadhost/core/scoring.h"
#include "tools/vadhost/core/segments.h"
#include "tools/vadhost/core/sweep_job.h"

namespace vadhost {

// One detecting effect of the grid: its ratio and, on the side-chain, its
// start level, band, whitener order and frames averaged.
struct GridDetection {
  double threshold = 0;
  double startLevel = 0;  // these four are not used when raw
  Band band;
  int whiten = -1;   // -1: the default preset's at each input's rate
  int average = -1;  // the same
  bool Same(const GridDetection& other) const;
};

// One setting of the grid and its figures, per file and pooled.
struct GridPoint {
  GridDetection detection;
  Shaping shaping;
  std::vector<ScoreCounts> files;
  ScoreCounts pooled;
};

// Every detecting effect the grid needs: each combination of the ratios,
// start levels, bands, whitener orders and averages, in that order (ratios
// outermost); the ratios alone when raw.
std::vector<GridDetection> Detections(const SweepOptions& options);
// Every detection with every shaping, in the order of Detections.
std::vector<GridPoint> MakeGrid(const SweepOptions& options);

// "150-4000" as a band; false with the reason ("must be LOW-HIGH in Hz...").
bool ParseBand(const std::string& text, Band* band, std::string* reason);

// The stored decisions of one ratio shaped by `shaping`: the same
// SegmentShaper that run feeds block by block, fed the same runs.
std::vector<Segment> Reshape(const std::vector<Segment>& raw, int64_t length,
                             const Shaping& shaping, uint32_t rate);

// The figure the settings are ranked by (f1, recall, precision); undefined
// ranks last.
double RankValue(const ScoreCounts& counts, const std::string& rank);

// The table sweep prints: the best `top` by `rank` when `scored`, else every
// point; with the best's per-file figures when scored.
std::string GridTable(const std::vector<GridPoint>& grid, const std::vector<std::string>& names,
                      const SweepOptions& options);
// The points best first by `rank`; equals keep the grid's order.
std::vector<const GridPoint*> Ranked(const std::vector<GridPoint>& grid, const std::string& rank);

// An interrupt's mark on a sweep: the input it cut short, after how many
// seconds, and the inputs it left unread.
struct CutShort {
  std::string file;
  double seconds = 0;
  std::vector<std::string> notRun;
  // "" without an interrupt, else "\ninterrupted: a.wav after 12.345 s, 2
  // inputs not run", for the preset file's comment.
  std::string Describe() const;
};

std::string GridCsv(const std::vector<GridPoint>& grid, const std::vector<std::string>& names);
// With "interrupted": {"file", "seconds", "not_run"}, or null.
std::string GridJson(const std::vector<GridPoint>& grid, const std::vector<std::string>& names,
                     const CutShort& cut);

}  // namespace vadhost
