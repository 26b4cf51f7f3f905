// How vadhost carries a file's samples on the module's pins.
//
// The detector's starting noise level assumes 16-bit sample values when the
// host reports sample type 1 (16-bit pins) and 32-bit-integer sample values
// for every other type. So every file is first brought to the 32-bit integer
// scale by a power of two (16-bit PCM times 2^16, 24-bit times 2^8, 8-bit
// times 2^24, float times 2^31), and each pin type takes it from there:
//
//   int16   the value / 2^16, rounded and clamped (exact for 8- and 16-bit files)
//   int32   the value, rounded and clamped (exact for every PCM file)
//   float   the value as a 32-bit float (exact for 8-, 16-, 24-bit and float32 files)
//   double  the value (exact for every file)
//
// Powers of two are exact both ways, so the delayed "Output" pin scales back
// to the file's own values bit for bit wherever the pin holds them exactly.
// --unscaled instead hands float and double pins the usual float range
// (full scale = 1.0), which a float file carries unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "tools/vadhost/core/wav.h"

namespace vadhost {

enum class PinType : uint8_t { Int16, Int32, Float, Double };

// "int16", "int32", "float", "double".
const char* PinTypeName(PinType type);
bool ParsePinType(const std::string& text, PinType* type);
// The pin type that carries every sample of `encoding` exactly, so that
// "Output" is the input bit for bit: int16 for 8- and 16-bit PCM, int32 for
// 24- and 32-bit PCM, float for 32-bit float, double for 64-bit float.
PinType LosslessPinType(WavEncoding encoding);
// Whether pins of `type` hold every sample of `encoding` exactly (see above;
// float pins: 32-bit float samples within +-2^97, far beyond audio's +-1).
bool PinHoldsExactly(PinType type, WavEncoding encoding);
// The format word vadhost offers through ApplyPinFormat for this type.
uint32_t PinFormatWord(PinType type);
// The host's answer to the sample-type request: 1 means 16-bit samples; the
// module treats every other answer alike.
int32_t PinSampleType(PinType type);
int PinBytes(PinType type);

// A file value (as in Wav::samples) at the 32-bit integer scale, and back.
// FileToInteger(value) is value * FileScale (a power of two).
double FileScale(WavEncoding encoding);
double FileToInteger(double value, WavEncoding encoding);
double IntegerToFile(double value, WavEncoding encoding);

// A 32-bit-scale value as the pin carries it, and a pin value back to that scale.
double IntegerToPin(double value, PinType type, bool unscaled);
double PinToInteger(double value, PinType type, bool unscaled);
// Full scale in pin units, for levels in dB.
double PinFullScale(PinType type, bool unscaled);

// Stores and loads one pin value in the pin's own sample type.
void StorePinValue(PinType type, double value, uint8_t* sample);
double LoadPinValue(PinType type, const uint8_t* sample);

}  // namespace vadhost
