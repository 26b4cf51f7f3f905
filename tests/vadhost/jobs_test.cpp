// The commands' functions in vadhost_core, called in-process with plain
// options structs, as the command line calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/vadhost/tool.h"
#include "tools/vadhost/core/exit_status.h"
#include "tools/vadhost/core/run_job.h"
#include "tools/vadhost/core/score_job.h"

namespace {

using namespace vadhost_test;
namespace fs = std::filesystem;

TEST(Jobs, RunAndScoreWorkWithoutTheCommandLine) {
  const fs::path directory = FreshDirectory("jobs");
  vadhost::RunOptions run;
  run.inputs = {VADHOST_EXAMPLE};
  run.labels = (directory / "labels.txt").string();
  run.host.quiet = true;
  run.presetName = "raw";
  ASSERT_EQ(vadhost::Run(run), 0);
  ExpectGolden("speech_labels.txt", ReadText(directory / "labels.txt"));

  // The labels against themselves: every figure perfect.
  vadhost::ScoreOptions score;
  score.detected = {run.labels};
  score.reference = run.labels;
  score.report = (directory / "score.json").string();
  score.quiet = true;
  ASSERT_EQ(vadhost::Score(score), 0);
  EXPECT_NE(ReadText(score.report).find("\"f1\": 1.000000,"), std::string::npos)
      << ReadText(score.report);

  // A usage problem is a status, not an exit, and leaves the files alone.
  run.output = run.labels;
  EXPECT_EQ(vadhost::Run(run), vadhost::ExitUsage);
  ExpectGolden("speech_labels.txt", ReadText(directory / "labels.txt"));
}

}  // namespace
