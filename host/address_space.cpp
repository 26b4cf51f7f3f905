/*
 * Totals the sizes of the process's address ranges that are not free. Windows walks them region by
 * region with VirtualQuery; other systems read them from /proc/self/maps.
 */
#include "host/address_space.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace vadhost {

#ifdef _WIN32

long long AddressSpaceInUse() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  long long total = 0;
  auto* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
  MEMORY_BASIC_INFORMATION region;
  while (at < static_cast<const char*>(system.lpMaximumApplicationAddress) &&
         VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State != MEM_FREE) total += static_cast<long long>(region.RegionSize);
    // Steps from the region's base, not from the queried address, so the walk stays on region
    // boundaries.
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return total;
}

#else

// The mappings the kernel lists for the process.
long long AddressSpaceInUse() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return -1;
  long long total = 0;
  unsigned long begin, end;
  char rest[512];
  // A line starting 08048000-08049000 adds 0x1000, or 4096 bytes. The fgets below then consumes
  // the permissions and path before the next range is read.
  while (std::fscanf(maps, "%lx-%lx", &begin, &end) == 2) {
    total += static_cast<long long>(end - begin);
    if (!std::fgets(rest, sizeof rest, maps)) break;
  }
  std::fclose(maps);
  return total;
}

#endif

}  // namespace vadhost
