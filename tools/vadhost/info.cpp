// vadhost info: its options; the work is Info (core/info_job.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/info_job.h"

namespace vadhost {

// CLI11 fills options->module while it parses, after this function has returned. The callback's
// copy of the shared pointer keeps the object alive until then.
void AddInfoCommand(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Print what a host learns about the module");
  command->add_option("--module", options->module,
                      "Effect module to load (default: VAD.dll, natively VAD.so, beside vadhost)");
  command->footer(R"(
Loads the module as a host does and prints what it answers, without
processing any audio: the file and its version resource, GetInfoEffect's
name and info words, GetName, the parameters in the order declared (id,
name, value type, size, flags, range or labels) with the ratio and decision
now, the pins' names, and the formats the module proposes for a host block
length of 512. A call that breaks the calling convention (registers, stack,
FP settings) is reported on stderr and the exit status is then 1.
`vadhost validate` checks the module in depth, crashes and hangs included.)");
  command->callback([options] {
    std::fflush(stdout);
    const int status = Info(*options);
    // Has to come before Exit, which throws. If the flush fails, the stream's error flag stays set
    // and Finish in main still sees it.
    std::fflush(stdout);
    // The thrown CLI::RuntimeError carries the status to main; with 0 the parse just returns and
    // main ends with Finish(0).
    if (status != 0) Exit(status);
  });
}

}  // namespace vadhost
