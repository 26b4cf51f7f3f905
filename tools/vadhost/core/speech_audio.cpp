/*
 * Copies the input frames that lie in speech into one joined WAV and into numbered WAVs, although
 * the decisions arrive after the samples. Begin comes first, then Frames and Decided in turn, then
 * End and Commit. Frames appends to held_; Decided writes the closed segments, then the sure part
 * of an open one, and trims what no later segment can need. The first failure stays in error_,
 * stops the numbered files but not the joined one, and is reported by Commit.
 */
#include "tools/vadhost/core/speech_audio.h"

#include <algorithm>
#include <cctype>

namespace vadhost {
namespace {

// "dir/" and "name" of a path ("" for no folder).
std::pair<std::string, std::string> SplitFolder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool SameName(char a, char b) {
#ifdef _WIN32
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
#else
  return a == b;
#endif
}

// Whether `name` is `pattern` with each {n} a run of digits.
bool MatchesNumbered(const std::string& pattern, size_t p, const std::string& name, size_t at) {
  if (p == pattern.size()) return at == name.size();
  if (pattern.compare(p, 3, "{n}") == 0) {
    size_t end = at;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    // {n} takes the longest run of digits first and gives back one at a time, down to a single
    // digit. With "seg{n}1.wav" and "seg121.wav" it tries 121, fails at ".wav", then takes 12 and
    // matches.
    for (size_t stop = end; stop > at; --stop)
      if (MatchesNumbered(pattern, p + 3, name, stop)) return true;
    return false;
  }
  return at < name.size() && SameName(pattern[p], name[at]) &&
         MatchesNumbered(pattern, p + 1, name, at + 1);
}

}  // namespace

std::string SegmentPath(const std::string& pattern, size_t n) {
  std::string path = pattern;
  const std::string number = std::to_string(n);
  // The search starts over after a replacement and still ends, since digits cannot form a new {n}:
  // "{n}-{n}.wav" with 3 gives "3-3.wav".
  for (size_t at; (at = path.find("{n}")) != std::string::npos;) path.replace(at, 3, number);
  return path;
}

bool IsSegmentPath(const std::string& pattern, const std::string& path) {
  const auto [patternFolder, patternName] = SplitFolder(pattern);
  const auto [folder, name] = SplitFolder(path);
  return MatchesNumbered(patternName, 0, name, 0) &&
         FileKey(patternFolder.empty() ? "." : patternFolder) ==
             FileKey(folder.empty() ? "." : folder);
}

std::vector<std::string> SplitProblems(
    const std::string& pattern, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string named = "--split " + pattern;
  // An unusable pattern is reported alone, before the files are compared with it; possible
  // overwrites are gathered, one line for each file hit.
  if (pattern == "-") return {named + ": needs a file name pattern, not standard output"};
  if (SplitFolder(pattern).second.find("{n}") == std::string::npos)
    return {named + ": needs {n}, the segment's number, in the file name"};
  std::vector<std::string> problems;
  for (const auto& [path, what] : files)
    if (IsSegmentPath(pattern, path)) problems.push_back(named + ": could overwrite " + what);
  return problems;
}

void SpeechAudio::Begin(const WavFormat& format, OutputFile* joined, int64_t gapFrames,
                        const std::string& splitPattern, std::vector<std::string> protectedKeys) {
  active_ = joined || !splitPattern.empty();
  format_ = format;
  frameBytes_ = static_cast<size_t>(format.FrameBytes());
  joined_ = joined;
  gapFrames_ = gapFrames;
  pattern_ = splitPattern;
  protected_ = std::move(protectedKeys);
  // Silence in pieces of up to 4096 frames.
  const std::vector<double> zeros(
      static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(gapFrames, 1), 4096)) *
          format.channels,
      0.0);
  silence_.clear();
  // Encoded rather than filled with zero bytes, because silence is not 0 in every encoding:
  // unsigned 8-bit WAV has it at 128.
  EncodeSamples(format.encoding, zeros.data(), zeros.size(), &silence_);
  if (joined_) joinedWav_.Begin(joined_, format, -1);
}

void SpeechAudio::Frames(const uint8_t* bytes, size_t size) {
  // Taking away what was written and trimmed only when it is half of what is
  // held keeps the copying in proportion to the input.
  if (head_ > 0 && head_ >= held_.size() / 2) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  held_.insert(held_.end(), bytes, bytes + size);
  peakHeld_ = std::max(peakHeld_, static_cast<int64_t>((held_.size() - head_) / frameBytes_));
}

