// vadhost score: its options and help; the work is Score (core/score_job.h).
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/score_job.h"

namespace vadhost {
namespace {

// The callback in AddScoreCommand passes on what Score returns unchanged, so the exit statuses
// listed at the end of this text describe Score itself; a change to either has to be made in both.
// The raw literal keeps line breaks and column alignment as typed, including the newline right
// after the opening parenthesis.
constexpr const char* ScoreFooter = R"(
Both files are read as Audacity label tracks ("start<TAB>end<TAB>text", any
text; a point label or an empty file marks no speech), as the CSV that
run --segments writes ("start,end,duration" header) or as its JSON segment
list. Labels that overlap are merged, with a warning naming the line. Times
are seconds on the input's time line, as run writes them (the module's frame
delay taken out).

A detected JSON segment list carries the setting that made it: score prints
it under the table ("a.json: made with preset speech, ratio 1.3, ..."), says
when the files' settings differ and in what, and --report writes it too
(JSON: "setting" per file and "settings_differ"; CSV: a "setting" column).

Figures per file and pooled over all files (seconds and counts summed):
  precision, recall, F1   per sample: the time both mark as speech, over the
                          detected speech, the reference speech, their harmonic mean
  ref speech, det speech  the fraction of the time line each marks as speech;
                          a JSON segment list's time line is its audio's
                          duration, label files' ends at the later of the
                          two last labels
  missed, false           reference segments that no detection overlaps, and
                          detections that overlap no reference segment
  start ms, end ms        mean absolute offset of the starts and of the ends,
                          each reference segment paired with the detection
                          that overlaps it most
"n/a" (null in JSON, empty in CSV): precision without detections, recall
without reference speech, F1 when neither has any.

Several files: --reference must contain {name}, the detected file's name
without its extension (--reference 'refs/{name}.txt'), or {path}, its path
from the current folder without the extension ({dir} is its folder).
Exit status: 0 done, 1 a file is missing or malformed, 2 usage error.
)";

}  // namespace

// Parsing happens after this function has returned, and CLI11 keeps references to the fields bound
// below. The options therefore live in a shared_ptr, and the callback's copy of it keeps them
// alive as long as the command exists; a local ScoreOptions would leave those references dangling.
void AddScoreCommand(CLI::App& app) {
  auto options = std::make_shared<ScoreOptions>();
  CLI::App* command = app.add_subcommand(
      "score", "Compare detected speech segments with reference labels: precision, recall, F1");
  command
      ->add_option("detected", options->detected,
                   "Label tracks, or CSV or JSON segment lists written by run")
      ->required();
  // No check is attached here, so the text reaches Score as typed, with {name} or {path} still in
  // it. Being required, a command line without it fails in the parser and the callback does not
  // run.
  command->add_option("--reference", options->reference, "Reference labels (with {name})")
      ->required();
  command->add_option("--report", options->report, "Write every figure to R.json or R.csv as well");
  command->add_flag("--quiet,-q", options->quiet, "Print errors and warnings only");
  command->footer(ScoreFooter);
  command->callback([options] {
    // Exit is called for a nonzero status only; on 0 the callback simply returns and control goes
    // back to whoever started the parse.
    if (const int status = Score(*options)) Exit(status);
  });
}

}  // namespace vadhost
