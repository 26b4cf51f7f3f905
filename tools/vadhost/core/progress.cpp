#include "tools/vadhost/core/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vadhost {
namespace {

#ifdef _WIN32
// Not _isatty: it is true for NUL too.
bool IsConsole(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
#else
bool StdoutIsTerminal() { return isatty(1) != 0; }
#endif

// The line on the terminal: its width, 0 while none shows. One lock for
// drawing and for every message, so neither lands inside the other.
std::mutex screen;
size_t shown = 0;

void Erase() {
  if (shown == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(shown, ' ').c_str());
  std::fflush(stderr);
  shown = 0;
}

void Show(const std::string& text) {
  std::lock_guard<std::mutex> lock(screen);
  if (text.empty()) return Erase();
  // Spaces cover what is left of a longer line before it.
  const size_t width = text.size();
  std::fprintf(stderr, "\r%s%s", text.c_str(),
               std::string(shown > width ? shown - width : 0, ' ').c_str());
  std::fflush(stderr);
  shown = std::max(shown, width);
}

void Hide() {
  std::lock_guard<std::mutex> lock(screen);
  Erase();
}

}  // namespace

#ifdef _WIN32
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
#else
bool StderrIsTerminal() { return isatty(2) != 0; }
#endif

void Say(std::FILE* stream, const std::string& text) {
  std::lock_guard<std::mutex> lock(screen);
  if (shown && (stream == stderr || (stream == stdout && StdoutIsTerminal()))) Erase();
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

ProgressLine::ProgressLine(bool show, std::function<std::string(double)> line)
    : line_(std::move(line)) {
  if (show && StderrIsTerminal()) thread_ = std::thread([this] { Draw(); });
}

ProgressLine::~ProgressLine() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
}

void ProgressLine::Draw() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start + std::chrono::milliseconds(500);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_.wait_until(lock, next, [this] { return stopping_; })) {
    Show(line_(std::chrono::duration<double>(Clock::now() - start).count()));
    next += std::chrono::milliseconds(250);
  }
  Hide();
}

std::string ClockText(double seconds) {
  const long long whole = static_cast<long long>(std::max(0.0, seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string ProgressText(uint64_t done, uint64_t total, uint32_t rate, int passes,
                         double elapsedSeconds) {
  if (rate == 0 || elapsedSeconds <= 0) return "";
  std::string text;
  if (total > 0) {
    passes = std::max(passes, 1);
    const uint64_t perPass = std::max<uint64_t>(total / static_cast<uint64_t>(passes), 1);
    const uint64_t pass = std::min<uint64_t>(done / perPass, static_cast<uint64_t>(passes) - 1);
    const uint64_t position = std::min(done - pass * perPass, perPass);
    if (passes > 1)
      text = "pass " + std::to_string(pass + 1) + " of " + std::to_string(passes) + ": ";
    text += ClockText(static_cast<double>(position) / rate) + " of " +
            ClockText(static_cast<double>(perPass) / rate);
  } else {
    text = ClockText(static_cast<double>(done) / rate);
  }
  const double speed = static_cast<double>(done) / rate / elapsedSeconds;
  char figure[48];
  std::snprintf(figure, sizeof figure, speed >= 10 ? ", %.0fx real time" : ", %.1fx real time",
                speed);
  text += figure;
  if (total > 0 && done > 0 && done <= total) {
    // Whole seconds up, so the last one does not read 0:00.
    const double left =
        static_cast<double>(total - done) * elapsedSeconds / static_cast<double>(done);
    text += ", ETA " + ClockText(std::ceil(left));
  }
  return text;
}

}  // namespace vadhost
