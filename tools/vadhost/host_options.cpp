/*
 * Turns the shared command-line options into the settings of a stream, and holds the helpers that
 * bring samples in and decisions out. AddHostOptions binds the flags straight to a HostOptions,
 * whose Settings then picks a pin type for each input's encoding. A channel has to pass
 * CheckChannel before Downmix indexes frames with it, and ShapeBlock passes the decisions on to a
 * segment shaper as runs. RunJobs spreads independent jobs over threads that draw their indices
 * from one atomic counter, while the bar is drawn from counters the jobs update.
 */
#include "tools/vadhost/host_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define VADHOST_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VADHOST_ISATTY(fd) isatty(fd)
#endif

#include "tools/vadhost/file_io.h"
#include "tools/vadhost/sample_scale.h"

namespace vadhost {

HostSettings HostOptions::Settings(WavEncoding encoding) const {
  HostSettings settings;
  // The parser lets through just the four words it lists, so the fallback serves the case where
  // --format was not given and the input's encoding decides.
  if (!ParsePinType(format, &settings.pinType)) settings.pinType = LosslessPinType(encoding);
  settings.blockLength = block;
  settings.unscaled = unscaled;
  return settings;
}

namespace {

// Ten significant digits without trailing zeros: 3600 prints as "3600" and 1e6 as "1000000", where
// plain %g would give "1e+06".
std::string Bound(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

// The range text is built once and captured by value, because the validator is used long after
// this call has returned. An infinite `high` stands for no upper bound and words the range as "at
// least".
CLI::Validator FiniteNumber(double low, double high) {
  const std::string range =
      std::isinf(high) ? "at least " + Bound(low) : "from " + Bound(low) + " to " + Bound(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // Empty text needs its own test, since strtod then leaves `end` on the terminator as after
        // a full match. "5x" stops at the x. NaN has to be caught here: both range comparisons
        // below are false for it, so it would pass.
        if (text.empty() || *end != '\0' || std::isnan(value)) return text + " is not a number";
        // strtod reads the word "inf" as a number, and 1e999 overflows to infinity with ERANGE.
        if (std::isinf(value) || errno == ERANGE) return text + ": must be finite";
        if (value < low || value > high) return text + ": must be " + range;
        return "";
      },
      "NUMBER " + range, "FiniteNumber");
}

CLI::Validator WholeNumber(int64_t low, int64_t high) {
  const std::string range = "from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        // Parsing as signed lets -1 arrive as -1 and fail the range check. Text such as "1e3"
        // stops at the e and is refused as not whole.
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0') return text + " is not a whole number";
        // On overflow strtoll returns the nearest limit of its type, which a wide range could
        // contain, so errno is tested as well.
        if (errno == ERANGE || value < low || value > high) return text + ": must be " + range;
        return "";
      },
      "INTEGER " + range, "WholeNumber");
}

std::string HostOptions::FormatWarning(WavEncoding encoding, const std::string& name) const {
  PinType type;
  // With no --format there is nothing to warn about, as Settings then takes the lossless type
  // itself.
  if (!ParsePinType(format, &type) || PinHoldsExactly(type, encoding)) return "";
  return name + ": warning: " + PinTypeName(type) + " pins do not hold " + EncodingName(encoding) +
         " samples exactly; --output is not the input (--format " +
         PinTypeName(LosslessPinType(encoding)) + " is)";
}

std::vector<std::string> HostOptions::Problems() const {
  std::vector<std::string> problems;
  // An empty format counts as missing too, so --unscaled alone is refused even when the input's
  // own samples are floating point.
  if (unscaled && format != "float" && format != "double")
    problems.push_back("--unscaled needs --format float or double (it changes only those pins)");
  return problems;
}

