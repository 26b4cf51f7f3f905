// Host side: the values a checker puts on the pins and the poison patterns
// it pre-fills outputs with, so that an unwritten sample shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "effect/sample_format.h"
#include "host/choices.h"

namespace vadhost {

template <typename T>
uint64_t Bits(T value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

// Special values travel as bit patterns: a double or float returned by value
// goes through the x87 stack on i386, which would quieten signalling NaNs.
extern const uint64_t SpecialDoubles[41];

// Bytes per sample; a word that matches no pattern moves 8-byte samples.
int SampleSize(vad::SampleFormat format);
// A "VAD" sample as a number (0/1 values only).
double PinNumber(vad::SampleFormat format, const uint8_t* sample);
// One sample of `format` at `at`: a special value (chosen by `pick`) or
// `value`, saturated for the integers; `payload` for the quiet NaN.
void StoreSample(vad::SampleFormat format, uint8_t* at, bool special, uint32_t pick, double value,
                 uint32_t payload);

// Unwritten samples keep these: NaNs with a payload no conversion produces,
// and integers that the generated input rarely holds; 0x5A bytes where the
// format word matches no pattern.
void Poison(vad::SampleFormat format, uint8_t* data, int32_t count);
bool IsPoison(vad::SampleFormat format, const uint8_t* sample);

// Format words for Process: each of the four patterns, words with several
// patterns, words matching none.
extern const uint32_t FormatWords[30];

// `count` input samples for `formatWord` from one of the generators (zeros,
// one special value throughout, noise with specials sprinkled in, the
// choices' own bytes, random bits, noise at a chosen scale), or only subnormals.
std::vector<uint8_t> RandomSamples(Choices& choices, uint32_t formatWord, int32_t count,
                                   bool subnormals = false);

}  // namespace vadhost
