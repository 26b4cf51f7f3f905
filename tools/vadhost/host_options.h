// What run and sweep share: the host options, the module, the channel choice
// and several jobs with a progress bar.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/module.h"
#include "tools/vadhost/effect_run.h"
#include "tools/vadhost/segments.h"
#include "tools/vadhost/wav.h"

namespace vadhost {

struct HostOptions {
  std::string module;  // empty: the module beside vadhost
  std::string format;  // empty: chosen from the input's encoding (LosslessPinType)
  int32_t block = 512;
  int channel = 0;  // 0: the mean of all channels; K: channel K alone
  bool unscaled = false;
  Shaping shaping;
  int jobs = 1;
  bool quiet = false;

  // The settings for one stream of an input in `encoding` (the ratio is set
  // by the caller).
  HostSettings Settings(WavEncoding encoding) const;
  // "" or the one warning line for an explicit --format that cannot hold
  // the samples of `encoding` exactly.
  std::string FormatWarning(WavEncoding encoding, const std::string& name) const;
  // The usage errors CLI11 cannot see (one line each).
  std::vector<std::string> Problems() const;
};

// Option checks that answer in one short line: "x is not a number", "must
// be finite", "must be from A to B". CLI11's own range check prints the
// bounds with hundreds of digits, and its integer conversion turns -1 into
// a huge unsigned value.
CLI::Validator FiniteNumber(double low, double high);
CLI::Validator WholeNumber(int64_t low, int64_t high);

// Adds --module, --format, --block, --channel, --unscaled, --min-speech,
// --min-silence, --pad, --jobs and --quiet to `command`.
void AddHostOptions(CLI::App* command, HostOptions* options);

// The module named by --module, or the one beside vadhost.
std::unique_ptr<Module> OpenModule(const HostOptions& options, std::string* error);

// False with a one-line error when the input lacks channel `channel`.
bool CheckChannel(const WavFormat& format, int channel, const std::string& name,
                  std::string* error);
// The channel to analyse, at the 32-bit integer scale: channel K (1 = first)
// or the mean of all channels, from interleaved samples in the file's values.
void Downmix(const WavFormat& format, int channel, const std::vector<double>& interleaved,
             std::vector<double>* mono);

// Feeds the decisions `block` carries for the input (the "VAD" pin one
// frame late) to `shaper`, run by run; appends the segments it closes.
void ShapeBlock(const PinBlock& block, SegmentShaper* shaper, std::vector<Segment>* closed);

// Sample frames taken from the input at a time.
constexpr size_t ReadFrames = 4096;

// "name" for "dir/name.wav"; "stdin" for "-".
std::string FileStem(const std::string& path);

// Runs job(i) for i in [0, count) on up to `jobs` threads. While they run,
// and when stderr is a terminal, draws a progress bar there from the
// per-job counters: job i sets total[i] (its samples) and counts done[i].
struct JobProgress {
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> done{0};
};
void RunJobs(size_t count, int jobs, bool showProgress, std::vector<JobProgress>* progress,
             const std::function<void(size_t)>& job);

}  // namespace vadhost
