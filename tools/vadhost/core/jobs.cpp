#include "tools/vadhost/core/jobs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define VADHOST_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VADHOST_ISATTY(fd) isatty(fd)
#endif

namespace vadhost {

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

void RunJobs(size_t count, int jobs, bool showProgress, std::vector<JobProgress>* progress,
             const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0}, finished{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < count;) {
      job(i);
      ++finished;
    }
  };
  const size_t threads = std::min<size_t>(static_cast<size_t>(jobs), count);
  // Without a bar the calling thread works too; with one it only draws.
  const bool bar = showProgress && VADHOST_ISATTY(2) && count > 0;
  std::vector<std::thread> pool;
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
    if (drawn) std::fprintf(stderr, "\r%s\r", std::string(60, ' ').c_str());
  }
  for (std::thread& thread : pool) thread.join();
}

}  // namespace vadhost
