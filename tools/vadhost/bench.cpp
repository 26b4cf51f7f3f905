// vadhost bench: its options; the work is Bench (core/bench_job.h).
#include <CLI/CLI.hpp>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/bench_job.h"
#include "tools/vadhost/host_flags.h"

namespace vadhost {

// Registers the subcommand and its options; parsing fills the struct, then the callback hands it
// to Bench.
void AddBenchCommand(CLI::App& app) {
  // Static because CLI11 keeps references to these fields and writes them after this function has
  // returned.
  static BenchOptions options;
  CLI::App* command = app.add_subcommand(
      "bench",
      "Time Process of the module against the energy chain and memcpy measured in the same run");
  command->add_option("--module", options.module,
                      "Module file (default: VAD.dll, natively VAD.so, beside vadhost)");
  command->add_option("--format", options.formats, "Sample formats")
      ->check(OneOf(PinFormatNames))
      ->delimiter(',')
      ->capture_default_str();
  // At least 1, as Bench divides by the length; of `1,64,512` the last above 1, 512, gives the
  // per-sample cost in the overhead line.
  command->add_option("--block", options.blocks, "Block lengths in samples")
      ->check(WholeNumber(1, 1 << 20))
      ->delimiter(',')
      ->capture_default_str();
  // Above zero, or no batch would run and the time would be divided by zero calls.
  command->add_option("--seconds", options.seconds, "Time per measurement")
      ->check(FiniteNumber(0.001, 60))
      ->capture_default_str();
  // With no repeats there would be no timing to pick a best from.
  command
      ->add_option("--repeats", options.repeats,
                   "Measurements per figure: the best, the median and the worst are shown")
      ->check(WholeNumber(1, 100))
      ->capture_default_str();
  command
      ->add_option("--rate", options.rate,
                   "Stream rate for the real-time figures, in samples per second")
      ->check(WholeNumber(1, 10000000))
      ->capture_default_str();
  command->callback([] {
    const int status = Bench(options);
    // Exit throws, so only a failure leaves the callback this way.
    if (status != 0) Exit(status);
  });
}

}  // namespace vadhost
