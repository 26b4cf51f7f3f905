// Several jobs at once, with a progress bar on a terminal; one job alone
// gets the progress line of its input instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vadhost {

// Runs job(i) for i in [0, count) on up to `jobs` threads. While they run,
// and when stderr is a terminal, draws a progress bar there from the
// per-job counters: job i sets total[i] (its samples, over all its passes
// through the input; 0 while not known), rate[i] (the input's sample rate)
// and passes[i], and counts done[i].
struct JobProgress {
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> done{0};
  std::atomic<uint32_t> rate{0};
  std::atomic<int> passes{1};
};
void RunJobs(size_t count, int jobs, bool showProgress, std::vector<JobProgress>* progress,
             const std::function<void(size_t)>& job);

}  // namespace vadhost
