// Speech events for a live user: a line as soon as the detector decides
// that speech started, and one when it has ended, without waiting for the
// shaping to close a segment.
//
//   start<TAB>1.216000
//   end<TAB>2.400000
//
// Times are seconds on the input's time line. A start is printed when the
// first frame of speech is decided, one frame after its onset at the
// latest; an end once the silence after it has lasted --min-silence (at
// least one frame), since a shorter pause would be closed. --min-speech and
// --pad do not apply: they would mean waiting.
#pragma once

#include <cstdint>
#include <string>

namespace vadhost {

class SpeechEvents {
 public:
  SpeechEvents(double minSilence, uint32_t sampleRate);
  // The decision for input samples [start, end); appends the lines it makes.
  void Frame(int64_t start, int64_t end, bool speech, std::string* lines);
  // The input ended: the end of speech still open.
  void Finish(std::string* lines);

 private:
  int64_t minSilence_;
  uint32_t rate_;
  bool open_ = false;
  int64_t speechEnd_ = 0;
};

}  // namespace vadhost