void SpeechAudio::Start(int64_t start) {
  // Decided comes back here for a segment it has already begun as pending; the same start again
  // changes nothing.
  if (writing_) {
    // A sure start is final; another one would be a fault of the shaper.
    if (start != start_ && error_.empty())
      error_ = "speech audio: segment start moved from " + std::to_string(start_) + " to " +
               std::to_string(start);
    return;
  }
  writing_ = true;
  start_ = written_ = start;
  ++count_;
  if (joined_ && count_ > 1) {
    const int64_t piece = static_cast<int64_t>(silence_.size() / frameBytes_);
    // A gap of 10000 frames goes out as pieces of 4096, 4096 and 1808.
    for (int64_t left = gapFrames_; left > 0; left -= piece)
      joinedWav_.AddEncoded(silence_.data(),
                            static_cast<size_t>(std::min(left, piece)) * frameBytes_);
  }
  if (pattern_.empty() || !error_.empty()) return;
  const std::string path = SegmentPath(pattern_, count_);
  if (std::find(protected_.begin(), protected_.end(), FileKey(path)) != protected_.end()) {
    error_ = path + ": is a file this run reads or writes (--split)";
    return;
  }
  auto file = std::make_unique<OutputFile>();
  if (!file->Create(path, &error_)) return;
  // One writer serves the numbered files in turn, so it is made new for each. The pointer it is
  // given stays good after the move into files_: the unique_ptr moves, the OutputFile does not.
  fileWav_ = WavOutput();
  fileWav_.Begin(file.get(), format_, -1);
  files_.push_back(std::move(file));
}

void SpeechAudio::WriteTo(int64_t end) {
  const int64_t last = first_ + static_cast<int64_t>((held_.size() - head_) / frameBytes_);
  // An end beyond the samples received is cut to them; written_ keeps the place, so a later call
  // goes on from there.
  end = std::min(end, last);
  if (written_ >= end) return;
  if (written_ < first_) {
    if (error_.empty()) error_ = "speech audio: frame " + std::to_string(written_) + " was let go";
    written_ = first_;
  }
  // With first_ 100, head_ 400 and 4 bytes a frame, frame 110 lies at byte 440 of held_.
  const uint8_t* from = held_.data() + head_ + static_cast<size_t>(written_ - first_) * frameBytes_;
  const size_t size = static_cast<size_t>(end - written_) * frameBytes_;
  if (joined_) joinedWav_.AddEncoded(from, size);
  if (!pattern_.empty() && error_.empty()) fileWav_.AddEncoded(from, size);
  written_ = end;
}

void SpeechAudio::Finished() {
  writing_ = false;
  if (pattern_.empty() || !error_.empty() || files_.empty()) return;
  // The WAV is ended while its file is still open. The file then waits in files_, closed, for
  // Commit to rename it.
  fileWav_.End();
  files_.back()->Close();  // a long input makes many files; only one stays open
}

void SpeechAudio::Trim(int64_t keep) {
  const int64_t last = first_ + static_cast<int64_t>((held_.size() - head_) / frameBytes_);
  // Moves head_ alone; the bytes go at a later Frames. The clamp keeps it from returning to frames
  // already let go or passing the newest one.
  keep = std::clamp(keep, first_, last);
  head_ += static_cast<size_t>(keep - first_) * frameBytes_;
  first_ = keep;
}

void SpeechAudio::Decided(const SegmentShaper& shaper, const std::vector<Segment>& closed) {
  for (const Segment& segment : closed) {
    // The first closed segment may be the one already begun from Pending: with [1000, 3000)
    // written and the end now known as 3400, Start does nothing and WriteTo adds the last 400
    // frames.
    Start(segment.start);
    WriteTo(segment.end);
    Finished();
  }
  Segment sure;
  if (shaper.Pending(&sure)) {
    Start(sure.start);
    WriteTo(sure.end);
  }
  // A later segment starts after the one being written.
  Trim(writing_ ? written_ : shaper.EarliestStart());
}

void SpeechAudio::End() {
  if (joined_) joinedWav_.End();
}

bool SpeechAudio::Commit(std::string* report, std::string* error) {
  if (!error_.empty()) {
    *error = error_;
    for (auto& file : files_) file->Discard();
    return false;
  }
  // The set is kept whole or not at all: when one rename fails, the files renamed before it are
  // discarded with the rest.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i]->Commit(error)) {
      for (auto& file : files_) file->Discard();
      return false;
    }
  }
  if (!pattern_.empty()) {
    *report =
        "  split: " + std::to_string(files_.size()) + " file" + (files_.size() == 1 ? "" : "s");
    if (!files_.empty()) {
      *report += ", " + files_.front()->Path();
      if (files_.size() > 1) *report += " to " + files_.back()->Path();
    }
    *report += "\n";
  }
  return true;
}

}  // namespace vadhost
