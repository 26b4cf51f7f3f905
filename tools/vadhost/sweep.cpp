#include <CLI/CLI.hpp>

#include "tools/vadhost/commands.h"

namespace vadhost {

void AddSweepCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("sweep", "(not yet available)");
  command->callback([] { Exit(ExitUsage); });
}

}  // namespace vadhost
