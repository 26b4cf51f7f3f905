// Host side: the bytes of address space the process holds (reserved or
// committed, whatever the heap says), so that a module that maps memory and
// never gives the addresses back shows where a heap walk sees nothing.
#pragma once

namespace vadhost {

// -1 where this cannot be measured.
long long AddressSpaceInUse();

}  // namespace vadhost
