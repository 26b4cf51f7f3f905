// The command-line side of the options run and sweep share, and the number
// checks every command uses.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vadhost/core/host_options.h"

namespace vadhost {

// Option checks that answer in one short line: "x is not a number", "must
// be finite", "must be from A to B". CLI11's own checks word their
// errors otherwise ("Value 9 not in range 1 to 8"), its range check prints
// the bounds with hundreds of digits, and its integer conversion turns -1
// into a huge unsigned value.
CLI::Validator FiniteNumber(double low, double high);
CLI::Validator WholeNumber(int64_t low, int64_t high);
// The same for a word from a list: "x: must be one of a, b, c".
CLI::Validator OneOf(const std::vector<std::string>& names);

// --format's words.
extern const std::vector<std::string> PinFormatNames;

// The help on --format and --unscaled that the host options point to
// ("see below"), for the footers of run and sweep.
extern const char* const SampleScaleHelp;

// Adds --module, --format, --block, --channel, --unscaled, --min-speech,
// --min-silence, --pad, --jobs and --quiet to `command`.
void AddHostOptions(CLI::App* command, HostOptions* options);

}  // namespace vadhost
