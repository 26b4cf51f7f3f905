/*
 * Spreads numbered jobs over threads and reports on them while they run. Workers draw indices from
 * one shared counter, and the progress callback reads only atomic counters, so neither needs a
 * lock. All threads are joined before the progress line and the counters they use go out of scope.
 */
#include "tools/vadhost/core/jobs.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/vadhost/core/progress.h"

namespace vadhost {
namespace {

std::string Bar(const std::vector<JobProgress>& progress, size_t finished, size_t count) {
  double fraction = 0;
  for (const JobProgress& job : progress) {
    const uint64_t total = job.total.load();
    if (total) fraction += static_cast<double>(job.done.load()) / static_cast<double>(total);
  }
  // The mean over all jobs; one with an unknown total counts as 0. One of two jobs half done gives
  // 0.25: 10 of 40 marks and 25%.
  fraction = std::min(fraction / static_cast<double>(progress.size()), 1.0);
  constexpr int Width = 40;
  const int filled = static_cast<int>(fraction * Width);
  char text[96];
  std::snprintf(text, sizeof text, "[%s%s] %3d%%  %zu/%zu", std::string(filled, '#').c_str(),
                std::string(Width - filled, '.').c_str(), static_cast<int>(fraction * 100),
                finished, count);
  return text;
}

}  // namespace

void RunJobs(size_t count, int jobs, bool showProgress, std::vector<JobProgress>* progress,
             const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0}, finished{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < count;) {
      job(i);
      ++finished;
    }
  };
  const ProgressLine line(showProgress && count > 0, [&](double elapsed) {
    if (count > 1) return Bar(*progress, finished.load(), count);
    const JobProgress& one = (*progress)[0];
    return ProgressText(one.done, one.total, one.rate, one.passes, elapsed);
  });
  const size_t threads = std::min<size_t>(static_cast<size_t>(jobs), count);
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too; a single job starts no extra thread.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace vadhost
