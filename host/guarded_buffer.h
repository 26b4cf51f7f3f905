// Host side: a sample buffer that ends exactly where an inaccessible page
// begins, so any read or write past its end faults at once. The slack in
// front of it is filled with a pattern that GuardsIntact() checks, and an
// inaccessible page sits before that too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadhost {

class GuardedBuffer {
 public:
  static constexpr uint8_t GuardByte = 0xA5;
  explicit GuardedBuffer(size_t bytes, uint8_t fill = 0);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Makes it the buffer GuardedBuffer(bytes, fill) makes, reusing the pages
  // where that leaves less than four pages of guard bytes in front.
  void Reset(size_t bytes, uint8_t fill = 0);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The bytes between the leading page and the buffer still hold the pattern.
  bool GuardsIntact() const;

 private:
  void Allocate(size_t bytes, uint8_t fill);
  // The buffer at the end of the region, guard bytes in front, `fill` inside.
  void Place(size_t bytes, uint8_t fill);
  void Free();
  uint8_t* region_ = nullptr;
  size_t regionSize_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vadhost
