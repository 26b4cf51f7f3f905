// Whole-file input and all-or-nothing output for vadhost. "-" stands for
// standard input or standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vadhost/wav.h"

namespace vadhost {

// Reads a whole file (or standard input for "-"); false with a one-line error.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Reads and parses a WAV file; "-" reads standard input, named "stdin" in errors.
bool ReadWavFile(const std::string& path, Wav* wav, std::string* error);

// Writes `bytes` to a temporary file beside `path`, then renames it over
// `path`, so a reader never sees a half-written output and a failure leaves
// no file behind. "-" writes to standard output.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error);
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

}  // namespace vadhost
