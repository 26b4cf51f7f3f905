// vadhost's subcommands. Each source file adds one subcommand to the
// application with its options and its callback; main.cpp calls every Add
// function once. A new subcommand is one line here, one in main.cpp and its
// source in CMakeLists.txt.
#pragma once

namespace CLI {
class App;
}

namespace vadhost {

// Exit statuses: 0 success, 1 bad input (unreadable audio, module that does
// not load), 2 usage errors (options CLI11 rejects, inconsistent choices).
constexpr int ExitBadInput = 1;
constexpr int ExitUsage = 2;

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
