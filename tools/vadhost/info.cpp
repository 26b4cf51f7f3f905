#include <CLI/CLI.hpp>

#include "tools/vadhost/commands.h"

namespace vadhost {

void AddInfoCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("info", "(not yet available)");
  command->callback([] { Exit(ExitUsage); });
}

}  // namespace vadhost
