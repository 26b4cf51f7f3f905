/*
 * Constant fill for the double-format "VAD" pin; null is tested before the count.
 */
#include "detector/sample_convert.h"

#include <algorithm>

namespace vad {

int32_t FillDoubles(double value, double* destination, int32_t count) {
  if (!destination) return -8;
  if (count <= 0) return -6;
  std::fill(destination, destination + count, value);
  return 0;
}

}  // namespace vad
