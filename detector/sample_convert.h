// Sample conversions of block processing, on their own so the tests can call them.
#pragma once

#include <cstdint>

namespace vad {

// Stores `value` into `count` doubles from `destination` on and returns 0;
// -8 for a null destination, -6 for a count of 0 or less, writing nothing.
int32_t FillDoubles(double value, double* destination, int32_t count);

// A delayed value going out on an integer pin: truncated toward zero,
// saturated at the ends of the 32-bit range, and 0 for a NaN. (Only a change
// of sample type can bring such values to an integer pin.)
inline int32_t TruncateToInt32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace vad
