// vadhost bench as a function: the cost of Process in the real module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadhost {

struct BenchOptions {
  std::string module;  // empty: the module beside vadhost
  std::vector<std::string> formats{"int16", "int32", "float", "double"};
  std::vector<int32_t> blocks{1, 64, 512, 4096};
  double seconds = 0.2;  // per measurement
  int repeats = 3;       // the best, the median and the worst are shown
  int32_t rate = 48000;
};

// Prints the timings to stdout; returns the exit status.
int Bench(const BenchOptions& options);

}  // namespace vadhost
