// Interrupts and broken pipes end the work cleanly: every output finished
// for what was read, or, on the second interrupt, the old files left as they
// were; never a temporary. Natively the tests drive vadhost's standard
// streams and send it signals. Under Windows the console's Ctrl-C cannot be
// sent from here (Wine gives a test no console to share): the read of a
// quiet pipe, which it must end, is tested on its own, with an event of the
// test's in the place of the interrupt's.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "tests/vadhost/tool.h"
#include "tools/vadhost/core/presets.h"

namespace {

using namespace vadhost_test;
namespace fs = std::filesystem;

// Starts vadhost in `directory` with `arguments`; standard input from
// `input` (or /dev/null), standard output to `output` (or out.txt there),
// stderr to err.txt.
pid_t Start(const fs::path& directory, const std::vector<std::string>& arguments, int input = -1,
            int output = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    dup2(input >= 0 ? input : open("/dev/null", O_RDONLY), 0);
    dup2(output >= 0 ? output : open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ExecTool(arguments);
  }
  return pid;
}

int Status(pid_t pid) {
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool Running(pid_t pid) {
  int raw = 0;
  return waitpid(pid, &raw, WNOHANG) == 0;
}

// Its exit status once it has ended, or -2 if it is still running after a
// minute (then it is killed).
int StatusWithin(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  Status(pid);
  return -2;
}

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Waits (up to a minute) until the pipe behind `fd` holds `bytes` unread:
// 0 once the reader took everything, its capacity once a writer is stuck.
bool WaitUntilPipeHolds(int fd, int bytes, bool atLeast) {
  for (int i = 0; i < 6000; ++i) {
    int unread = -1;
    ioctl(fd, FIONREAD, &unread);
    if (atLeast ? unread >= bytes : unread == bytes) return true;
    Pause(10);
  }
  return false;
}

// The example as a live recorder sends it: the header says "to the end".
std::vector<uint8_t> LiveStream() {
  std::vector<uint8_t> bytes = ReadBytes(VADHOST_EXAMPLE);
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                          static_cast<uint32_t>(bytes[at + 7]) << 24;
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      std::memset(&bytes[at + 4], 0xFF, 4);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return bytes;
}

// Feeds `bytes` into a pipe to a run; closes it (the input's end), or keeps
// it open and quiet and interrupts the run instead, which must then end
// while the pipe is still open.
int RunLive(const fs::path& directory, const std::vector<std::string>& arguments,
            const std::vector<uint8_t>& bytes, bool interrupt) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = Start(directory, arguments, fds[0]);
  close(fds[0]);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fds[1], bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  if (interrupt) {
    // Everything read: what follows is the interrupt, while the pipe is quiet.
    EXPECT_TRUE(WaitUntilPipeHolds(fds[1], 0, false));
    EXPECT_TRUE(Running(pid));
    kill(pid, SIGINT);
    const int status = StatusWithin(pid);
    close(fds[1]);
    return status;
  }
  close(fds[1]);
  return Status(pid);
}

TEST(Interrupt, OneInterruptFinishesEveryOutputAsIfTheInputEnded) {
  // A live stream (sizes "to the end"), a whole file whose declared data
  // has all arrived (there the reader waits for chunks after the samples),
  // and the first half of a file, which the interrupt cuts short of its
  // header's size: no damage to warn of, since it was asked for.
  std::vector<uint8_t> half = ReadBytes(VADHOST_EXAMPLE);
  half.resize(half.size() / 2);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* after;
  } inputs[] = {{"live", LiveStream(), "6.718 s"},
                {"whole", ReadBytes(VADHOST_EXAMPLE), "6.718 s"},
                {"half", half, "3.358 s"}};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    const fs::path directory = FreshDirectory(std::string("interrupt-") + input.name);
    ASSERT_EQ(RunLive(directory, {"run", "-", "--labels", "ended.txt", "--segments", "ended.csv"},
                      input.bytes, false),
              0)
        << ReadText(directory / "err.txt");
    ASSERT_EQ(RunLive(directory, {"run", "-", "--labels", "labels.txt", "--segments", "s.csv"},
                      input.bytes, true),
              0)
        << ReadText(directory / "err.txt");
    EXPECT_EQ(ReadText(directory / "labels.txt"), ReadText(directory / "ended.txt"));
    EXPECT_EQ(ReadText(directory / "s.csv"), ReadText(directory / "ended.csv"));
    EXPECT_NE(ReadText(directory / "out.txt")
                  .find(std::string("stdin: interrupted after ") + input.after),
              std::string::npos)
        << ReadText(directory / "out.txt");
    EXPECT_EQ(ReadText(directory / "err.txt").find("cut short"), std::string::npos)
        << ReadText(directory / "err.txt");
    EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
  }
}

