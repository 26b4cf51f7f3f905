// Speech segments from per-sample decisions, their shaping, and the text
// forms vadhost writes: Audacity labels, CSV, JSON and the console table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadhost {

// Samples [start, end) of the input.
struct Segment {
  int64_t start = 0;
  int64_t end = 0;
};

// The runs of 1 in `decision`.
std::vector<Segment> FindSegments(const std::vector<uint8_t>& decision);

// Shaping for labels and segment lists, in seconds; 0 leaves the decisions raw.
// Applied in this order: gaps shorter than minSilence are closed, segments
// shorter than minSpeech are dropped, then each segment grows by pad on both
// sides (within the file) and overlapping ones merge.
struct Shaping {
  double minSpeech = 0;
  double minSilence = 0;
  double pad = 0;
};
std::vector<Segment> ShapeSegments(std::vector<Segment> segments, const Shaping& shaping,
                                   uint32_t sampleRate, int64_t length);

int64_t SpeechSamples(const std::vector<Segment>& segments);

// "start<TAB>end<TAB>speech" per line, seconds with six decimals: an
// Audacity label track.
std::string LabelTrack(const std::vector<Segment>& segments, uint32_t sampleRate);
// "start,end,duration" with a header line.
std::string SegmentsCsv(const std::vector<Segment>& segments, uint32_t sampleRate);
std::string SegmentsJson(const std::vector<Segment>& segments, uint32_t sampleRate,
                         const std::string& file, int64_t length);
// The aligned table vadhost prints, one segment a line.
std::string SegmentTable(const std::vector<Segment>& segments, uint32_t sampleRate);
// "<file>: N segments, speech P% (S s of T s)".
std::string SegmentSummary(const std::vector<Segment>& segments, uint32_t sampleRate,
                           const std::string& file, int64_t length);

}  // namespace vadhost
