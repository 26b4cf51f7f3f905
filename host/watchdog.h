// Host side: notices a call into the module that does not return. Each
// thread that calls into the module has a lane of its own; the caller arms
// its lane before each call and disarms it after, one atomic increment each,
// cheap enough for every call of a long stream. A thread of its own looks
// every few milliseconds, and when one lane has stayed armed through one
// call for longer than the limit it runs `expired` with that lane on its own
// thread, while the call still hangs; `expired` is expected to end the
// process. Each call has the limit to itself: many calls in a row, however
// slow the machine, never add up to a hang.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vadhost {

// The judging, apart from the thread and its clock: which lane has stayed
// armed through one call for longer than the limit, at the moments given.
class ArmedCalls {
 public:
  static constexpr int Lanes = 8;
  explicit ArmedCalls(double limitSeconds) : limitSeconds_(limitSeconds) {}

  // A lane's state is odd while armed, even while not.
  void Arm(int lane) { lanes_[lane].state.fetch_add(1, std::memory_order_release); }
  void Disarm(int lane) { lanes_[lane].state.fetch_add(1, std::memory_order_release); }
  double LimitSeconds() const { return limitSeconds_; }
  // One look at `now` (seconds on a steady clock): the lane whose call was
  // already in progress at a look more than the limit before, or -1. A lane
  // found in another state than at the last look starts its clock again, as
  // does the lane returned, so that it is reported again one limit later.
  int Look(double now);

 private:
  struct Lane {
    std::atomic<uint32_t> state{0};
    uint32_t seen = 0;  // at the last look
    double since = 0;   // the look that first found `seen`
  };
  const double limitSeconds_;
  Lane lanes_[Lanes];
};

class Watchdog {
 public:
  Watchdog(double limitSeconds, void (*expired)(void* context, int lane), void* context);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm(int lane = 0) { calls_.Arm(lane); }
  void Disarm(int lane = 0) { calls_.Disarm(lane); }
  double LimitSeconds() const { return calls_.LimitSeconds(); }

 private:
  void Watch();

  ArmedCalls calls_;
  void (*const expired_)(void*, int);
  void* const context_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vadhost
