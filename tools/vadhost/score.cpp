// vadhost score: compares detected speech segments (label tracks or CSV, as
// run writes them) with reference labels, per file and pooled.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/file_io.h"
#include "tools/vadhost/host_options.h"
#include "tools/vadhost/labels.h"
#include "tools/vadhost/scoring.h"

namespace vadhost {
namespace {

// Label files hold seconds with six decimals: score them in microseconds.
constexpr double LabelUnitsPerSecond = 1e6;

constexpr const char* ScoreFooter = R"(
Both files are read as Audacity label tracks ("start<TAB>end<TAB>text", any
text; a point label or an empty file marks no speech) or as the CSV that
run --segments writes ("start,end,duration" header). Labels that overlap are
merged, with a warning naming the line. Times are seconds on the input's
time line, as run writes them (the module's frame delay taken out).

Figures per file and pooled over all files (seconds and counts summed):
  precision, recall, F1   per sample: the time both mark as speech, over the
                          detected speech, the reference speech, their mean
  ref speech, det speech  the fraction of the time line each marks as speech;
                          for label files the time line ends at the later of
                          the two last labels
  missed, false           reference segments that no detection overlaps, and
                          detections that overlap no reference segment
  start ms, end ms        mean absolute offset of the starts and of the ends,
                          each reference segment paired with the detection
                          that overlaps it most
"n/a" (null in JSON, empty in CSV): precision without detections, recall
without reference speech, F1 when neither has any.

Several files: --reference must contain {name}, the detected file's name
without its extension (--reference 'refs/{name}.txt').
Exit status: 0 done, 1 a file is missing or malformed, 2 usage error.
)";

struct ScoreOptions {
  std::vector<std::string> detected;
  std::string reference;
  std::string report;
  bool quiet = false;
};

bool IsReportName(const std::string& path, std::string* error) {
  std::string tail = path.size() >= 5 ? path.substr(path.size() - 5) : "";
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tail == ".json" || tail.substr(1) == ".csv") return true;
  *error = "--report " + path + ": the name must end in .json or .csv";
  return false;
}

// The same file, also when reached by another path or a link.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code failed;
  return a == b || std::filesystem::equivalent(NativePath(a), NativePath(b), failed);
}

bool CheckScoreOptions(const ScoreOptions& options, std::string* error) {
  if (options.detected.size() > 1 && options.reference.find("{name}") == std::string::npos) {
    *error = "--reference " + options.reference + ": several files need {name} in the path";
    return false;
  }
  for (const std::string& input : options.detected) {
    if (input == "-" && options.reference == "-") {
      *error = "standard input given twice";
      return false;
    }
  }
  if (options.report.empty()) return true;
  if (!IsReportName(options.report, error)) return false;
  for (const std::string& input : options.detected) {
    const std::string reference = ReferencePath(options.reference, input);
    if (SameFile(options.report, input) || SameFile(options.report, reference)) {
      *error = "--report " + options.report + " would overwrite the input " +
               (SameFile(options.report, input) ? input : reference);
      return false;
    }
  }
  return true;
}

// Reads one file's two label files and scores them; false with `error`.
bool ScoreFile(const std::string& detectedPath, const std::string& referencePath,
               ScoreCounts* counts, std::vector<std::string>* warnings, std::string* error) {
  std::vector<Segment> ref, det;
  if (!ReadReference(referencePath, LabelUnitsPerSecond, -1, &ref, warnings, error) ||
      !ReadReference(detectedPath, LabelUnitsPerSecond, -1, &det, warnings, error))
    return false;
  int64_t length = 0;
  if (!ref.empty()) length = ref.back().end;
  if (!det.empty()) length = std::max(length, det.back().end);
  *counts = Score(ref, det, length, LabelUnitsPerSecond);
  return true;
}

}  // namespace

std::string ReferencePath(const std::string& pattern, const std::string& input) {
  std::string path = pattern;
  for (size_t at; (at = path.find("{name}")) != std::string::npos;)
    path.replace(at, 6, FileStem(input));
  return path;
}

void AddScoreCommand(CLI::App& app) {
  auto options = std::make_shared<ScoreOptions>();
  CLI::App* command = app.add_subcommand(
      "score", "Compare detected speech segments with reference labels: precision, recall, F1");
  command->add_option("detected", options->detected, "Label tracks or CSV files written by run")
      ->required();
  command->add_option("--reference", options->reference, "Reference labels (with {name})")
      ->required();
  command->add_option("--report", options->report, "Write every figure to R.json or R.csv as well");
  command->add_flag("--quiet,-q", options->quiet, "Print errors and warnings only");
  command->footer(ScoreFooter);
  command->callback([options] {
    std::string error;
    if (!CheckScoreOptions(*options, &error)) {
      std::fprintf(stderr, "vadhost score: %s\n", error.c_str());
      Exit(ExitUsage);
    }
    // The report's temporary is made before any work, so a bad path stops it.
    OutputFile report;
    if (!options->report.empty() && !report.Create(options->report, &error)) {
      std::fprintf(stderr, "vadhost score: %s\n", error.c_str());
      Exit(ExitUsage);
    }
    std::vector<ScoreRow> rows;
    ScoreCounts pooled;
    bool failed = false;
    for (const std::string& detected : options->detected) {
      ScoreRow row;
      row.name = InputName(detected);
      std::vector<std::string> warnings;
      const bool scored = ScoreFile(detected, ReferencePath(options->reference, detected),
                                    &row.counts, &warnings, &error);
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
    if (failed) Exit(ExitBadInput);
    if (!options->report.empty()) {
      const bool json = options->report.back() == 'n' || options->report.back() == 'N';
      report.Write(json ? ScoreJson(rows, pooled) : ScoreCsv(rows, pooled));
      if (!report.Commit(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        Exit(ExitBadInput);
      }
    }
    if (!options->quiet) std::fputs(ScoreTable(rows, pooled).c_str(), stdout);
  });
}

}  // namespace vadhost
