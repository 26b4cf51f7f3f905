// How the module reads a pin's `format` word.
//
// Four bit patterns, always tested in this order. A word may match several
// (0x0F matches the first three); the module then treats it as the first one
// that matches, so one call never reads or writes a buffer with two different
// sample sizes.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vad {

enum SampleFormat : uint8_t {
  FormatNone = 0,  // matches no pattern: refused, and Process moves no samples
  FormatDouble,    // bit 2, or both bits of 0x41: 64-bit float
  FormatInt16,     // both bits of 0x09: 16-bit signed integer
  FormatInt32,     // both bits of 0x05: 32-bit signed integer
  FormatFloat,     // both bits of 0x21: 32-bit float
};

// The only format word the module writes itself: the one-bit form of FormatDouble.
constexpr uint32_t ProposedFormatWord = 2;

constexpr bool HasBits(uint32_t word, uint32_t bits) { return (word & bits) == bits; }

constexpr bool MatchesPattern(SampleFormat pattern, uint32_t word) {
  switch (pattern) {
    case FormatDouble: return HasBits(word, 0x02) || HasBits(word, 0x41);
    case FormatInt16: return HasBits(word, 0x09);
    case FormatInt32: return HasBits(word, 0x05);
    case FormatFloat: return HasBits(word, 0x21);
    case FormatNone: break;
  }
  return false;
}

// The first pattern that `word` matches, in the table's order.
constexpr SampleFormat ClassifyFormat(uint32_t word) {
  for (SampleFormat pattern : {FormatDouble, FormatInt16, FormatInt32, FormatFloat}) {
    if (MatchesPattern(pattern, word)) return pattern;
  }
  return FormatNone;
}

constexpr int BytesPerSample(SampleFormat format) {
  switch (format) {
    case FormatDouble: return 8;
    case FormatInt16: return 2;
    case FormatInt32: return 4;
    case FormatFloat: return 4;
    case FormatNone: break;
  }
  return 0;
}

}  // namespace vad
