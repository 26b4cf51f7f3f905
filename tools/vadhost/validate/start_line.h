// `vadhost validate`: threads that start each call together, so that calls
// on different threads overlap as much as they can.
#pragma once

#include <atomic>

namespace vadhost {

class StartLine {
 public:
  explicit StartLine(int threads) : threads_(threads) {}
  // Returns once every thread has called it for this round.
  void Wait() {
    const int round = round_.load();
    if (waiting_.fetch_add(1) == threads_ - 1) {
      waiting_ = 0;
      round_.fetch_add(1);
    } else {
      while (round_.load() == round) {
      }
    }
  }

 private:
  const int threads_;
  std::atomic<int> waiting_{0}, round_{0};
};

}  // namespace vadhost
