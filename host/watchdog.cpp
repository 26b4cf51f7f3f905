#include "host/watchdog.h"

#include <chrono>

namespace vadhost {

Watchdog::Watchdog(double limitSeconds, void (*expired)(void*), void* context)
    : limitSeconds_(limitSeconds), expired_(expired), context_(context) {
  thread_ = std::thread([this] { Watch(); });
}

Watchdog::~Watchdog() {
  stop_ = true;
  thread_.join();
}

void Watchdog::Watch() {
  using Clock = std::chrono::steady_clock;
  uint32_t seen = 0;
  Clock::time_point since = Clock::now();
  while (!stop_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t state = state_.load(std::memory_order_acquire);
    const Clock::time_point now = Clock::now();
    // A new state (another call, or none) starts the clock again.
    if (state != seen) {
      seen = state;
      since = now;
      continue;
    }
    if (state % 2 == 1 && std::chrono::duration<double>(now - since).count() > limitSeconds_) {
      expired_(context_);
      since = now;  // should `expired` return after all, report again one limit later
    }
  }
}

}  // namespace vadhost
