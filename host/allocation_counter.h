// Host side: counts heap allocations made anywhere in the process while
// counting is on. Works in the sanitizer build (through the sanitizer's
// allocation hooks); elsewhere Supported() is false.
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
