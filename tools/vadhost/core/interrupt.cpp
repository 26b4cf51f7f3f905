#include "tools/vadhost/core/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "tools/vadhost/core/progress.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vadhost {
namespace {

using NativeChar = std::filesystem::path::value_type;

std::atomic<int> interrupts{0};
// One slot per temporary; each job holds at most five at a time.
constexpr int Slots = 2048;
std::atomic<const NativeChar*> temporaries[Slots];

constexpr int QuitStatus = 130;  // as a shell reports an interrupted program

// The first interrupt ends the input; the second quits.
bool Interrupt() {
  if (interrupts.fetch_add(1) == 0) {
#ifdef _WIN32
    SetEvent(InterruptEvent());
#endif
    SayInHandler("\nvadhost: interrupted; finishing the outputs (again to quit at once)\n", false);
    return false;
  }
  RemoveTemporaries();
  SayInHandler("\nvadhost: quit; the outputs were left as they were\n", true);
  return true;
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (Interrupt()) ExitProcess(QuitStatus);
  return TRUE;
}
#else
void OnInterrupt(int) {
  if (Interrupt()) _exit(QuitStatus);
}

struct sigaction previous[NSIG];

// Removes the progress line and the temporaries, then lets the crash go on
// as it would have (the sanitizers' report, or the default action).
void OnCrash(int signal) {
  SayInHandler("", true);
  RemoveTemporaries();
  sigaction(signal, &previous[signal], nullptr);
  raise(signal);
}
#endif

}  // namespace

void InstallInterruptHandlers() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Reads and writes go on: reading polls for the interrupt (file_io.cpp).
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = OnCrash;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
    sigaction(signal, &action, &previous[signal]);
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool Interrupted() { return interrupts.load() > 0; }

#ifdef _WIN32
void* InterruptEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}
#endif

int RegisterTemporary(const std::filesystem::path& path) {
  for (int slot = 0; slot < Slots; ++slot) {
    const NativeChar* empty = nullptr;
    if (temporaries[slot].compare_exchange_strong(empty, path.c_str())) return slot;
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot >= 0) temporaries[slot].store(nullptr);
}

void RemoveTemporaries() {
  for (std::atomic<const NativeChar*>& slot : temporaries) {
    if (const NativeChar* path = slot.load()) {
#ifdef _WIN32
      DeleteFileW(path);
#else
      unlink(path);
#endif
    }
  }
}

}  // namespace vadhost
