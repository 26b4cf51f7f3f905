// vadhost sweep: its options and help; the work is Sweep (core/sweep_job.h).
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/sweep_grid.h"
#include "tools/vadhost/core/sweep_job.h"
#include "tools/vadhost/host_flags.h"

namespace vadhost {

// CLI11 writes into these fields when the command line is parsed, after this function has
// returned, so the shared_ptr captured by the callback has to keep them alive.
void AddSweepCommand(CLI::App& app) {
  auto options = std::make_shared<SweepOptions>();
  CLI::App* command = app.add_subcommand(
      "sweep", "Run WAV files at several ratios and shapings; with --reference, rank the settings");
  command->add_option("inputs", options->inputs, "WAV files (- for standard input)")->required();
  // The delimiter splits one argument into several values and the check then applies to each, so
  // 1,2,x is refused for its last entry. HUGE_VAL as the upper limit leaves the range open at the
  // top.
  command->add_option("--thresholds", options->thresholds, "Ratios to try, e.g. 1,2,4,8")
      ->required()
      ->delimiter(',')
      ->check(FiniteNumber(0, HUGE_VAL));
  command->add_option("--reference", options->reference,
                      "Reference labels (with {name} for several inputs): score every setting");
  // capture_default_str copies the value the field holds at this moment into the help, so the
  // default must already be set in SweepOptions when the option is added.
  command->add_option("--rank", options->rank, "Rank by pooled f1, recall or precision")
      ->check(OneOf({"f1", "recall", "precision"}))
      ->capture_default_str();
  command->add_option("--top", options->top, "Settings to print when ranking")
      ->check(WholeNumber(1, 1000000))
      ->capture_default_str();
  command->add_option("--report", options->report,
                      "Write the whole grid, per file and pooled, to R.csv or R.json");
  command->add_option("--write-preset", options->writePreset,
                      "Write the best setting as a preset file P.toml for run --preset");
  // The default is spelled out in the help text here and again in the footer, not captured from
  // the field, so changing it means editing both texts.
  command
      ->add_option("--start-levels", options->startLevels,
                   "The side-chain's start levels to try, dB over its background (default 18)")
      ->delimiter(',')
      ->check(FiniteNumber(MinStartLevel, MaxStartLevel));
  // The range starts at 0 because 0 is a real choice, no whitener, and can stand in the list
  // beside others; --average below starts at 1, since a mean needs at least one frame.
  command
      ->add_option("--whiten", options->whiten,
                   "The side-chain's whitener orders to try, e.g. 0,2 (0: none; default: the "
                   "speech preset's at each input's rate)")
      ->delimiter(',')
      ->check(WholeNumber(0, MaxWhiteningOrder));
  command
      ->add_option("--average", options->average,
                   "Frames whose mean energy the side-chain's detector hears, to try, e.g. 1,4 "
                   "(default: the speech preset's at each input's rate)")
      ->delimiter(',')
      ->check(WholeNumber(1, MaxAverageFrames));
  // The bands are collected as text, apart from options->bands, which holds parsed Band values.
  // The callback converts them once parsing has succeeded; this vector is shared with it for the
  // same lifetime reason as the options.
  auto bands = std::make_shared<std::vector<std::string>>();
  command
      ->add_option("--bands", *bands,
                   "The side-chain's voice bands to try, LOW-HIGH in Hz, e.g. 150-4000,200-3400 "
                   "(default 200-4000; HIGH at most half each input's sample rate)")
      ->delimiter(',')
      ->check(CLI::Validator(
          [](std::string& text) {
            // CLI11 takes an empty string as acceptance and anything else as the error message.
            // The Band parsed here is thrown away: this pass only lets a bad entry fail as a usage
            // error, before any work starts.
            Band band;
            std::string reason;
            return ParseBand(text, &band, &reason) ? std::string() : reason;
          },
          "LOW-HIGH", "Band"));
  command->add_flag("--raw", options->raw,
                    "Sweep the module's own decisions on the input, as run --preset raw, "
                    "instead of the side-chain's");
  // Must come before the loop below, which looks up the shaping options added here; get_option
  // throws if a name is not registered.
  AddHostOptions(command, &options->host);
  // Here the shaping options take lists: each is one axis of the grid.
  const CLI::Validator seconds = FiniteNumber(0, MaxShapingSeconds);
  // Pairs each flag with the vector that receives its list. The array itself may go when the
  // function returns, since CLI11 keeps references to the vectors inside the shared options, not
  // to these pointers.
  const std::pair<const char*, std::vector<double>*> axes[] = {
      {"--min-silence", &options->minSilence},
      {"--min-speech", &options->minSpeech},
      {"--pad", &options->pad}};
  for (const auto& [flag, values] : axes) {
    // The description is copied into a new string before the option is removed, because removal
    // destroys the option that owns it.
    const std::string help =
        command->get_option(flag)->get_description() + " (a list: e.g. 0,0.1,0.3)";
    // The single-value option has to go first: CLI11 refuses a second option with the same name on
    // one command.
    command->remove_option(command->get_option(flag));
    command->add_option(flag, *values, help)->delimiter(',')->check(seconds);
  }
  // A worked size for the grid: three ratios, two bands and two pads make 3 * 2 * 2 = 12 settings
  // but only 3 * 2 = 6 side-chains, because both pads are applied to the same stored decisions.
  command->footer(R"(
The grid is every combination of the lists --thresholds, --start-levels,
--bands, --whiten, --average, --min-silence, --min-speech and --pad (a
shaping list left out is 0; start levels 18; band 200-4000; whitener and
average the speech preset's at each input's rate, shown as - in the table).
Each ratio, start level, band, whitener order and average runs on a
detection side-chain of its own, from Init on, as in vadhost run (--jobs
spreads them over threads; the cost grows with their number): a file
is read twice (the side-chain's two-pass placement), a pipe once (live
placement). --raw sweeps the module's own decisions on the input instead,
as run --preset raw. Every shaping is applied to each effect's stored
decisions with the same shaping run uses, so a grid point gives exactly the
segments of run with that setting, and the best is printed as run options.
A grid of hundreds of shapings costs about as much as its side-chains.
Memory holds the decisions as runs of speech, not the samples.

Without --reference: the speech fraction and the number of segments per
setting, pooled over the inputs. With --reference: the settings ranked by
the pooled figure of --rank (seconds summed over all inputs, so one setting
for the whole collection), the best --top of them, and the per-input figures
of the best; --write-preset saves it. See vadhost score for the figures.
--quiet prints errors only: no progress line, no table (--report and
--write-preset are still written).

An interrupt (Ctrl-C) ends the input where it is (in the first pass, where
that pass got to), scores what was read and writes --report and
--write-preset whole, saying what was cut short; inputs not yet read are
named and make the exit status 1.
)" + std::string(SampleScaleHelp));
  command->callback([options, bands] {
    for (const std::string& text : *bands) {
      std::string reason;
      // emplace_back appends an empty Band and returns a reference to it, which ParseBand fills in
      // place, so the bands keep the order of the command line. The result can be ignored because
      // the validator has accepted the same text. Without --bands the loop does not run and
      // options->bands stays as it was.
      ParseBand(text, &options->bands.emplace_back(), &reason);  // checked above
    }
    if (const int status = Sweep(*options)) Exit(status);
  });
}

}  // namespace vadhost
