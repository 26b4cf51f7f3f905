// Host side: where a checker's choices come from, a seeded generator or a
// fuzzer's input bytes, so one session replays exactly from either.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadhost {

class Choices {
 public:
  virtual ~Choices() = default;
  // Uniform in [0, n) as far as the source allows; n >= 1.
  virtual uint32_t Below(uint32_t n) = 0;
  virtual uint32_t Word() = 0;
  uint64_t Word64() { return Word() | uint64_t{Word()} << 32; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  int32_t Between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(Below(static_cast<uint32_t>(high - low) + 1));
  }
  template <typename T, size_t N>
  const T& Pick(const T (&choices)[N]) {
    return choices[Below(N)];
  }
  // One of `weights`' indices, each as likely as its weight among their sum
  // (at most 256): a ladder of operations as a table.
  template <size_t N>
  size_t Weighted(const uint8_t (&weights)[N]) {
    uint32_t total = 0;
    for (uint8_t w : weights) total += w;
    uint32_t choice = Below(total);
    size_t index = 0;
    while (choice >= weights[index]) choice -= weights[index++];
    return index;
  }
};

}  // namespace vadhost