// CLI11 keeps references to the fields, so `options` must outlive the parse. The defaults shown in
// the help are read from the fields during this call; a caller that wants others has to set them
// first.
void AddHostOptions(CLI::App* command, HostOptions* options) {
  command->add_option("--module", options->module,
                      "Effect module to load (default: VAD.dll, natively VAD.so, beside vadhost)");
  command
      ->add_option("--format", options->format,
                   "Pin sample format offered through ApplyPinFormat (default: the one that "
                   "holds the input's samples exactly, see below)")
      ->check(CLI::IsMember({"int16", "int32", "float", "double"}));
  command->add_option("--block", options->block, "Host block length: samples per Process call")
      ->check(WholeNumber(1, 1 << 20))
      ->capture_default_str();
  // 65535 is the most a WAV header's 16-bit channel count can say. Whether the input has channel K
  // is known once it is open, and CheckChannel tests it then.
  command
      ->add_option("--channel", options->channel,
                   "Analyse channel K only (1 = first); 0 takes the mean of all")
      ->check(WholeNumber(0, 65535))
      ->capture_default_str();
  command->add_flag("--unscaled", options->unscaled,
                    "Float and double pins get samples at full scale 1.0 instead of the 32-bit "
                    "integer scale (see below); needs --format float or double");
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

std::unique_ptr<Module> OpenModule(const HostOptions& options, std::string* error) {
  return Module::Open(options.module.empty() ? Module::DefaultPath() : options.module, error);
}

bool CheckChannel(const WavFormat& format, int channel, const std::string& name,
                  std::string* error) {
  if (channel <= format.channels) return true;
  *error = name + ": channel " + std::to_string(channel) + " asked for, the file has " +
           std::to_string(format.channels);
  return false;
}

// Needs at least one channel in `format` and a `channel` that passed CheckChannel. Samples beyond
// the last whole frame are dropped: 7 values of 2 channels give 3 frames.
void Downmix(const WavFormat& format, int channel, const std::vector<double>& interleaved,
             std::vector<double>* mono) {
  const int channels = format.channels;
  const size_t frames = interleaved.size() / channels;
  mono->resize(frames);
  for (size_t n = 0; n < frames; ++n) {
    const double* frame = &interleaved[n * channels];
    double value;
    if (channel > 0) {
      value = frame[channel - 1];
    } else if (channels == 1) {
      value = frame[0];
    } else {
      // The mean is taken in the file's own values and scaled afterwards, so 100 and 50 enter
      // FileToInteger as 75.
      double sum = 0;
      for (int c = 0; c < channels; ++c) sum += frame[c];
      value = sum / channels;
    }
    (*mono)[n] = FileToInteger(value, format.encoding);
  }
}

void ShapeBlock(const PinBlock& block, SegmentShaper* shaper, std::vector<Segment>* closed) {
  // The decision for input sample m leaves on "VAD" at m + 512, with m on "Output".
  int64_t runLength = 0;
  bool runSpeech = false;
  for (size_t i = 0; i < block.count; ++i) {
    // In a block at position 0, i = 0 gives m = -512 and is skipped, and i = 512 is the decision
    // for input sample 0. Decisions past the input's end, from the zeros fed after it, are skipped
    // too. As m only grows, the skipped parts lie at the ends and cut no run in two.
    const int64_t m = block.position + static_cast<int64_t>(i) - FrameSamples;
    if (m < 0 || m >= block.inputLength) continue;
    const bool speech = block.vad[i] != 0;
    if (runLength && speech != runSpeech) {
      shaper->Add(runSpeech, runLength, closed);
      runLength = 0;
    }
    runSpeech = speech;
    ++runLength;
  }
  // The run still open at the block's end is handed over as it is, so speech that crosses into the
  // next block reaches the shaper as two Adds with the same flag.
  if (runLength) shaper->Add(runSpeech, runLength, closed);
}

std::string FileStem(const std::string& path) {
  if (path == "-") return "stdin";
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // The folder is cut off first, so a dot in its name does not count. "a.b.wav" gives "a.b", and
  // ".wav" stays whole because its only dot comes first.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Every job weighs the same, whatever its length: of four jobs, one done and one half done make
// 0.375, drawn as 15 of 40 marks and 37%. `progress` must not be empty, and done must not pass
// total, or the count of dots would go negative.
static void DrawBar(const std::vector<JobProgress>& progress, size_t finished, size_t count) {
  double fraction = 0;
  for (const JobProgress& job : progress) {
    const uint64_t total = job.total.load();
    if (total) fraction += static_cast<double>(job.done.load()) / static_cast<double>(total);
  }
  fraction /= static_cast<double>(progress.size());
  constexpr int Width = 40;
  const int filled = static_cast<int>(fraction * Width);
  std::fprintf(stderr, "\r[%s%s] %3d%%  %zu/%zu", std::string(filled, '#').c_str(),
               std::string(Width - filled, '.').c_str(), static_cast<int>(fraction * 100), finished,
               count);
  std::fflush(stderr);
}

// Returns when every job has ended. `job` must not throw: an exception that leaves a pool thread
// ends the process.
void RunJobs(size_t count, int jobs, bool showProgress, std::vector<JobProgress>* progress,
             const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0}, finished{0};
  auto worker = [&] {
    // The atomic increment gives each index to one worker. Long and short jobs balance out, as a
    // thread takes its next index when it is free.
    for (size_t i; (i = next++) < count;) {
      job(i);
      ++finished;
    }
  };
  const size_t threads = std::min<size_t>(static_cast<size_t>(jobs), count);
  // Without a bar the calling thread works too; with one it only draws.
  const bool bar = showProgress && VADHOST_ISATTY(2) && count > 0;
  std::vector<std::thread> pool;
  // With jobs = 4 and no bar, three threads start and the caller is the fourth; with a bar all
  // four start here. One job without a bar starts no thread.
  for (size_t t = bar ? 0 : 1; t < threads; ++t) pool.emplace_back(worker);
  if (!bar) {
    worker();
  } else {
    const auto start = std::chrono::steady_clock::now();
    bool drawn = false;
    while (finished.load() < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Short work gets no bar at all.
      if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) continue;
      DrawBar(*progress, finished.load(), count);
      drawn = true;
    }
    // The bar takes 49 columns before the counts, so 60 blanks cover it for counts of up to 11
    // characters, such as 12345/12345.
    if (drawn) std::fprintf(stderr, "\r%s\r", std::string(60, ' ').c_str());
  }
  for (std::thread& thread : pool) thread.join();
}

}  // namespace vadhost
