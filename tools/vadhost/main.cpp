// vadhost: a host for the VAD module outside Tessal. It loads the module
// through its three exports, drives effects through the raw interface table
// and runs audio files through them.
#include <CLI/CLI.hpp>

#include "tools/vadhost/commands.h"

namespace vadhost {
void Exit(int status) { throw CLI::RuntimeError(status); }
}  // namespace vadhost

int main(int argc, char** argv) {
  CLI::App app{"vadhost: runs audio files through the VAD effect module, as its host does"};
  app.require_subcommand(1);
  // "/work/a.wav" is a file, also in the Windows build (Wine passes Unix paths).
  app.allow_windows_style_options(false);
  // One line per subcommand (declared in commands.h).
  vadhost::AddRunCommand(app);
  vadhost::AddSweepCommand(app);
  vadhost::AddInfoCommand(app);
  vadhost::AddValidateCommand(app);
  vadhost::AddBenchCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& status) {
    return status.get_exit_code();
  } catch (const CLI::ParseError& error) {
    // Help and version are not errors; everything else CLI11 rejects is usage.
    const int code = app.exit(error);
    return code == 0 ? 0 : vadhost::ExitUsage;
  }
  return 0;
}
