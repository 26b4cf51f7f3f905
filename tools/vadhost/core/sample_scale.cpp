/*
 * Carries sample values between three scales: the file's own, a common 32-bit integer scale, and
 * the pin's. On the way in a value goes through FileToInteger, IntegerToPin and StorePinValue; on
 * the way back LoadPinValue, PinToInteger and IntegerToFile undo those steps in reverse. Both
 * directions must be given the same encoding, pin type and `unscaled`, since no state is kept
 * between calls. Fitting a value to an integer pin happens in IntegerToPin, and StorePinValue
 * relies on it.
 */
#include "tools/vadhost/core/sample_scale.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace vadhost {
namespace {

// Powers of two: scaling a double by them changes its exponent alone, so within the double's range
// no sample bit is lost.
constexpr double Two16 = 65536.0;
constexpr double Two31 = 2147483648.0;

// Clamping first gives the same as rounding first, and keeps the value
// within NearestInteger's range.
double RoundClamped(double value, double low, double high) {
  // NaN fails both comparisons below and would reach the integer conversion in StorePinValue; it
  // becomes silence instead.
  if (std::isnan(value)) return 0;
  if (value <= low) return low;
  if (value >= high) return high;
  return NearestInteger(value);
}

}  // namespace

const char* PinTypeName(PinType type) {
  switch (type) {
    case PinType::Int16: return "int16";
    case PinType::Int32: return "int32";
    case PinType::Float: return "float";
    case PinType::Double: return "double";
  }
  return "?";
}

// Matches against PinTypeName, so the spelling is kept in one place; case counts. `*type` is left
// alone on failure. A new pin type has to join this list as well as the switches.
bool ParsePinType(const std::string& text, PinType* type) {
  for (PinType candidate : {PinType::Int16, PinType::Int32, PinType::Float, PinType::Double}) {
    if (text == PinTypeName(candidate)) {
      *type = candidate;
      return true;
    }
  }
  return false;
}

PinType LosslessPinType(WavEncoding encoding) {
  switch (encoding) {
    case WavEncoding::Pcm8:
    case WavEncoding::Pcm16: return PinType::Int16;
    case WavEncoding::Pcm24:
    case WavEncoding::Pcm32: return PinType::Int32;
    case WavEncoding::Float32: return PinType::Float;
    case WavEncoding::Float64: return PinType::Double;
  }
  return PinType::Double;
}

bool PinHoldsExactly(PinType type, WavEncoding encoding) {
  switch (type) {
    case PinType::Int16: return encoding == WavEncoding::Pcm8 || encoding == WavEncoding::Pcm16;
    case PinType::Int32: return !IsFloat(encoding);
    // A float has 24 significant bits, so 24-bit PCM fits, but a 32-bit sample such as 16777217
    // (2^24 + 1) does not.
    case PinType::Float: return encoding != WavEncoding::Pcm32 && encoding != WavEncoding::Float64;
    case PinType::Double: return true;
  }
  return false;
}

uint32_t PinFormatWord(PinType type) {
  switch (type) {
    case PinType::Int16: return 0x09;
    case PinType::Int32: return 0x05;
    case PinType::Float: return 0x21;
    case PinType::Double: return 0x41;
  }
  return 0;
}

int32_t PinSampleType(PinType type) {
  switch (type) {
    case PinType::Int16: return 1;
    case PinType::Int32: return 2;
    case PinType::Float: return 3;
    case PinType::Double: return 4;
  }
  return 0;
}

int PinBytes(PinType type) {
  switch (type) {
    case PinType::Int16: return 2;
    case PinType::Int32: return 4;
    case PinType::Float: return 4;
    case PinType::Double: return 8;
  }
  return 0;
}

// Each factor brings the encoding's full scale to 2^31: a 16-bit -32768 times 65536 and a float
// -1.0 times 2^31 both give -2147483648.
double FileScale(WavEncoding encoding) {
  switch (encoding) {
    case WavEncoding::Pcm8: return 16777216.0;
    case WavEncoding::Pcm16: return Two16;
    case WavEncoding::Pcm24: return 256.0;
    case WavEncoding::Pcm32: return 1.0;
    case WavEncoding::Float32:
    case WavEncoding::Float64: return Two31;
  }
  return 1.0;
}

double FileToInteger(double value, WavEncoding encoding) { return value * FileScale(encoding); }
double IntegerToFile(double value, WavEncoding encoding) { return value / FileScale(encoding); }

double IntegerToPin(double value, PinType type, bool unscaled) {
  switch (type) {
    // A float file's 1.0 arrives as 2147483648 and divides to 32768, one more than int16 holds, so
    // it is clamped to 32767.
    case PinType::Int16: return RoundClamped(value / Two16, -32768.0, 32767.0);
    case PinType::Int32: return RoundClamped(value, INT32_MIN, INT32_MAX);
    case PinType::Float: {
      // Beyond the float range IEEE rounding gives infinity; say so rather
      // than leave the conversion undefined.
      const double wide = unscaled ? value / Two31 : value;
      if (std::fabs(wide) > FLT_MAX && std::isfinite(wide)) return std::copysign(HUGE_VAL, wide);
      // The cast drops what the pin cannot hold, so the caller sees the value the pin will really
      // carry. NaN and infinities pass through.
      return static_cast<float>(wide);
    }
    case PinType::Double: return unscaled ? value / Two31 : value;
  }
  return 0;
}

// Undoes the scaling, not the rounding: 100000 goes onto an int16 pin as 2 and comes back as
// 131072.
double PinToInteger(double value, PinType type, bool unscaled) {
  switch (type) {
    case PinType::Int16: return value * Two16;
    case PinType::Int32: return value;
    case PinType::Float:
    case PinType::Double: return unscaled ? value * Two31 : value;
  }
  return 0;
}

double PinFullScale(PinType type, bool unscaled) {
  if (type == PinType::Int16) return 32768.0;
  if (unscaled && (type == PinType::Float || type == PinType::Double)) return 1.0;
  return Two31;
}

// `value` must already fit the type, as IntegerToPin returns it: converting an out-of-range double
// to an integer is undefined. `sample` needs PinBytes(type) bytes but no alignment, because memcpy
// does the access.
void StorePinValue(PinType type, double value, uint8_t* sample) {
  switch (type) {
    case PinType::Int16: {
      const int16_t narrow = static_cast<int16_t>(value);
      std::memcpy(sample, &narrow, 2);
      break;
    }
    case PinType::Int32: {
      const int32_t narrow = static_cast<int32_t>(value);
      std::memcpy(sample, &narrow, 4);
      break;
    }
    case PinType::Float: {
      const float narrow = static_cast<float>(value);
      std::memcpy(sample, &narrow, 4);
      break;
    }
    case PinType::Double: std::memcpy(sample, &value, 8); break;
  }
}

// Widening to double is exact for each of these types, so loading adds no error.
double LoadPinValue(PinType type, const uint8_t* sample) {
  switch (type) {
    case PinType::Int16: {
      int16_t value;
      std::memcpy(&value, sample, 2);
      return value;
    }
    case PinType::Int32: {
      int32_t value;
      std::memcpy(&value, sample, 4);
      return value;
    }
    case PinType::Float: {
      float value;
      std::memcpy(&value, sample, 4);
      return value;
    }
    case PinType::Double: {
      double value;
      std::memcpy(&value, sample, 8);
      return value;
    }
  }
  return 0;
}

}  // namespace vadhost
