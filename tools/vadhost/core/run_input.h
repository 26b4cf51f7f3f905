// One input of vadhost run, start to finish: the header, the reference, the
// effect fed piece by piece, and every output committed or none.
#pragma once

#include <functional>
#include <string>

#include "host/module.h"
#include "tools/vadhost/core/jobs.h"
#include "tools/vadhost/core/presets.h"
#include "tools/vadhost/core/run_job.h"
#include "tools/vadhost/core/scoring.h"

namespace vadhost {

// `preset` is --preset's, or the default one. The report goes to `report` piece by
// piece; `score` is filled when there is a reference. False with `error`
// set, and then nothing of this input is left on disk; `usage` is set when
// the options do not fit this input (a usage error, not a bad input).
bool RunInput(const RunOptions& options, const Preset& preset, const Module& module,
              const std::string& input, JobProgress* progress,
              const std::function<void(const std::string&)>& report, ScoreRow* score,
              std::string* error, bool* usage);

}  // namespace vadhost
