/*
 * Counts allocations through a hook in the sanitizer runtime, installed once and left in place.
 * Start and Stop only switch a per-thread flag that the hook tests, so both must run on the thread
 * being measured.
 */
#include "host/allocation_counter.h"

#include <cstddef>

#ifndef _WIN32
// Weak, so that a build without the sanitizer still links and gets a null address here, which
// Install tests before calling.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));
#endif

namespace vadhost {
namespace {

// Initial-exec TLS in the program itself: reading it from the hook allocates nothing.
thread_local bool counting = false;
thread_local long allocations = 0;

#ifdef _WIN32
bool Install() { return false; }
#else
void OnMalloc(const volatile void*, size_t) {
  if (counting) ++allocations;
}
void OnFree(const volatile void*) {}

bool Install() {
  return __sanitizer_install_malloc_and_free_hooks &&
         __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}
#endif

}  // namespace

bool AllocationCounter::Supported() {
  static const bool installed = Install();
  return installed;
}

void AllocationCounter::Start() {
  Supported();
  allocations = 0;
  counting = true;
}

long AllocationCounter::Stop() {
  counting = false;
  return allocations;
}

}  // namespace vadhost
