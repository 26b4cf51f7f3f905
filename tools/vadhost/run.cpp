#include <CLI/CLI.hpp>

#include "tools/vadhost/commands.h"

namespace vadhost {

void AddRunCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("run", "(not yet available)");
  command->callback([] { Exit(ExitUsage); });
}

}  // namespace vadhost
