#include "tools/vadhost/core/pipe_read.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vadhost {

// Written by one side before it sets an event and read by the other after
// the wait: the events order every access.
struct PipeRead::Shared {
  HANDLE pipe, stop;
  HANDLE wanted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
  DWORD asked = 0, got = 0, error = 0;
  bool quit = false;
  bool busy = false;  // the reading side's own

  ~Shared() {
    CloseHandle(wanted);
    CloseHandle(done);
  }
};

namespace {

DWORD WINAPI ReadForever(void* parameter) {
  const std::unique_ptr<std::shared_ptr<PipeRead::Shared>> hold(
      static_cast<std::shared_ptr<PipeRead::Shared>*>(parameter));
  PipeRead::Shared& shared = **hold;
  while (WaitForSingleObject(shared.wanted, INFINITE) == WAIT_OBJECT_0 && !shared.quit) {
    shared.got = 0;
    shared.error = ReadFile(shared.pipe, shared.buffer.data(), shared.asked, &shared.got, nullptr)
                       ? 0
                       : GetLastError();
    SetEvent(shared.done);
  }
  return 0;
}

}  // namespace

PipeRead::PipeRead(void* pipe, void* stop) : shared_(std::make_shared<Shared>()) {
  shared_->pipe = pipe;
  shared_->stop = stop;
  auto* hold = new std::shared_ptr<Shared>(shared_);
  thread_ = CreateThread(nullptr, 0, ReadForever, hold, 0, nullptr);
  if (!thread_) delete hold;
}

PipeRead::~PipeRead() {
  if (!thread_) return;
  shared_->quit = true;
  SetEvent(shared_->wanted);
  // A read still waiting is left to the thread, which ends after it.
  if (!shared_->busy) WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
}

bool PipeRead::Busy() const { return shared_->busy; }

size_t PipeRead::Read(uint8_t* data, size_t size, unsigned long* error) {
  Shared& shared = *shared_;
  *error = 0;
  if (!thread_) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  if (!shared.busy) {
    if (WaitForSingleObject(shared.stop, 0) == WAIT_OBJECT_0) return 0;
    shared.asked = static_cast<DWORD>(std::min(size, shared.buffer.size()));
    shared.busy = true;
    SetEvent(shared.wanted);
  }
  // What arrived comes first when both are set.
  const HANDLE events[] = {shared.done, shared.stop};
  const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (woken != WAIT_OBJECT_0) {
    if (woken != WAIT_OBJECT_0 + 1) *error = GetLastError();
    return 0;
  }
  shared.busy = false;
  std::memcpy(data, shared.buffer.data(), shared.got);
  // A pipe whose writer is gone reads as its end.
  if (shared.error != ERROR_BROKEN_PIPE) *error = shared.error;
  return shared.got;
}

}  // namespace vadhost
#endif
