// vadhost's exit statuses, returned by every command's function.
#pragma once

namespace vadhost {

// 0 success, 1 bad input (unreadable audio, module that does not load), 2
// usage errors (options CLI11 rejects, inconsistent choices).
constexpr int ExitBadInput = 1;
constexpr int ExitUsage = 2;

}  // namespace vadhost
