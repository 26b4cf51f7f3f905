// The broken modules whose fault their environment chooses, so that one
// module shows a whole table of cases: crashes and hangs of every kind
// (BROKEN_CRASH), in Hook13, in a Process before Init or on a second thread
// (and a second thread's Process that is only slow, which is no fault),
// and an allocation in any one slot that the session counts
// (BROKEN_ALLOCATES, a slot number).
#pragma once

namespace broken {

constexpr int CrashesAsAsked = 51;
constexpr int AllocatesAsAsked = 52;

// Puts the chosen fault's wrapper into `table`, a copy of `real`; false
// when `fault` is neither of these.
bool InstallChosenFault(int fault, const void** table, const void* const* real);

}  // namespace broken
