// Interrupts and broken pipes end the work cleanly: every output finished
// for what was read, or, on the second interrupt, the old files left as they
// were; never a temporary. Natively only: the tests drive vadhost's
// standard streams and send it signals.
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
#include <thread>
#include <vector>

#include "tests/vadhost/tool.h"

namespace {

using namespace vadhost_test;
namespace fs = std::filesystem;

// Starts vadhost in `directory` with `arguments`; standard input from
// `input` (or /dev/null), standard output to `output` (or out.txt there),
// stderr to err.txt.
pid_t Start(const fs::path& directory, const std::vector<std::string>& arguments, int input = -1,
            int output = -1) {
  const std::string tool = (ProgramDirectory() / "vadhost").string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    dup2(input >= 0 ? input : open("/dev/null", O_RDONLY), 0);
    dup2(output >= 0 ? output : open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    // Nothing else of the test's: a pipe's other end would keep it open.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::vector<char*> argv{const_cast<char*>("vadhost")};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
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
// it open and interrupts the run instead.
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
  }
  close(fds[1]);
  return Status(pid);
}

TEST(Interrupt, OneInterruptFinishesEveryOutputAsIfTheInputEnded) {
  const fs::path directory = FreshDirectory("interrupt");
  const std::vector<uint8_t> live = LiveStream();
  ASSERT_EQ(RunLive(directory, {"run", "-", "--labels", "ended.txt", "--segments", "ended.csv"},
                    live, false),
            0)
      << ReadText(directory / "err.txt");
  ASSERT_EQ(
      RunLive(directory, {"run", "-", "--labels", "labels.txt", "--segments", "s.csv"}, live, true),
      0)
      << ReadText(directory / "err.txt");
  EXPECT_EQ(ReadText(directory / "labels.txt"), ReadText(directory / "ended.txt"));
  EXPECT_EQ(ReadText(directory / "s.csv"), ReadText(directory / "ended.csv"));
  EXPECT_NE(ReadText(directory / "out.txt").find("stdin: interrupted after 6.718 s"),
            std::string::npos)
      << ReadText(directory / "out.txt");
  EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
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

}  // namespace
#endif
