// `vadhost validate`, the platform layer natively: starting a group as a
// child process, turning a signal into a report line, counting the module's
// allocations through the sanitizer's hooks, and the heap in use.
#include <cxxabi.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <typeinfo>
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
unsigned long platform::ThisThread() { return static_cast<unsigned long>(gettid()); }

namespace {

int crashFd = -1;

void WriteLine(const ReportLine& line) {
  if (crashFd < 0) return;
  ssize_t ignored = write(crashFd, line.text(), line.size());
  (void)ignored;
}

// The signal by its number and name, and what the kernel says caused it.
const char* SignalName(int number, const siginfo_t* info, const ucontext_t* context) {
  switch (number) {
    case SIGSEGV: {
      // A fault within a few pages of the stack pointer, below it or just
      // above, is the stack growing into its guard: unmapped below the
      // main thread's stack, an inaccessible page below another thread's.
      const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
      const uintptr_t sp = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_ESP]);
      if ((info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR) && at + 64 * 1024 > sp &&
          at < sp + 4096)
        return "signal SIGSEGV (stack overflow)";
      // A general protection fault: the kernel gives no address.
      if (info->si_code == SI_KERNEL)
        return "signal SIGSEGV (general protection: a privileged instruction or a bad address)";
      return "signal SIGSEGV (access violation)";
    }
    case SIGBUS: return "signal SIGBUS (bus error)";
    case SIGILL:
      return info->si_code == ILL_PRVOPC ? "signal SIGILL (privileged instruction)"
                                         : "signal SIGILL (illegal instruction)";
    case SIGFPE:
      return info->si_code == FPE_INTDIV   ? "signal SIGFPE (integer divide by zero)"
             : info->si_code == FPE_INTOVF ? "signal SIGFPE (integer overflow)"
                                           : "signal SIGFPE (floating-point exception)";
    case SIGABRT: return "signal SIGABRT (abort)";
    default: return "signal";
  }
}

void ReportSignal(int number, siginfo_t* info, void* context) {
  const long call = currentCall;
  const int32_t block = currentBlock;
  ReportLine line;
  const auto* interrupted = static_cast<const ucontext_t*>(context);
  line << "CRASH " << SignalName(number, info, interrupted) << " at ";
  line.Hex(static_cast<uintptr_t>(interrupted->uc_mcontext.gregs[REG_EIP]), 8) << " during ";
  line.Call(currentAction, call, block).Threads(ThisThread());
  const Record* sealed = number == SIGSEGV || number == SIGBUS
                             ? SealedRecordAt(reinterpret_cast<uintptr_t>(info->si_addr))
                             : nullptr;
  if (sealed) {
    line << ": it touched the " << sealed->what << " that " << sealed->receivedBy
         << " received in call " << sealed->call << " of " << callsCountedIn
         << ", after that call had returned";
  }
  WriteLine(line << "\n");
  _exit(3);
}

// A C++ exception that nothing caught, by its type where the runtime knows it.
void ReportTerminate() {
  ReportLine line;
  line << "CRASH C++ exception";
  if (const std::type_info* type = abi::__cxa_current_exception_type())
    line << " (uncaught, of type " << type->name() << ")";
  line << " during ";
  WriteLine(line.Call(currentAction, currentCall, currentBlock) << "\n");
  _exit(3);
}

// A stack overflow leaves the faulting thread no stack for its handler:
// each thread that calls into the module has a signal stack of its own.
constexpr size_t SignalStackBytes = 64 * 1024;

void UseSignalStack(void* region) {
  stack_t stack{};
  stack.ss_sp = region;
  stack.ss_size = SignalStackBytes;
  sigaltstack(&stack, nullptr);
}

}  // namespace

ModuleThread::ModuleThread() {
  stack_ =
      mmap(nullptr, SignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack_ == MAP_FAILED) {
    stack_ = nullptr;
  } else {
    UseSignalStack(stack_);
  }
}

ModuleThread::~ModuleThread() {
  if (!stack_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(stack_, SignalStackBytes);
}

void InstallCrashReport(std::FILE* results) {
  crashResults = results;
  crashFd = fileno(results);
  static char alternate[SignalStackBytes];
  UseSignalStack(alternate);
  struct sigaction action {};
  action.sa_sigaction = ReportSignal;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(number, &action, nullptr);
  std::set_terminate(ReportTerminate);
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
  // The process's number and the moment it first asked.
  static const std::string run = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%lx%09ld", static_cast<long>(getpid()),
                  static_cast<unsigned long>(now.tv_sec), static_cast<long>(now.tv_nsec));
    return std::string(text);
  }();
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/vadhost-" + run + "-" + stem;
}

void EndWithParent() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(2);  // it had already ended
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
    const char* name = sigabbrev_np(WTERMSIG(status));
    *ending = "killed by signal " + std::to_string(WTERMSIG(status)) +
              (name ? std::string(" (SIG") + name + ")" : "");
    return -1;
  }
  *ending = "exited with status " + std::to_string(WEXITSTATUS(status));
  return WEXITSTATUS(status);
}

}  // namespace vadhost
