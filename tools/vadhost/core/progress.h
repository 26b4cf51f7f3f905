// The progress line: one line at the bottom of the terminal that says how
// far long work has come, redrawn in place a few times a second. Only when
// stderr is a terminal (the console under Windows), so logs and pipes never
// get it. Every message printed while it may show goes through Say, which
// clears the line first, so no message is ever drawn over or left half
// covered; the next redraw puts the line back under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vadhost {

// Whether stderr is a terminal: a character device that takes terminal
// controls, not just any device (/dev/null is one under both systems).
bool StderrIsTerminal();

// Prints `text` on `stream` and flushes it; a progress line showing is
// cleared first when `stream` is stderr or shares its terminal.
void Say(std::FILE* stream, const std::string& text);

// The errno of the first flush of stdout in Say that failed, 0 if none: the
// C library drops what it could not write, so the end of the program no
// longer learns why.
int StdoutWriteError();

// Writes `text` on stderr from a signal or console handler, which may not
// take Say's lock: a progress line showing is erased first and held off
// while the text goes out, and for good when `final` (the process ends
// now: a forced quit, a crash), so that no line is left on the terminal.
void SayInHandler(const char* text, bool final);

// While it lives, draws the text `line` gives on stderr every quarter of a
// second, from half a second on (short work gets no line at all), when
// `show` and stderr is a terminal; an empty text draws nothing. Cleared at
// the end, and also when SIGINT or SIGTERM (the console's Ctrl-C) ends the
// process while nothing else handles them. `line` is called on the drawing
// thread.
class ProgressLine {
 public:
  ProgressLine(bool show, std::function<std::string(double elapsedSeconds)> line);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void Draw();

  std::function<std::string(double)> line_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
  bool ownsSignals_ = false;  // the ending signals' handlers are this line's
};

// How far one input has come: "pass 1 of 2: 1:23 of 10:00, 412x real
// time, ETA 0:02", or for an input of unknown length "1:23, 1.0x real
// time". `done` and `total` count samples over all passes (`total` 0 when
// the length is not known), at `rate` samples per second. Empty before
// there is anything to say.
std::string ProgressText(uint64_t done, uint64_t total, uint32_t rate, int passes,
                         double elapsedSeconds);

// "0:07", "12:30", "1:02:03": whole seconds, down.
std::string ClockText(double seconds);

}  // namespace vadhost