TEST(Interrupt, ASecondInterruptQuitsLeavingTheOldFiles) {
  const fs::path directory = FreshDirectory("interrupt-twice");
  fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
  std::ofstream(directory / "labels.txt") << "old\n";
  // A FIFO nobody reads: the run stops there with a full pipe, before its end.
  ASSERT_EQ(mkfifo((directory / "fifo.wav").c_str(), 0644), 0);
  const int reader = open((directory / "fifo.wav").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const pid_t pid =
      Start(directory, {"run", "in.wav", "--labels", "labels.txt", "--output", "fifo.wav"});
  ASSERT_TRUE(WaitUntilPipeHolds(reader, 4096, true));
  Pause(100);  // the writer now waits for room that never comes
  ASSERT_TRUE(Running(pid));
  kill(pid, SIGINT);
  Pause(100);
  EXPECT_TRUE(Running(pid)) << "the first interrupt finishes the outputs, which waits";
  kill(pid, SIGINT);
  EXPECT_EQ(Status(pid), 130);
  close(reader);
  EXPECT_EQ(ReadText(directory / "labels.txt"), "old\n");
  EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
  EXPECT_NE(ReadText(directory / "err.txt").find("quit"), std::string::npos);
}

// The file positions of the descriptors `pid` holds open on `path`.
std::vector<long long> Positions(pid_t pid, const fs::path& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<long long> positions;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(proc + "/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
    std::string key;
    long long position = -1;
    if (info >> key >> position) positions.push_back(position);
  }
  return positions;
}

// Five minutes of noise in bursts (the first second of every three), 28.8 MB
// at 48 kHz, as in.wav in `directory`: a first pass reads it for a while.
void WriteBursts(const fs::path& directory) {
  vadhost::Wav wav;
  wav.sampleRate = 48000;
  wav.channels = 1;
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 1);
  for (size_t n = 0; n < 300 * 48000; ++n)
    wav.samples.push_back(std::round((n / 48000 % 3 == 0 ? 3000 : 30) * noise(random)));
  WriteBytes(directory / "in.wav", vadhost::EncodeWav(wav));
}

// Starts vadhost on in.wav and interrupts it in its first pass, which holds
// the input open twice (the second pass's reader, after the header, and its
// own), its own between 1 MB and 20 MB in. False when that pass ended
// before it was seen (the process is then left to end).
bool InterruptTheFirstPass(const fs::path& directory, const std::vector<std::string>& arguments,
                           pid_t* pid) {
  const fs::path input = fs::canonical(directory / "in.wav");
  *pid = Start(directory, arguments);
  bool caught = false;
  while (!caught && Running(*pid)) {
    const std::vector<long long> positions = Positions(*pid, input);
    for (const long long position : positions)
      caught |= positions.size() >= 2 && position > 1 << 20 && position < 20 << 20;
  }
  if (caught) kill(*pid, SIGINT);
  return caught;
}

// The seconds in "<name>: interrupted after S s" in `report`, or -1.
double InterruptedAfter(const std::string& report, const std::string& name) {
  const std::string mark = name + ": interrupted after ";
  const size_t at = report.find(mark);
  return at == std::string::npos ? -1 : std::stod(report.substr(at + mark.size()));
}

