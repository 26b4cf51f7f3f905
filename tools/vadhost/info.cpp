// vadhost info: its options; the work is Info (core/info_job.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/info_job.h"

namespace vadhost {

void AddInfoCommand(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Print what a host learns about the module");
  command->add_option("--module", options->module,
                      "Effect module to load (default: VAD.dll, natively VAD.so, beside vadhost)");
  command->callback([options] {
    std::fflush(stdout);
    const int status = Info(*options);
    std::fflush(stdout);
    if (status != 0) Exit(status);
  });
}

}  // namespace vadhost
