// `vadhost validate`, the platform layer natively: starting a group as a
// child process, turning a signal into a report line, counting the module's
// allocations through the sanitizer's hooks, and the heap in use.
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/allocation_counter.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/platform.h"

extern char** environ;
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace vadhost {

using namespace platform;

void* platform::MapPages(size_t bytes) {
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mprotect(static_cast<uint8_t*>(region) + bytes - PageSize, PageSize, PROT_NONE);
  return region;
}
void platform::SealPages(void* region, size_t bytes) { mprotect(region, bytes, PROT_NONE); }
void platform::UnmapPages(void* region, size_t bytes) { munmap(region, bytes); }
void platform::EndProcess(int status) { _exit(status); }

namespace {

int crashFd = -1;

void WriteText(const char* text) {
  if (crashFd < 0) return;
  ssize_t ignored = write(crashFd, text, std::strlen(text));
  (void)ignored;
}

void WriteNumber(long value) {
  char digits[24];
  int at = sizeof digits;
  digits[--at] = '\0';
  const bool negative = value < 0;
  unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : value;
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude && at > 1);
  if (negative) digits[--at] = '-';
  WriteText(digits + at);
}

void ReportSignal(int number, siginfo_t* info, void*) {
  WriteText("CRASH ");
  WriteText(number == SIGSEGV   ? "signal SIGSEGV (access violation)"
            : number == SIGBUS  ? "signal SIGBUS"
            : number == SIGILL  ? "signal SIGILL"
            : number == SIGFPE  ? "signal SIGFPE"
            : number == SIGABRT ? "signal SIGABRT (abort)"
                                : "signal");
  WriteText(" during ");
  WriteText(currentAction);
  if (currentCall > 0) {
    WriteText(", call ");
    WriteNumber(currentCall);
    WriteText(" of the group");
  }
  if (currentBlock != -1) {
    WriteText(", block of ");
    WriteNumber(currentBlock);
    WriteText(currentBlock == 1 ? " sample" : " samples");
  }
  const Record* sealed = number == SIGSEGV || number == SIGBUS
                             ? SealedRecordAt(reinterpret_cast<uintptr_t>(info->si_addr))
                             : nullptr;
  if (sealed) {
    WriteText(": it touched the ");
    WriteText(sealed->what);
    WriteText(" that ");
    WriteText(sealed->receivedBy);
    WriteText(" received in call ");
    WriteNumber(sealed->call);
    WriteText(" of the group, after that call had returned");
  }
  WriteText("\n");
  _exit(3);
}

}  // namespace

void InstallCrashReport(std::FILE* results) {
  crashResults = results;
  crashFd = fileno(results);
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = ReportSignal;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(number, &action, nullptr);
}

bool ModuleAllocations::Install() { return AllocationCounter::Supported(); }
bool ModuleAllocations::Supported() { return AllocationCounter::Supported(); }
void ModuleAllocations::Start() { AllocationCounter::Start(); }
long ModuleAllocations::Stop() { return AllocationCounter::Stop(); }
const char* ModuleAllocations::FirstCounted() { return ""; }
// The sanitizer's allocator cannot be made to fail from outside.
bool ModuleAllocations::CanFail() { return false; }
void ModuleAllocations::FailFrom(long) {}
void ModuleAllocations::StopFailing() {}

long long HeapBytesInUse() {
  if (__sanitizer_get_current_allocated_bytes) {
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
  }
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string TemporaryPath(const std::string& stem) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/vadhost-" + std::to_string(getpid()) +
         "-" + stem;
}

int RunChild(const std::vector<std::string>& arguments, int timeoutSeconds, std::string* ending) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawn(&child, arguments[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    *ending = "could not be started";
    return -1;
  }
  int status = 0;
  const timespec pause{0, 10 * 1000 * 1000};
  for (long waited = 0;; ++waited) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (waited >= timeoutSeconds * 100L) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      *ending = "did not finish within " + std::to_string(timeoutSeconds) + " s";
      return -1;
    }
    nanosleep(&pause, nullptr);
  }
  if (WIFSIGNALED(status)) {
    *ending = "killed by signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  *ending = "exited with status " + std::to_string(WEXITSTATUS(status));
  return WEXITSTATUS(status);
}

}  // namespace vadhost
