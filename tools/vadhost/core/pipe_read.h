// Under Windows, a read of a pipe that an event ends promptly, also while
// the pipe is quiet. Windows cannot wait on an anonymous pipe, and under
// Wine a pipe from a Unix program can neither be peeked nor have its read
// cancelled: a thread of its own reads the pipe ahead into a buffer, and
// the reader waits for that buffer instead.
#pragma once

#ifdef _WIN32
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vadhost {

class PipeRead {
 public:
  // `pipe` and the event `stop` are handles; both stay open while this
  // exists, and the pipe beyond that when Stop says so.
  PipeRead(void* pipe, void* stop);
  PipeRead(const PipeRead&) = delete;
  PipeRead& operator=(const PipeRead&) = delete;
  ~PipeRead() { Stop(); }
  // What has arrived, up to `size` bytes, once there is any; 0 at the end
  // of the pipe, on an error (its code in `*error`, else 0) or within a
  // moment of `stop` being set.
  size_t Read(uint8_t* data, size_t size, unsigned long* error);
  // Ends the thread. False when it is still waiting in a read of the pipe,
  // which then stays its own: the pipe must not be closed.
  bool Stop();
  // What this and its thread share (pipe_read.cpp).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  void* thread_ = nullptr;
  bool free_ = true;  // Stop's answer
};

}  // namespace vadhost
#endif
