// `vadhost validate`: the command line of the conformance run
// (tools/vadhost/validate/). The parent starts each group as a child of this
// same program with the hidden options.
#include "tools/vadhost/validate/validate.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <string>

#include "host/module.h"
#include "tools/vadhost/commands.h"
#include "tools/vadhost/host_flags.h"

namespace vadhost {

void AddValidateCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "validate", "Conformance run against a module: every slot, request, buffer and FP check");
  // Static because the callback captures nothing and runs after this function has returned; the
  // parser's references and the callback both need these objects to exist by then.
  static ValidateOptions options;
  static std::string group, resultsPath;
  static bool seedGiven = false;
  command->add_option("--module", options.module,
                      "The module to check (default: the VAD module beside vadhost)");
  command
      ->add_option("--strictness", options.strictness,
                   "1 to 10: higher makes more calls, effects and samples")
      ->check(WholeNumber(1, 10))
      ->capture_default_str();
  // seedGiven is set when the option appears, so an explicit --seed 0 is kept and not mistaken for
  // a missing seed.
  command
      ->add_option("--seed", options.seed,
                   "Random seed (default: from the clock, printed); a failure replays exactly with "
                   "the same seed")
      ->check(WholeNumber(0, INT64_MAX))
      ->each([](const std::string&) { seedGiven = true; });
  command->add_flag("--promises", options.promises,
                    "Also fail on what the module promises beyond the interface (the robustness "
                    "group, words matching several patterns), which otherwise only warns");
  command->add_flag("--timing-as-note", options.timingAsNote,
                    "Report the subnormal cost ratio and the real-time budgets without a verdict "
                    "(the test suite asserts no time)");
  // The parent starts each group as a child with these two.
  command->add_option("--group", group)->group("");
  // An empty group name hides an option from the help while it still parses.
  command->add_option("--results", resultsPath)->group("");
  command->add_option("--case", options.caseIndex)->group("");
  command->callback([] {
    if (options.module.empty()) options.module = Module::DefaultPath();
    // A child leaves here with its group's result. Exit must not return at this point, or the
    // child would go on to Validate and start a whole run of its own.
    if (!group.empty()) Exit(RunGroup(options, group, resultsPath));
    if (!seedGiven) {
      // The remainder is at most 1000000006, short to retype and within the range --seed accepts,
      // so it can be passed back to repeat a run.
      options.seed =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) %
          1000000007ull;
    }
    // Any positive result becomes status 1. Passing the number through could hide a failure where
    // a status keeps only eight bits: 256 would read as 0.
    if (Validate(options) > 0) Exit(1);
  });
}

}  // namespace vadhost
