#include "tools/vadhost/core/pipe_read.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vadhost {

// Everything below `lock`; the condition variables wake without a trip to
// the system's server, which an event per piece would cost (three times
// the time of a whole run under Wine).
struct PipeRead::Shared {
  HANDLE pipe = nullptr, stop = nullptr;
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE arrived, room;
  std::vector<uint8_t> ring = std::vector<uint8_t>(1 << 20);
  size_t start = 0, count = 0;  // the bytes read ahead, in `ring`
  bool ended = false;           // the pipe's end or an error came
  DWORD error = 0;
  bool quit = false;
  bool reading = false;  // the thread is in ReadFile

  Shared() {
    InitializeCriticalSection(&lock);
    InitializeConditionVariable(&arrived);
    InitializeConditionVariable(&room);
  }
  ~Shared() { DeleteCriticalSection(&lock); }

  // Copies `size` bytes at `offset` in the ring from or to `data`.
  void Move(size_t offset, uint8_t* data, size_t size, bool into) {
    const size_t at = offset % ring.size();
    const size_t first = std::min(size, ring.size() - at);
    if (into) {
      std::memcpy(&ring[at], data, first);
      std::memcpy(ring.data(), data + first, size - first);
    } else {
      std::memcpy(data, &ring[at], first);
      std::memcpy(data + first, ring.data(), size - first);
    }
  }
};

namespace {

DWORD WINAPI ReadAhead(void* parameter) {
  const std::unique_ptr<std::shared_ptr<PipeRead::Shared>> hold(
      static_cast<std::shared_ptr<PipeRead::Shared>*>(parameter));
  PipeRead::Shared& shared = **hold;
  std::vector<uint8_t> piece(1 << 16);
  EnterCriticalSection(&shared.lock);
  while (!shared.quit && !shared.ended) {
    if (shared.ring.size() - shared.count < piece.size()) {
      SleepConditionVariableCS(&shared.room, &shared.lock, INFINITE);
      continue;
    }
    shared.reading = true;
    LeaveCriticalSection(&shared.lock);
    DWORD got = 0;
    const DWORD error =
        ReadFile(shared.pipe, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)
            ? 0
            : GetLastError();
    EnterCriticalSection(&shared.lock);
    shared.reading = false;
    shared.Move(shared.start + shared.count, piece.data(), got, true);
    shared.count += got;
    if (got == 0 || error) {
      shared.ended = true;
      // A pipe whose writer is gone reads as its end.
      shared.error = error == ERROR_BROKEN_PIPE ? 0 : error;
    }
    WakeConditionVariable(&shared.arrived);
  }
  LeaveCriticalSection(&shared.lock);
  return 0;
}

}  // namespace

PipeRead::PipeRead(void* pipe, void* stop) : shared_(std::make_shared<Shared>()) {
  shared_->pipe = pipe;
  shared_->stop = stop;
  auto* hold = new std::shared_ptr<Shared>(shared_);
  thread_ = CreateThread(nullptr, 0, ReadAhead, hold, 0, nullptr);
  if (!thread_) delete hold;
}

bool PipeRead::Stop() {
  if (!thread_) return free_;
  Shared& shared = *shared_;
  EnterCriticalSection(&shared.lock);
  shared.quit = true;
  free_ = !shared.reading;
  WakeConditionVariable(&shared.room);
  LeaveCriticalSection(&shared.lock);
  // Outside a read the thread sees `quit` at once; inside one it is left
  // to end after it, holding what it shares.
  if (free_) WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  return free_;
}

size_t PipeRead::Read(uint8_t* data, size_t size, unsigned long* error) {
  Shared& shared = *shared_;
  *error = 0;
  if (!thread_) {
    if (free_) *error = ERROR_NOT_ENOUGH_MEMORY;  // the thread could not start
    return 0;
  }
  EnterCriticalSection(&shared.lock);
  // The stop is looked at only while nothing arrives, a few times a second.
  while (shared.count == 0 && !shared.ended && WaitForSingleObject(shared.stop, 0) != WAIT_OBJECT_0)
    SleepConditionVariableCS(&shared.arrived, &shared.lock, 50);
  const size_t taken = std::min(size, shared.count);
  shared.Move(shared.start, data, taken, false);
  shared.start = (shared.start + taken) % shared.ring.size();
  shared.count -= taken;
  if (taken == 0 && shared.ended) *error = shared.error;
  WakeConditionVariable(&shared.room);
  LeaveCriticalSection(&shared.lock);
  return taken;
}

}  // namespace vadhost
#endif
