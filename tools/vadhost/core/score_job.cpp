/*
 * Runs one scoring job from options to exit status. The options are checked first, then the
 * report's temporary is made, then each detected file is read with its reference and scored into a
 * row and the pooled sums. A file that cannot be scored does not stop the loop, so one run names
 * every bad file, but a single failure withholds both the report and the table. Messages go to
 * standard error, the table to standard output.
 */
#include "tools/vadhost/core/score_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vadhost/core/exit_status.h"
#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/labels.h"
#include "tools/vadhost/core/scoring.h"

namespace vadhost {
namespace {

// Label files hold seconds with six decimals: score them in microseconds.
constexpr double LabelUnitsPerSecond = 1e6;

bool CheckScoreOptions(const ScoreOptions& options, std::string* error) {
  // One fixed path would score each detected file against the same reference labels.
  if (options.detected.size() > 1 && !NamesEachInput(options.reference)) {
    *error =
        "--reference " + options.reference + ": several files need {name} or {path} in the path";
    return false;
  }
  for (const std::string& input : options.detected) {
    // Standard input can be read through only once, so it cannot supply both sides.
    if (input == "-" && options.reference == "-") {
      *error = "standard input given twice";
      return false;
    }
  }
  if (options.report.empty()) return true;
  // The extension chooses the format at the end of Score. Other kinds of target skip this check
  // and get CSV unless the name ends in .json.
  if (ResolveOutput(options.report).kind == OutputTarget::Replaced &&
      !HasExtension(options.report, ".json") && !HasExtension(options.report, ".csv")) {
    *error = "--report " + options.report + ": the name must end in .json or .csv";
    return false;
  }
  // The inputs are registered before the report, so that Write can answer with the input its path
  // collides with, or with an empty string.
  FileSet files;
  for (const std::string& input : options.detected) {
    files.Read(input, input);
    files.Read(NamedPath(options.reference, input), NamedPath(options.reference, input));
  }
  if (const std::string input = files.Write(options.report, options.report); !input.empty()) {
    *error = "--report " + options.report + " would overwrite the input " + input;
    return false;
  }
  return true;
}

// Reads one file's two label files and scores them; false with `error`.
// The detected file's setting, when it is a JSON segment list, in `row`.
bool ScoreFile(const std::string& detectedPath, const std::string& referencePath, ScoreRow* row,
               std::vector<std::string>* warnings, std::string* error) {
  std::vector<Segment> ref, det;
  ScoreCounts* counts = &row->counts;
  double refSeconds, detSeconds;
  if (!ReadReference(referencePath, LabelUnitsPerSecond, -1, &ref, warnings, error, nullptr,
                     &refSeconds) ||
      !ReadReference(detectedPath, LabelUnitsPerSecond, -1, &det, warnings, error, &row->setting,
                     &detSeconds))
    return false;
  // The time scored: to the end of the audio where a JSON list states it,
  // else to the last label.
  int64_t length = std::llround(std::max({refSeconds, detSeconds, 0.0}) * LabelUnitsPerSecond);
  // Labels past the stated duration extend the time line, or Score would clip them: with 10 s
  // stated and a last label ending at 10.2 s, length is 10200000. Taking back() relies on the
  // segments being sorted.
  if (!ref.empty()) length = std::max(length, ref.back().end);
  if (!det.empty()) length = std::max(length, det.back().end);
  *counts = Score(ref, det, length, LabelUnitsPerSecond);
  return true;
}

}  // namespace

int Score(const ScoreOptions& options) {
  std::string error;
  if (!CheckScoreOptions(options, &error)) {
    std::fprintf(stderr, "vadhost score: %s\n", error.c_str());
    return ExitUsage;
  }
  // The report's temporary is made before any work, so a bad path stops it.
  OutputFile report;
  if (!options.report.empty() && !report.Create(options.report, &error)) {
    std::fprintf(stderr, "vadhost score: %s\n", error.c_str());
    return ExitUsage;
  }
  std::vector<ScoreRow> rows;
  ScoreCounts pooled;
  bool failed = false;
  for (const std::string& detected : options.detected) {
    ScoreRow row;
    row.name = InputName(detected);
    std::vector<std::string> warnings;
    const bool scored =
        ScoreFile(detected, NamedPath(options.reference, detected), &row, &warnings, &error);
    // Printed before the result is looked at, so warnings gathered ahead of a failure are still
    // shown.
    for (const std::string& warning : warnings)
      std::fprintf(stderr, "warning: %s\n", warning.c_str());
    if (!scored) {
      std::fprintf(stderr, "%s\n", error.c_str());
      failed = true;
      continue;
    }
    pooled += row.counts;
    rows.push_back(row);
  }
  // The pooled sums lack the failed files here, so no figures are given out.
  if (failed) return ExitBadInput;
  if (!options.report.empty()) {
    report.Write(HasExtension(options.report, ".json") ? ScoreJson(rows, pooled)
                                                       : ScoreCsv(rows, pooled));
    if (!report.Commit(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return ExitBadInput;
    }
  }
  // Quiet drops just the table; warnings and errors have been printed regardless.
  if (!options.quiet) std::fputs(ScoreTable(rows, pooled).c_str(), stdout);
  return 0;
}

}  // namespace vadhost
