// Host side: counts the heap allocations that the counting thread makes while
// counting is on. The module runs every call on its caller's thread, so that
// is where its allocations are; other threads of the host's own (a fuzzer's
// or a watchdog's) must not be taken for the module's. Works in the sanitizer build (through the
// sanitizer's allocation hooks); elsewhere Supported() is false.
#pragma once

namespace vadhost {

class AllocationCounter {
 public:
  static bool Supported();
  // Starts counting from zero.
  static void Start();
  // Stops counting and returns the allocations seen since Start().
  static long Stop();
};

}  // namespace vadhost
