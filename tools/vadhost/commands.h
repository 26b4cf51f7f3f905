// vadhost's subcommands. Each source file adds one subcommand to the
// application: it declares the options into a plain options struct and its
// callback calls the command's function in vadhost_core (core/*_job.h),
// which does the work and returns the exit status. main.cpp calls every Add
// function once. A new subcommand is one line here, one in main.cpp and its
// source in CMakeLists.txt.
#pragma once

#include "tools/vadhost/core/exit_status.h"

namespace CLI {
class App;
}

namespace vadhost {

// A command callback ends with a status other than 0 by throwing
// CLI::RuntimeError(status) after it has printed its one-line error.
[[noreturn]] void Exit(int status);

void AddRunCommand(CLI::App& app);
void AddSweepCommand(CLI::App& app);
void AddInfoCommand(CLI::App& app);
void AddValidateCommand(CLI::App& app);
void AddBenchCommand(CLI::App& app);
void AddScoreCommand(CLI::App& app);

}  // namespace vadhost
