// Speech segments from decisions, their shaping, and the text forms vadhost
// writes: Audacity labels, CSV, JSON and the console table.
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
// sides (within the input) and those that touch or overlap merge.
struct Shaping {
  double minSpeech = 0;
  double minSilence = 0;
  double pad = 0;
};

// The shaping as a stream: decisions go in front to back, in runs of any
// length (one per sample, or one per frame), and each shaped segment comes
// out as soon as no later decision can change it: once the input has gone
// on max(minSilence, 2 * pad) past its end (when the next segment starts
// farther away, sooner). Memory does not grow with the input. The segments
// are the same whatever lengths the runs are cut into.
//
//   SegmentShaper shaper(shaping, rate);
//   for each frame: shaper.Add(decision, samplesInFrame, &closed);
//   shaper.Finish(&closed);
//
// The durations must be finite, non-negative and at most MaxShapingSeconds.
class SegmentShaper {
 public:
  SegmentShaper(const Shaping& shaping, uint32_t sampleRate);
  // The next `count` input samples are speech or not. Appends the segments
  // this makes final to `closed`.
  void Add(bool speech, int64_t count, std::vector<Segment>* closed);
  // The input ended: appends the segments still open.
  void Finish(std::vector<Segment>* closed);
  // Input samples seen so far.
  int64_t Position() const { return position_; }
  // The next segment to come out, as far as it is sure already: its start is
  // final and it reaches at least to `sure->end` (or the end of the input,
  // if sooner). False while no segment is sure. Lets a writer spool long
  // speech before the segment is closed.
  bool Pending(Segment* sure) const;
  // The earliest sample a segment not yet handed out can start at.
  int64_t EarliestStart() const;

 private:
  void CloseRun(std::vector<Segment>* closed);  // the run of speech ending at position_
  void Merged(const Segment& segment, std::vector<Segment>* closed);
  void Settle(std::vector<Segment>* closed);
  int64_t NextStart() const;  // the earliest a later raw segment can start

  int64_t minSpeech_, minSilence_, pad_;
  int64_t position_ = 0;
  bool inRun_ = false;
  int64_t runStart_ = 0;
  bool haveMerged_ = false;  // a segment with its short pauses closed, maybe still growing
  Segment merged_;
  bool havePadded_ = false;  // a padded segment, its end not yet clipped to the input
  Segment padded_;
};

// The bound on the shaping durations (one year): a sample count at any rate
// a WAV file can state holds it with room to spare.
constexpr double MaxShapingSeconds = 366.0 * 24 * 3600;

int64_t SpeechSamples(const std::vector<Segment>& segments);

// One segment as text, each line ending in "\n". Times in seconds with six decimals.
// "start<TAB>end<TAB>speech": a line of an Audacity label track.
std::string LabelLine(const Segment& segment, uint32_t sampleRate);
// "start,end,duration"; the file begins with CsvHeader.
constexpr const char* CsvHeader = "start,end,duration\n";
std::string CsvLine(const Segment& segment, uint32_t sampleRate);
// The aligned console table: TableHeader, then a line per segment.
constexpr const char* TableHeader = "      start         end    duration\n";
std::string TableLine(const Segment& segment, uint32_t sampleRate);
// A whole label track.
std::string LabelTrack(const std::vector<Segment>& segments, uint32_t sampleRate);

// How the segments were made, as the JSON segment list states it.
struct SegmentSetting {
  std::string preset;  // a built-in preset's name or the preset file
  double ratio = 4;    // of the effect whose decisions became the segments
  Shaping shaping;
  int channel = 0;  // 0: the mean of all channels
  // The detection side-chain, when it decided; else the host block length.
  bool sidechain = false;
  double lowHz = 0, highHz = 0, startLevel = 0;
  int whitening = 0;  // the whitener's order, 0 for none
  int average = 1;    // frames whose mean energy each frame carries
  bool live = false;
  int32_t block = 0;
};

// The JSON segment list, written as it goes: JsonBegin with the file, its
// sample rate, the setting and the vadhost version, JsonSegment for each
// segment (index 0, 1, ...), then JsonEnd with the totals.
std::string JsonBegin(const std::string& file, uint32_t sampleRate, const SegmentSetting& setting);
std::string JsonSegment(const Segment& segment, uint32_t sampleRate, size_t index);
std::string JsonEnd(size_t count, int64_t speechSamples, int64_t length, uint32_t sampleRate);
// `text` with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD, so any reader takes it (file names natively
// are bytes, not necessarily UTF-8).
std::string ValidUtf8(const std::string& text);
// `text` as a JSON string: ValidUtf8, with quotes, backslashes and control
// characters escaped.
std::string JsonString(const std::string& text);

// "<file>: N segments, speech P% (S s of T s)".
std::string SegmentSummary(size_t count, int64_t speechSamples, uint32_t sampleRate,
                           const std::string& file, int64_t length);

}  // namespace vadhost
