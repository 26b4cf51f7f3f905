// DecodeMono's 16- and 24-bit PCM of one or two channels, several frames at
// once in vector registers: the integers gathered and summed in integer
// lanes, converted and scaled two at a time. The sums are exact, so the
// doubles are the plain form's, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/vadhost/core/wav.h"

namespace vadhost {

// What DecodeLanes may use: nothing (the plain form alone), SSE2 (16-bit),
// SSSE3 too (its byte shuffle gathers 24-bit samples), or AVX2 too (the
// same for 24-bit in registers twice as wide).
enum class Vectors { None, Sse2, Ssse3, Avx2 };
// The most this processor has (SSE2 at least: every build needs it).
Vectors BestVectors();

// Frames [0, k) of `bytes` (`channels` of `encoding`) into mono, channel
// `pick` (from 0) or, when `mean`, the mean of the two, times `scale`: as
// DecodeMono does them, for the largest k that `vectors` take without
// reading past the last frame's last byte. Returns k (0 where they take
// none of these frames).
size_t DecodeLanes(WavEncoding encoding, int channels, int pick, bool mean, double scale,
                   const uint8_t* bytes, size_t frames, double* mono, Vectors vectors);

}  // namespace vadhost
