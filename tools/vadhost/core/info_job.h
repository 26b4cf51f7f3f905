// vadhost info as a function: what a host learns about the module before it
// runs audio.
#pragma once

#include <string>

namespace vadhost {

struct InfoOptions {
  std::string module;  // empty: the module beside vadhost
};

// Prints the module's declarations to stdout; returns the exit status.
int Info(const InfoOptions& options);

}  // namespace vadhost
