// What run and sweep share: the host options, the module, the channel choice
// and several jobs with a progress bar.
#pragma once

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

namespace CLI {
class App;
}

namespace vadhost {

struct HostOptions {
  std::string module;  // empty: the module beside vadhost
  std::string format = "int16";
  int32_t block = 512;
  int channel = 0;  // 0: the mean of all channels; K: channel K alone
  bool unscaled = false;
  Shaping shaping;
  int jobs = 1;
  bool quiet = false;

  // The settings for one stream (the ratio is set by the caller).
  HostSettings Settings() const;
};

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