TEST(Interrupt, InTheFirstPassTheOutputsCoverWhatWasMeasured) {
  const fs::path directory = FreshDirectory("interrupt-first-pass");
  WriteBursts(directory);
  pid_t pid;
  if (!InterruptTheFirstPass(directory, {"run", "in.wav", "--labels", "labels.txt"}, &pid)) {
    Status(pid);
    GTEST_SKIP() << "the first pass ended before it was seen";
  }
  ASSERT_EQ(Status(pid), 0) << ReadText(directory / "err.txt");
  const std::string report = ReadText(directory / "out.txt");
  const size_t at = report.find("in.wav: interrupted after ");
  ASSERT_NE(at, std::string::npos) << report;
  const double seconds = std::stod(report.substr(at + 26));
  EXPECT_GT(seconds, 10) << report;  // 1 MB of samples is 10.9 s
  EXPECT_LT(seconds, 300) << report;
  EXPECT_NE(
      report.find("of " + report.substr(at + 26, report.find(' ', at + 26) - at - 26) + " s)"),
      std::string::npos)
      << "the summary covers what was measured: " << report;
  EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
}

TEST(Interrupt, InTheFirstPassASweepScoresWhatWasMeasuredAndSaysSo) {
  const fs::path directory = FreshDirectory("interrupt-sweep");
  WriteBursts(directory);
  fs::copy_file(VADHOST_EXAMPLE, directory / "later.wav");
  fs::create_directories(directory / "refs");
  std::ofstream bursts(directory / "refs/in.txt");
  for (int k = 0; k < 100; ++k) bursts << 3 * k << "\t" << 3 * k + 1 << "\tburst\n";
  bursts.close();
  std::ofstream(directory / "refs/later.txt") << "0.8\t2.4\tone\n";
  std::ofstream(directory / "best.toml") << "old\n";
  pid_t pid;
  if (!InterruptTheFirstPass(
          directory,
          {"sweep", "in.wav", "later.wav", "--reference", "refs/{name}.txt", "--thresholds", "2,4",
           "--min-silence", "0,0.3", "--report", "grid.json", "--write-preset", "best.toml"},
          &pid)) {
    Status(pid);
    GTEST_SKIP() << "the first pass ended before it was seen";
  }
  // The input left unread fails the sweep, as it fails a run.
  EXPECT_EQ(Status(pid), 1);
  const std::string err = ReadText(directory / "err.txt");
  EXPECT_NE(err.find("\nlater.wav: not run: interrupted\n"), std::string::npos) << err;
  const std::string report = ReadText(directory / "out.txt");
  EXPECT_NE(report.find("in.wav: 48000 Hz, "), std::string::npos) << report;
  const double seconds = InterruptedAfter(report, "in.wav");
  EXPECT_GT(seconds, 10) << report;  // 1 MB of samples is 10.9 s
  EXPECT_LT(seconds, 300) << report;
  // The grid covers the samples measured, and says what was cut short.
  const nlohmann::json grid = nlohmann::json::parse(ReadText(directory / "grid.json"));
  EXPECT_EQ(grid["files"], nlohmann::json::parse(R"(["in.wav"])"));
  EXPECT_EQ(grid["interrupted"]["file"], "in.wav");
  EXPECT_NEAR(grid["interrupted"]["seconds"].get<double>(), seconds, 1e-3);
  EXPECT_EQ(grid["interrupted"]["not_run"], nlohmann::json::parse(R"(["later.wav"])"));
  ASSERT_EQ(grid["grid"].size(), 4u);
  for (const nlohmann::json& point : grid["grid"])
    EXPECT_NEAR(point["pooled"]["duration"].get<double>(), seconds, 1e-3);
  // The preset is whole, reads back, and names the interrupt.
  const std::string preset = ReadText(directory / "best.toml");
  EXPECT_NE(preset.find("# interrupted: in.wav after "), std::string::npos) << preset;
  vadhost::Preset read;
  std::string error;
  EXPECT_TRUE(vadhost::LoadPreset((directory / "best.toml").string(), &read, &error)) << error;
  EXPECT_TRUE(read.common.threshold.has_value());
  EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
}

TEST(Interrupt, ABrokenPipeEndsThatOutputAndTheOthersAreFinished) {
  const fs::path directory = FreshDirectory("broken-pipe");
  fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
  const ToolResult whole = RunTool(directory, "run in.wav --segments whole.csv -q");
  ASSERT_EQ(whole.status, 0) << whole.err;
  // The reader is gone before the first label, as with "| head -0".
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const pid_t pid =
      Start(directory, {"run", "in.wav", "--labels", "-", "--segments", "s.csv"}, -1, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Status(pid), 0) << ReadText(directory / "err.txt");
  EXPECT_EQ(ReadText(directory / "s.csv"), ReadText(directory / "whole.csv"));
  EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
}

