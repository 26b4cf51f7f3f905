/*
 * Keeps one region with a no-access page at each end and puts the buffer flush against the closing
 * one. Construction maps the region and then lays out its inside; a reset repeats the layout alone
 * when the pages fit, and otherwise maps anew. The layout rewrites the guard bytes, so damage has
 * to be looked for before a reset.
 */
#include "host/guarded_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace vadhost {

static constexpr size_t PageSize = 4096;

GuardedBuffer::GuardedBuffer(size_t bytes, uint8_t fill) { Allocate(bytes, fill); }

void GuardedBuffer::Allocate(size_t bytes, uint8_t fill) {
  // 5000 bytes round up to 2 data pages, 4 with the guard pages; the buffer then starts at offset
  // 7288, after 3192 guard bytes. Zero bytes need no data page, and data_ then points at the
  // closing page.
  const size_t dataPages = (bytes + PageSize - 1) / PageSize;
  regionSize_ = (dataPages + 2) * PageSize;
#ifdef _WIN32
  region_ = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, regionSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!region_) throw std::bad_alloc();
  DWORD old;
  VirtualProtect(region_, PageSize, PAGE_NOACCESS, &old);
  VirtualProtect(region_ + regionSize_ - PageSize, PageSize, PAGE_NOACCESS, &old);
#else
  void* region =
      mmap(nullptr, regionSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  region_ = static_cast<uint8_t*>(region);
  mprotect(region_, PageSize, PROT_NONE);
  mprotect(region_ + regionSize_ - PageSize, PageSize, PROT_NONE);
#endif
  Place(bytes, fill);
}

void GuardedBuffer::Place(size_t bytes, uint8_t fill) {
  size_ = bytes;
  data_ = region_ + regionSize_ - PageSize - bytes;
  std::memset(region_ + PageSize, GuardByte, data_ - (region_ + PageSize));
  std::memset(data_, fill, bytes);
}

GuardedBuffer::~GuardedBuffer() { Free(); }

void GuardedBuffer::Reset(size_t bytes, uint8_t fill) {
  const size_t dataPages = (bytes + PageSize - 1) / PageSize, have = regionSize_ / PageSize - 2;
  // 100 bytes need 1 page: a region with 4 data pages is kept, one with 5 is replaced.
  if (dataPages > have || have > dataPages + 3) {
    Free();
    return Allocate(bytes, fill);
  }
  Place(bytes, fill);
}

void GuardedBuffer::Free() {
#ifdef _WIN32
  VirtualFree(region_, 0, MEM_RELEASE);
#else
  munmap(region_, regionSize_);
#endif
}

bool GuardedBuffer::GuardsIntact() const {
  for (const uint8_t* p = region_ + PageSize; p < data_; ++p) {
    if (*p != GuardByte) return false;
  }
  return true;
}

}  // namespace vadhost
