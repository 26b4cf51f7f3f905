// Under Windows, a read of a pipe that an event ends at once, also while
// the pipe is quiet. Windows cannot wait on an anonymous pipe, and under
// Wine a pipe from a Unix program can neither be peeked nor have its read
// cancelled: a thread of its own waits in the blocking read instead.
#pragma once

#ifdef _WIN32
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vadhost {

class PipeRead {
 public:
  // `pipe` and the event `stop` are handles; both stay open while this
  // exists, and the pipe beyond that while Busy.
  PipeRead(void* pipe, void* stop);
  PipeRead(const PipeRead&) = delete;
  PipeRead& operator=(const PipeRead&) = delete;
  ~PipeRead();
  // What has arrived, up to `size` bytes; 0 at the end of the pipe, on an
  // error (its code in `*error`, else 0) or once `stop` is set.
  size_t Read(uint8_t* data, size_t size, unsigned long* error);
  // A read that `stop` ended is still waiting in the thread, which owns it.
  bool Busy() const;
  // What this and its thread share (pipe_read.cpp).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  void* thread_ = nullptr;
};

}  // namespace vadhost
#endif
