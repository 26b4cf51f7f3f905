#include "tools/vadhost/core/progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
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
// drawing and for every message, so neither lands inside the other; a
// handler cannot take it, so it holds drawing off instead (`holding`, and
// `closed` for good), and waits for a draw under way (`drawing`) to end.
std::mutex screen;
std::atomic<size_t> shown{0};
std::atomic<int> holding{0};
std::atomic<bool> closed{false}, drawing{false};
int stdoutError = 0;  // StdoutWriteError, under the lock

void Erase() {
  const size_t width = shown.exchange(0);
  if (width == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(width, ' ').c_str());
  std::fflush(stderr);
}

void Show(const std::string& text) {
  std::lock_guard<std::mutex> lock(screen);
  if (text.empty()) return Erase();
  // Said before the check, which a handler's hold is said before its wait:
  // either the draw sees the hold or the handler sees the draw.
  drawing.store(true);
  if (holding.load() == 0 && !closed.load()) {
    // Spaces cover what is left of a longer line before it.
    const size_t width = text.size(), before = shown.load();
    std::fprintf(stderr, "\r%s%s", text.c_str(),
                 std::string(before > width ? before - width : 0, ' ').c_str());
    std::fflush(stderr);
    shown.store(std::max(before, width));
  }
  drawing.store(false);
}

void Hide() {
  std::lock_guard<std::mutex> lock(screen);
  Erase();
}

// Straight to the stderr handle, as a handler may write.
void WriteRaw(const char* text, size_t size) {
#ifdef _WIN32
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
#else
  while (size > 0) {
    const ssize_t wrote = write(2, text, size);
    if (wrote <= 0) return;
    text += wrote;
    size -= static_cast<size_t>(wrote);
  }
#endif
}

#ifndef _WIN32
// The signals that end the process by default; a line drawn while they do
// would stay on the terminal.
constexpr int EndingSignals[] = {SIGINT, SIGTERM};
struct sigaction previousAction[NSIG];

void OnEndingSignal(int signal) {
  SayInHandler("", true);
  sigaction(signal, &previousAction[signal], nullptr);
  raise(signal);
}
#else
BOOL WINAPI OnConsoleEvent(DWORD) {
  // The next handler (vadhost's own, or the default that ends the process)
  // has the event, and the next draw puts the line back if it lives on.
  SayInHandler("", false);
  return FALSE;
}
#endif

}  // namespace

#ifdef _WIN32
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
#else
bool StderrIsTerminal() { return isatty(2) != 0; }
#endif

void Say(std::FILE* stream, const std::string& text) {
  std::lock_guard<std::mutex> lock(screen);
  if (shown.load() && (stream == stderr || (stream == stdout && StdoutIsTerminal()))) Erase();
  std::fputs(text.c_str(), stream);
  errno = 0;
  if (std::fflush(stream) != 0 && stream == stdout && stdoutError == 0) stdoutError = errno;
}

int StdoutWriteError() {
  std::lock_guard<std::mutex> lock(screen);
  return stdoutError;
}

void SayInHandler(const char* text, bool final) {
  holding.fetch_add(1);
  if (final) closed.store(true);
  // A draw under way ends within a write; bounded all the same, for a
  // handler that runs on the drawing thread itself.
  for (long spins = 0; drawing.load() && spins < (1L << 26); ++spins) {
  }
  if (const size_t width = shown.exchange(0)) {
    static const char spaces[] = "                                                                ";
    WriteRaw("\r", 1);
    for (size_t left = width; left > 0;) {
      const size_t part = std::min(left, sizeof spaces - 1);
      WriteRaw(spaces, part);
      left -= part;
    }
    WriteRaw("\r", 1);
    // The text starts where the line was, over the "^C" a terminal echoed
    // after it, rather than below a line of blanks.
    if (*text == '\n') ++text;
  }
  WriteRaw(text, std::strlen(text));
  holding.fetch_sub(1);
}

ProgressLine::ProgressLine(bool show, std::function<std::string(double)> line)
    : line_(std::move(line)) {
  if (!show || !StderrIsTerminal()) return;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  thread_ = std::thread([this] { Draw(); });
#else
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEndingSignal;
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int signal : EndingSignals) {
    sigaddset(&ending, signal);
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_DFL) {
      sigaction(signal, &action, &previousAction[signal]);
      ownsSignals_ = true;
    }
  }
  // The drawing thread never runs a handler: one that waits for a draw
  // under way must not interrupt it.
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  thread_ = std::thread([this] { Draw(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

ProgressLine::~ProgressLine() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
  if (ownsSignals_) {
    for (int signal : EndingSignals) {
      struct sigaction current {};
      sigaction(signal, nullptr, &current);
      if (current.sa_handler == OnEndingSignal) sigaction(signal, &previousAction[signal], nullptr);
    }
  }
#endif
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
