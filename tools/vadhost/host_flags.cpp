/*
 * Defines the command-line options for running the host, with the validators that check their
 * text. Each validator factory builds its range or list text once and returns a CLI11 validator
 * whose function gives an empty string for accepted text and the error message otherwise.
 * AddHostOptions ties the options to the fields of one HostOptions, which parsing then fills.
 */
#include "tools/vadhost/host_flags.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vadhost {

namespace {

// Ten significant digits keep large bounds readable: 31536000 prints in full, where plain %g would
// give 3.1536e+07.
std::string Bound(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

const std::vector<std::string> PinFormatNames{"int16", "int32", "float", "double"};

const char* const SampleScaleHelp = R"(
Sample scale: the detector's starting noise level assumes 16-bit values on
16-bit pins and 32-bit-integer values on every other pin type. vadhost feeds
each pin type at that scale: float and double pins carry the file's samples
scaled to the 32-bit integer range by a power of two (2^31 for float files,
2^16 for 16-bit PCM, ...), so the same file gives the same decisions in every
--format. --unscaled hands float and double pins samples at full scale 1.0
instead (the detector then treats them as very quiet). Without --format the
pins are the type that holds the input's samples exactly (int16 for 8- and
16-bit PCM, int32 for 24- and 32-bit PCM, float for float32, double for
float64); an explicit --format that cannot hold them exactly prints one
warning line. The side-chain always runs on double pins.
)";

// Both bounds are inclusive. An infinite `high` means no upper bound and changes the range text to
// "at least", but the value itself must still be finite. The lambda captures by value, since the
// validator is used after this function has returned.
CLI::Validator FiniteNumber(double low, double high) {
  const std::string range =
      std::isinf(high) ? "at least " + Bound(low) : "from " + Bound(low) + " to " + Bound(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // would otherwise reject a good number.
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // strtod also reads hexadecimal ("0x10"); a number here is decimal.
        if (text.empty() || *end != '\0' || std::isnan(value) ||
            text.find_first_of("xX") != std::string::npos)
          return text + " is not a number";
        // Both tests matter: the text "inf" parses to infinity without a range error, while
        // "1e999" overflows.
        if (std::isinf(value) || errno == ERANGE) return text + ": must be finite";
        if (value < low || value > high) return text + ": must be " + range;
        return "";
      },
      "NUMBER " + range, "FiniteNumber");
}

// Base 10 reads "010" as ten, not as octal. Parsing stops at the first character that does not
// fit, so "1.5", "1e3" and "0x10" all leave a rest and are refused. Both bounds are inclusive.
CLI::Validator WholeNumber(int64_t low, int64_t high) {
  const std::string range = "from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // Empty text needs its own test, because strtoll then leaves `end` at the terminator, just
        // as after a complete number.
        if (text.empty() || *end != '\0') return text + " is not a whole number";
        // On overflow strtoll returns the nearest limit of long long, which could pass as in range
        // if a bound were that limit; errno catches it.
        if (errno == ERANGE || value < low || value > high) return text + ": must be " + range;
        return "";
      },
      "INTEGER " + range, "WholeNumber");
}

// Matching is exact and case-sensitive, so "Int16" is refused where "int16" is listed. The pin
// formats give "{int16,int32,float,double}" for the help and the same names with ", " between them
// for the error. The lambda holds its own copy of `names`, so the caller's vector need not outlive
// the call.
CLI::Validator OneOf(const std::vector<std::string>& names) {
  std::string list, braces;
  for (const std::string& name : names) {
    list += (list.empty() ? "" : ", ") + name;
    braces += (braces.empty() ? "{" : ",") + name;
  }
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        for (const std::string& name : names)
          if (text == name) return "";
        return text + ": must be one of " + list;
      },
      braces + "}", "OneOf");
}

// The options are bound by reference to the fields of `options`, so it must stay alive and in
// place until parsing is done. It must also hold its defaults already, because capture_default_str
// takes the shown default from the field at the time of the call.
void AddHostOptions(CLI::App* command, HostOptions* options) {
  command->add_option("--module", options->module,
                      "Effect module to load (default: VAD.dll, natively VAD.so, beside vadhost)");
  command
      ->add_option("--format", options->format,
                   "Pin sample format offered through ApplyPinFormat (default: the one that "
                   "holds the input's samples exactly, see below)")
      ->check(OneOf(PinFormatNames));
  command->add_option("--block", options->block, "Host block length: samples per Process call")
      ->check(WholeNumber(1, 1 << 20))
      ->capture_default_str();
  command
      ->add_option("--channel", options->channel,
                   "Analyse channel K only (1 = first); 0 takes the mean of all")
      ->check(WholeNumber(0, 65535))
      ->capture_default_str();
  command->add_flag("--unscaled", options->unscaled,
                    "Float and double pins get samples at full scale 1.0 instead of the 32-bit "
                    "integer scale (see below); needs --format float or double");
  // One validator serves the three durations below, so they share a range and its wording; zero is
  // allowed.
  const CLI::Validator seconds = FiniteNumber(0, MaxShapingSeconds);
  command
      ->add_option("--min-speech", options->shaping.minSpeech,
                   "Labels and segments: drop speech shorter than S seconds (at most a year)")
      ->check(seconds)
      ->capture_default_str();
  command
      ->add_option("--min-silence", options->shaping.minSilence,
                   "Labels and segments: close pauses shorter than S seconds (at most a year)")
      ->check(seconds)
      ->capture_default_str();
  command
      ->add_option("--pad", options->shaping.pad,
                   "Labels and segments: widen each segment by S seconds on both sides (at most "
                   "a year)")
      ->check(seconds)
      ->capture_default_str();
  command->add_option("--jobs,-j", options->jobs, "Work on N streams at once, one effect each")
      ->check(WholeNumber(1, 256))
      ->capture_default_str();
  command->add_flag("--quiet,-q", options->quiet, "Print errors only, no progress bar");
}

}  // namespace vadhost