// The report on stdout is an output too: one that cannot be written fails
// the command, named; a reader that went away (a closed pipe) does not.
TEST(Interrupt, AReportThatCannotBeWrittenFailsTheCommand) {
  const fs::path directory = FreshDirectory("report-written");
  fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
  fs::copy_file(fs::path(VADHOST_GOLDEN_DIR) / "speech_labels.txt", directory / "ref.txt");
  const std::vector<std::vector<std::string>> commands = {
      {"run", "in.wav"},
      {"sweep", "in.wav", "--thresholds", "1,2,4"},
      {"score", "ref.txt", "--reference", "ref.txt"},
      {"info"},
      {"run", "--help"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.size() > 1 ? command[0] + " " + command[1] : command[0]);
    const int full = open("/dev/full", O_WRONLY);
    const pid_t failing = Start(directory, command, -1, full);
    close(full);
    EXPECT_EQ(Status(failing), 1);
    EXPECT_NE(ReadText(directory / "err.txt").find("vadhost: stdout: cannot write"),
              std::string::npos)
        << ReadText(directory / "err.txt");
    // The parent may leave SIGPIPE at its default or ignored (the child
    // inherits either); ignored, the write fails instead.
    for (const auto disposition : {SIG_DFL, SIG_IGN}) {
      SCOPED_TRACE(disposition == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE at its default");
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      close(fds[0]);
      const auto before = signal(SIGPIPE, disposition);
      const pid_t gone = Start(directory, command, -1, fds[1]);
      signal(SIGPIPE, before);
      close(fds[1]);
      // Ended by SIGPIPE (-1) where the command leaves it at its default.
      const int status = Status(gone);
      if (disposition == SIG_IGN) {
        EXPECT_EQ(status, 0);
      } else {
        EXPECT_TRUE(status == 0 || status == -1) << status;
      }
      EXPECT_EQ(ReadText(directory / "err.txt").find("cannot write"), std::string::npos)
          << ReadText(directory / "err.txt");
    }
  }
}

}  // namespace
#else
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>

#include "tools/vadhost/core/pipe_read.h"

namespace {

using vadhost::PipeRead;

// What arrives comes at once; then the read ends at the event while the
// writer stays (nothing else could end it), or when the writer is gone.
TEST(Interrupt, APipeReadEndsAtTheEventOrAtThePipesEnd) {
  for (const bool writerStays : {true, false}) {
    SCOPED_TRACE(writerStays ? "the event" : "the writer gone");
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ended;
    {
      PipeRead pipe(readEnd, stop);
      DWORD wrote;
      ASSERT_TRUE(WriteFile(writeEnd, "abc", 3, &wrote, nullptr));
      if (!writerStays) CloseHandle(writeEnd);
      uint8_t buffer[16];
      unsigned long error = 1;
      ASSERT_EQ(pipe.Read(buffer, sizeof buffer, &error), 3u);
      EXPECT_EQ(error, 0u);
      EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
      auto read =
          std::async(std::launch::async, [&] { return pipe.Read(buffer, sizeof buffer, &error); });
      if (writerStays) SetEvent(stop);
      ended = read.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
      EXPECT_TRUE(ended) << "the read waits for data that never comes";
      if (!ended) writerStays ? CloseHandle(writeEnd) : SetEvent(stop);  // lets it go
      EXPECT_EQ(read.get(), 0u);
      EXPECT_EQ(error, 0u) << "the end is no error";
      if (!writerStays) {
        EXPECT_TRUE(pipe.Stop()) << "the thread ended with the pipe";
      }
    }  // a read still waiting stays with its thread: no wait here
    // The pipe's end lets that thread go; it may still use the read end.
    if (writerStays && ended) CloseHandle(writeEnd);
    if (!writerStays) CloseHandle(readEnd);
    CloseHandle(stop);
  }
}

}  // namespace
#endif
