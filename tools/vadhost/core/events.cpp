/*
 * Turns per-frame speech decisions into start and end lines, carrying one open stretch of speech
 * from Frame to Frame until silence or Finish ends it.
 */
#include "tools/vadhost/core/events.h"

#include <cmath>
#include <cstdio>

namespace vadhost {
namespace {

std::string Line(const char* what, int64_t sample, uint32_t rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%s\t%.6f\n", what, static_cast<double>(sample) / rate);
  return text;
}

}  // namespace

// Whole samples: 0.1 s at 16000 Hz gives 1600.
SpeechEvents::SpeechEvents(double minSilence, uint32_t sampleRate)
    : minSilence_(static_cast<int64_t>(std::llround(minSilence * sampleRate))), rate_(sampleRate) {}

void SpeechEvents::Frame(int64_t start, int64_t end, bool speech, std::string* lines) {
  if (speech) {
    if (!open_) *lines += Line("start", start, rate_);
    open_ = true;
    // Each speech frame moves this on, so a shorter pause restarts the silence count.
    speechEnd_ = end;
  } else if (open_ && end - speechEnd_ >= minSilence_) {
    // A pause this long is not closed, so the speech before it has ended.
    *lines += Line("end", speechEnd_, rate_);
    open_ = false;
  }
}

void SpeechEvents::Finish(std::string* lines) {
  if (open_) *lines += Line("end", speechEnd_, rate_);
  // A second Finish then adds no line.
  open_ = false;
}

}  // namespace vadhost
