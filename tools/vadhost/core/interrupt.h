// Interrupts and crashes. The first SIGINT or SIGTERM (under Windows, the
// console's Ctrl-C or Ctrl-Break) asks the work to end its input where it
// is, as if the input had ended there, and to finish every output; the
// second quits at once. Whatever ends the process, a quit or a crash, first
// removes every temporary still registered, so the files that were there
// stay as they were and nothing half-written is left, and the progress line.
#pragma once

#include <filesystem>

namespace vadhost {

// For run and sweep; also ignores SIGPIPE, so that a closed pipe on
// standard output is a write error the output handles.
void InstallInterruptHandlers();
bool Interrupted();
#ifdef _WIN32
// An event set by the first interrupt, for a wait that it must end.
void* InterruptEvent();
#endif

// A temporary that a quit or a crash removes; `path` must stay valid and
// unchanged until UnregisterTemporary. Returns the slot, or -1 when all are taken.
int RegisterTemporary(const std::filesystem::path& path);
void UnregisterTemporary(int slot);
// Removes every registered temporary; safe in a signal handler.
void RemoveTemporaries();

}  // namespace vadhost
