// Speech-only audio for vadhost run: the input's own sample frames inside
// the speech segments, byte for byte (every channel, the input's encoding),
// joined into one WAV with an optional gap of silence between segments,
// and one WAV per segment.
//
// The frames arrive front to back and the segments late: one frame after
// their samples, plus the shaping's wait. Frames are held only as far back
// as a segment not yet written can start (SegmentShaper::EarliestStart), and
// a segment sure to come (SegmentShaper::Pending) is written as its frames
// arrive, so long speech does not pile up: memory stays within --pad and
// --min-speech (plus a frame and a read) of the newest frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/segments.h"
#include "tools/vadhost/core/wav.h"
#include "tools/vadhost/core/wav_output.h"

namespace vadhost {

// The file `pattern` names for segment `n` (1 = first): {n} replaced.
std::string SegmentPath(const std::string& pattern, size_t n);
// Whether `path` is a name SegmentPath can make from `pattern` (any n), the
// folder compared as a file (FileKey).
bool IsSegmentPath(const std::string& pattern, const std::string& path);
// The usage problems of --split `pattern` (one line each): {n} must be in
// its file name, and no file the run reads or writes (`files`, each with how
// to name it) may be one of its names, so none is overwritten by a segment.
std::vector<std::string> SplitProblems(
    const std::string& pattern, const std::vector<std::pair<std::string, std::string>>& files);

class SpeechAudio {
 public:
  // `joined` (null for none) gets every segment, `gapFrames` of silence
  // between two; `splitPattern` (empty for none) one file per segment.
  // No segment file may be one of `protectedKeys` (FileKey).
  void Begin(const WavFormat& format, OutputFile* joined, int64_t gapFrames,
             const std::string& splitPattern, std::vector<std::string> protectedKeys);
  bool Active() const { return active_; }
  // The input's next sample frames, as the file holds them (whole frames).
  void Frames(const uint8_t* bytes, size_t size);
  // After the shaper took the decisions so far: `closed` are the segments
  // it handed out since the last call.
  void Decided(const SegmentShaper& shaper, const std::vector<Segment>& closed);
  // After the last Decided: the last file's end.
  void End();
  // Renames every segment file into place; false with `error` (a file that
  // could not be made, or written) and then none is left. `report` lists them.
  bool Commit(std::string* report, std::string* error);

  size_t Segments() const { return count_; }
  // The most sample frames held at once (for the tests of the bound).
  int64_t PeakHeldFrames() const { return peakHeld_; }

 private:
  void Start(int64_t start);
  void WriteTo(int64_t end);
  void Finished();
  void Trim(int64_t keep);

  bool active_ = false;
  WavFormat format_;
  size_t frameBytes_ = 0;
  OutputFile* joined_ = nullptr;
  WavOutput joinedWav_;
  std::vector<uint8_t> silence_;  // one frame
  int64_t gapFrames_ = 0;
  std::string pattern_;
  std::vector<std::string> protected_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  WavOutput fileWav_;
  std::string error_;

  // The frames held: input frames [first_, first_ + held) from byte head_.
  std::vector<uint8_t> held_;
  size_t head_ = 0;
  int64_t first_ = 0;
  int64_t peakHeld_ = 0;

  bool writing_ = false;  // a segment started, its end not yet known
  int64_t start_ = 0;     // its first frame
  int64_t written_ = 0;   // the next frame to write
  size_t count_ = 0;      // segments started
};

}  // namespace vadhost
