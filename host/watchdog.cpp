/*
 * Polls the lanes about every 20 ms from a separate thread and passes an overdue lane to the
 * callback. Callers only change the atomic state; seen and since belong to the polling thread and
 * need no lock.
 */
#include "host/watchdog.h"

#include <chrono>

namespace vadhost {

int ArmedCalls::Look(double now) {
  int expired = -1;
  for (int lane = 0; lane < Lanes; ++lane) {
    Lane& each = lanes_[lane];
    const uint32_t state = each.state.load(std::memory_order_acquire);
    // A new state (another call, or none) starts the clock again.
    if (state != each.seen) {
      each.seen = state;
      each.since = now;
    } else if (state % 2 == 1 && now - each.since > limitSeconds_ && expired < 0) {
      // One lane is reported per look; another overdue lane keeps its start time and is found at a
      // following look.
      expired = lane;
      each.since = now;
    }
  }
  return expired;
}

Watchdog::Watchdog(double limitSeconds, void (*expired)(void*, int), void* context)
    : calls_(limitSeconds), expired_(expired), context_(context) {
  thread_ = std::thread([this] { Watch(); });
}

Watchdog::~Watchdog() {
  stop_ = true;
  // Waits out the current sleep and any callback still running.
  thread_.join();
}

void Watchdog::Watch() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  while (!stop_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int lane = calls_.Look(std::chrono::duration<double>(Clock::now() - start).count());
    if (lane >= 0) expired_(context_, lane);
  }
}

}  // namespace vadhost
