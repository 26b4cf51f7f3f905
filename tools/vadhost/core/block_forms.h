// The pipeline's fast forms: each does for a whole piece or block what the
// plain per-sample functions beside it do (wav.h, sample_scale.h,
// host_options.h), with the same bits, so that vadhost costs little more
// than reading the file. tests/vadhost/block_forms_test.cpp compares every
// one of them with its plain form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/vadhost/core/decode_lanes.h"
#include "tools/vadhost/core/sample_scale.h"
#include "tools/vadhost/core/wav.h"

namespace vadhost {

// `frames` sample frames of raw file bytes in `format` to one channel at the
// 32-bit integer scale: channel K (1 = first) or, for 0, the mean of all.
// Plain form: DecodeSamples, then Downmix. `vectors`: what the 16- and
// 24-bit forms may use (DecodeLanes), Vectors::None for none.
void DecodeMono(const WavFormat& format, int channel, const uint8_t* bytes, size_t frames,
                double* mono, Vectors vectors = BestVectors());

// Puts IntegerToPin of each of `count` samples on pins of `type`
// (StorePinValue) and keeps the pin value in `values`.
void StorePins(PinType type, bool unscaled, const double* samples, size_t count, double* values,
               uint8_t* pins);
// LoadPinValue of `count` pin samples.
void LoadPins(PinType type, const uint8_t* pins, size_t count, double* values);

// The first index in [from, end) whose value is zero when `nonZero`, or
// nonzero when not (as `value != 0` says: NaN is nonzero, -0.0 is zero);
// `end` when there is none. Cuts a run of decisions.
size_t RunEnd(const double* values, size_t from, size_t end, bool nonZero);

}  // namespace vadhost
