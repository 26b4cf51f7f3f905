// Host side: notices a call into the module that does not return. The
// caller arms it before each call and disarms it after; both are one atomic
// increment, cheap enough for every call of a long stream. A thread of its
// own looks every few milliseconds, and when one armed stretch has lasted
// longer than the limit it runs `expired` on that thread, while the call
// still hangs; `expired` is expected to end the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vadhost {

class Watchdog {
 public:
  Watchdog(double limitSeconds, void (*expired)(void* context), void* context);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm() { state_.fetch_add(1, std::memory_order_release); }     // state odd: armed
  void Disarm() { state_.fetch_add(1, std::memory_order_release); }  // even: not
  double LimitSeconds() const { return limitSeconds_; }

 private:
  void Watch();

  const double limitSeconds_;
  void (*const expired_)(void*);
  void* const context_;
  std::atomic<uint32_t> state_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vadhost
