// The progress line: its text, and on a real terminal (natively, a
// pseudo-terminal) that it shows while a run goes on, that no message is
// ever drawn over it and that nothing of it is left; never off a terminal
// or with -q.
#include "tools/vadhost/core/progress.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#endif

#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

TEST(Progress, TextSaysTimeDoneSpeedAndWhatIsLeft) {
  const struct {
    uint64_t done, total;
    uint32_t rate;
    int passes;
    double elapsed;
    const char* text;
  } cases[] = {
      // A file: where it is of its length, the speed, the time left (up).
      {16000 * 83, 16000 * 600, 16000, 1, 0.5, "1:23 of 10:00, 166x real time, ETA 0:04"},
      {16000 * 3, 16000 * 3600, 16000, 1, 2, "0:03 of 1:00:00, 1.5x real time, ETA 39:58"},
      // Read twice: the position is within the pass.
      {16000 * 700, 2 * 16000 * 600, 16000, 2, 10,
       "pass 2 of 2: 1:40 of 10:00, 70x real time, ETA 0:08"},
      {16000 * 100, 2 * 16000 * 600, 16000, 2, 1,
       "pass 1 of 2: 1:40 of 10:00, 100x real time, ETA 0:11"},
      // A pipe: no length, so no time left.
      {48000 * 3725, 0, 48000, 1, 3725, "1:02:05, 1.0x real time"},
      {0, 0, 8000, 1, 0.5, "0:00, 0.0x real time"},
      // Nothing to say without a rate or before any time has passed.
      {100, 1000, 0, 1, 1, ""},
      {100, 1000, 8000, 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vadhost::ProgressText(c.done, c.total, c.rate, c.passes, c.elapsed), c.text);
  }
}

#ifndef _WIN32
namespace fs = std::filesystem;

// What a terminal shows after `bytes`: carriage returns go back to the
// line's start and what follows overwrites it; trailing spaces are dropped.
std::string Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line + "\n";
  }
  return screen.substr(0, screen.size() - 1);
}

// Reads what has come from `fd` into `out` for up to `seconds`, until
// `until` shows in it (never when empty) or the other end closed.
bool ReadFor(int fd, double seconds, const std::string& until, std::string* out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd poller{fd, POLLIN, 0};
    if (poll(&poller, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO once the terminal's last user has gone
    out->append(buffer, static_cast<size_t>(got));
    if (!until.empty() && out->find(until) != std::string::npos) return true;
  }
  return false;
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    ASSERT_GT(wrote, 0);
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

struct TerminalRun {
  std::string terminal;  // everything that reached the terminal
  std::string err;       // stderr, when it is not the terminal
  int status = -1;
};

// Runs vadhost on a pipe fed the example in two halves, with stdout on a
// pseudo-terminal and stderr there too or in a file. The second half is
// sent once a progress line shows, or when `wait` seconds have passed;
// with `signals`, those are sent to it then instead, one after the other.
TerminalRun RunOnTerminal(const fs::path& directory, const std::vector<std::string>& arguments,
                          bool stderrOnTerminal, double wait,
                          const std::vector<int>& signals = {}) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  int input[2];
  EXPECT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int terminal = open(slave.c_str(), O_RDWR);
    if (terminal < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(input[0], 0);
    dup2(terminal, 1);
    dup2(stderrOnTerminal ? terminal : open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ExecTool(arguments);
  }
  close(input[0]);
  // Only a command that reads standard input ("-") is fed: another would
  // leave the pipe full and this side stuck.
  const bool reads = std::find(arguments.begin(), arguments.end(), "-") != arguments.end();
  const std::vector<uint8_t> example = ReadBytes(VADHOST_EXAMPLE);
  const size_t half = example.size() / 2;
  if (reads) WriteAll(input[1], example.data(), half);
  ReadFor(master, wait, reads ? "real time" : "ETA", &run.terminal);
  if (signals.empty() && reads) WriteAll(input[1], example.data() + half, example.size() - half);
  for (int signal : signals) kill(pid, signal);
  close(input[1]);
  ReadFor(master, 120, "", &run.terminal);
  int raw = 0;
  waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
  close(master);
  if (!stderrOnTerminal) run.err = ReadText(directory / "err.txt");
  return run;
}

TEST(Progress, ShowsOnATerminalAndNeverCoversAMessage) {
  const fs::path directory = FreshDirectory("progress");
  fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
  // What the run prints without a terminal, to compare the screen with.
  const ToolResult plain = RunPiped(directory, "in.wav", "run - --labels l.txt");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string labels = ReadText(directory / "l.txt");

  // The line shows while the input is held back, and a report line that
  // comes while it shows is printed where it was: the screen ends up as the
  // plain report, with nothing of the line left.
  const TerminalRun shown = RunOnTerminal(directory, {"run", "-", "--labels", "l.txt"}, true, 120);
  ASSERT_EQ(shown.status, 0) << shown.terminal;
  EXPECT_NE(shown.terminal.find("real time"), std::string::npos) << shown.terminal;
  EXPECT_EQ(Screen(shown.terminal), plain.out) << shown.terminal;
  EXPECT_EQ(ReadText(directory / "l.txt"), labels);

  // Never with -q, never when stderr is not a terminal: held back for
  // seconds, longer than the line waits before it first shows.
  const TerminalRun quiet = RunOnTerminal(directory, {"run", "-", "-q"}, true, 2);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.terminal, "");
  const TerminalRun logged = RunOnTerminal(directory, {"run", "-", "--labels", "l.txt"}, false, 2);
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(logged.err, "");
  EXPECT_EQ(Screen(logged.terminal), plain.out);
}

// However the process ends while the line shows (the first interrupt's
// message, the second's forced quit, a crash, a plain Ctrl-C where vadhost
// handles none), the screen is left with nothing of the line.
TEST(Progress, NothingOfTheLineIsLeftWhenTheProcessEnds) {
  const fs::path directory = FreshDirectory("progress_exit");
  const std::vector<std::string> run = {"run", "-", "--labels", "l.txt"};
  const std::vector<std::string> bench = {"bench", "--seconds", "2", "--block", "512"};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<int> signals;
    const char* line;  // a part of the progress line
    const char* said;  // a line the screen ends with, or none
  } cases[] = {
      {"interrupted", run, {SIGINT}, "real time", "vadhost: interrupted; finishing the outputs"},
      {"quit",
       run,
       {SIGINT, SIGTERM},
       "real time",
       "vadhost: quit; the outputs were left as they were"},
      {"crashed", run, {SIGSEGV}, "real time", nullptr},
      {"bench interrupted", bench, {SIGINT}, "ETA", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalRun ended = RunOnTerminal(directory, c.arguments, true, 120, c.signals);
    const std::string shown = Screen(ended.terminal);
    // The line showed before the signals, and none of it is left after.
    ASSERT_NE(ended.terminal.find(c.line), std::string::npos) << ended.terminal;
    EXPECT_EQ(shown.find(c.line), std::string::npos) << shown;
    if (c.said) {
      EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
    }
  }
}
#endif

}  // namespace
}  // namespace vadhost_test
