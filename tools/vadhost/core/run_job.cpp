/*
 * Checks a whole run before any audio is read, then feeds each input through one shared module and
 * turns the results into an exit status. Run has Problems gather every usage fault from the
 * options, the preset and CheckOutputs, and goes on only when that list is empty. Jobs then call
 * RunInput once per input, each writing just its own slot in vectors sized beforehand. When they
 * are done, Run walks the slots in input order, so messages, reports and pooled scores do not
 * depend on which job ended first.
 */
#include "tools/vadhost/core/run_job.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "tools/vadhost/core/exit_status.h"
#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/interrupt.h"
#include "tools/vadhost/core/progress.h"
#include "tools/vadhost/core/run_input.h"
#include "tools/vadhost/core/speech_audio.h"

namespace vadhost {
namespace {

// Usage checks CLI11 cannot make, all made before any audio is read: the
// naming patterns, standard streams, and outputs that would destroy a file
// (an input, another output) or cannot be written. Every problem is one line.
std::vector<std::string> CheckOutputs(const RunOptions& options) {
  // Pointers, not copies, so that the --split check below can tell its own pattern from the others
  // by address.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--output", &options.output}, {"--vad", &options.vad},
      {"--labels", &options.labels}, {"--segments", &options.segments},
      {"--plot", &options.plot},     {"--sidechain", &options.sidechain},
      {"--events", &options.events}, {"--speech-audio", &options.speechAudio},
      {"--split", &options.split}};
  std::vector<std::string> problems;
  const bool several = options.inputs.size() > 1;
  int toStdout = 0, fromStdin = 0;
  for (const std::string& input : options.inputs) fromStdin += input == "-";
  if (fromStdin > 1) problems.push_back("standard input (-) given twice");
  for (const auto& [flag, pattern] : outputs) {
    // This counts options, not files: one "-" with two inputs still gives 1, which is why the test
    // after the loop also looks at `several`.
    if (IsStdoutName(*pattern)) ++toStdout;
    if (several && !pattern->empty() && !IsStdoutName(*pattern) && !NamesEachInput(*pattern)) {
      problems.push_back(std::string(flag) + " " + *pattern +
                         ": several inputs need {name} or {path} in the output path");
    }
  }
  if (toStdout > 1 || (toStdout == 1 && several))
    problems.push_back("only one output of one input can go to standard output (-)");
  // How many segment files there will be is not known yet, so the pattern is held against a list
  // of the other files. The list is filled for all inputs first: the segments of one input must
  // not hit the files of a later one.
  if (!options.split.empty()) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& input : options.inputs) {
      if (input != "-") files.emplace_back(input, "the input " + input);
      if (!options.reference.empty())
        files.emplace_back(NamedPath(options.reference, input),
                           "--reference " + NamedPath(options.reference, input));
      // The inner parentheses make a std::string first; `flag + " "` alone would add two pointers
      // and not compile.
      for (const auto& [flag, pattern] : outputs)
        if (!pattern->empty() && *pattern != "-" && pattern != &options.split)
          files.emplace_back(NamedPath(*pattern, input), flag + (" " + NamedPath(*pattern, input)));
    }
    for (const std::string& input : options.inputs)
      for (std::string& problem : SplitProblems(NamedPath(options.split, input), files))
        problems.push_back(std::move(problem));
  }
  // Stop here, as the checks below expand the patterns. One without {name} or {path} would give
  // several inputs the same path and be reported a second time as a clash.
  if (!problems.empty()) return problems;

  // Every file this run reads or writes, by what it is, not how it is named.
  FileSet files;
  // All reads are entered before the first write, so an output of the first input that would
  // replace the last input is found too.
  for (const std::string& input : options.inputs) {
    files.Read(input, "the input " + input);
    if (!options.reference.empty()) {
      const std::string reference = NamedPath(options.reference, input);
      files.Read(reference, "the reference " + reference);
    }
  }
  // Only a name that is not built in is a file to protect; `builtin` itself is not used further.
  Preset builtin;
  if (!options.presetName.empty() && !BuiltinPreset(options.presetName, &builtin))
    files.Read(options.presetName, "the preset " + options.presetName);
  std::map<std::string, std::string> inputOf;  // how an output is named, for the first input
  for (const std::string& input : options.inputs) {
    for (const auto& [flag, pattern] : outputs) {
      if (pattern->empty() || IsStdoutName(*pattern)) continue;
      const std::string path = NamedPath(*pattern, input);
      const std::string named = std::string(flag) + " " + path;
      const OutputTarget target = ResolveOutput(path);
      std::error_code ignored;
      std::string reason;
      // At most one problem per output, the first that fits. files.Write comes last because it
      // also enters the path, so a refused path is not held against later outputs.
      if (UsesInputFolder(*pattern) && !BelowCurrentFolder(input)) {
        problems.push_back(std::string(flag) + " " + *pattern + ": the input " + input +
                           " is not below the current folder, so its folder would lead out of "
                           "the output's; run vadhost from a folder that holds the inputs");
      } else if (std::filesystem::is_directory(NativePath(path), ignored)) {
        problems.push_back(named + ": is a directory");
      } else if (UsesInputFolder(*pattern) && target.kind == OutputTarget::Replaced &&
                 !(reason = FolderProblem(*pattern, target.path)).empty()) {
        problems.push_back(named + ": " + reason);
      } else if (!UsesInputFolder(*pattern) && target.kind == OutputTarget::Replaced &&
                 !CanCreateBeside(target.path, &reason)) {
        problems.push_back(named + ": " + reason);
      } else if (const std::string other = files.Write(path, named); !other.empty()) {
        const auto first = inputOf.find(other);
        // The same flag and path from another input: a/talk.wav and b/talk.wav with --labels
        // {name}.txt meet here, and the hint offers {path}.txt. The same input given twice has
        // first->second equal to input and gets the plain message below.
        if (other == named && first != inputOf.end() && first->second != input) {
          // Inputs of the same name in different folders.
          std::string hint = *pattern;
          if (const size_t at = hint.find("{name}"); at != std::string::npos)
            hint.replace(at, 6, "{path}");
          problems.push_back(named + ": both " + first->second + " and " + input +
                             " would write it; {dir} or {path} in the name keeps their outputs "
                             "apart, e.g. " +
                             flag + " '" + hint + "'");
        } else {
          problems.push_back(named + ": the same file as " + other);
        }
      }
      // emplace keeps an existing entry, so the message names the first input that led to this
      // path.
      inputOf.emplace(named, input);
    }
  }
  return problems;
}

// Every usage problem, one line each; the preset is loaded into `preset`.
std::vector<std::string> Problems(const RunOptions& options, Preset* preset) {
  std::vector<std::string> problems = options.host.Problems();
  for (std::string& problem : CheckOutputs(options)) problems.push_back(problem);
  if (options.inputs.size() > 1 && !options.reference.empty() && !NamesEachInput(options.reference))
    problems.push_back("--reference " + options.reference +
                       ": several inputs need {name} or {path} in the path");
  std::string error;
  // Must come before the side-chain check below, which asks the loaded preset.
  if (!LoadPreset(options.presetName.empty() ? DefaultPreset : options.presetName, preset, &error))
    problems.push_back(error);
  const SidechainSettings& detection = options.detection;
  // Written as a negation so that equal edges and NaN are refused as well.
  if (!(detection.lowHz < detection.highHz))
    problems.push_back("--band: the low edge must be below the high edge");
  // Without the side-chain these would change nothing, and a run that
  // ignores them reads as if they had been applied.
  if (!preset->UsesSidechain()) {
    std::string given;
    const std::pair<const char*, bool> flags[] = {{"--band", options.bandGiven},
                                                  {"--start-level", options.startLevelGiven},
                                                  {"--whiten", options.whitenGiven},
                                                  {"--average", options.averageGiven},
                                                  {"--live", detection.live}};
    // Joins the flags given into one line: --band and --live become "--band, --live".
    for (const auto& [flag, on] : flags)
      if (on) given += (given.empty() ? "" : ", ") + std::string(flag);
    if (!given.empty())
      problems.push_back(given + ": the preset " + preset->name +
                         " has no side-chain (the module decides on the input itself), so " +
                         "there is nothing for them to set");
  }
  return problems;
}

}  // namespace

int Run(const RunOptions& options) {
  InstallInterruptHandlers();
  Preset preset;
  const std::vector<std::string> problems = Problems(options, &preset);
  for (const std::string& problem : problems)
    std::fprintf(stderr, "vadhost run: %s\n", problem.c_str());
  if (!problems.empty()) return ExitUsage;
  std::string error;
  // Opened once and passed to every job by reference, so it has to outlive RunJobs.
  const std::unique_ptr<Module> module = OpenModule(options.host, &error);
  if (!module) {
    std::fprintf(stderr, "vadhost: %s\n", error.c_str());
    return ExitBadInput;
  }
  const size_t count = options.inputs.size();
  std::vector<std::string> reports(count), errors(count);
  std::vector<ScoreRow> scores(count);
  std::vector<JobProgress> progress(count);
  // Bytes rather than vector<bool>, which packs several flags into one byte: jobs running at once
  // would then write to the same memory.
  std::vector<uint8_t> refused(count);  // a usage error only its header could show
  // The report moves to stderr when an output takes stdout.
  bool outputToStdout = false;
  for (const std::string* path :
       {&options.output, &options.vad, &options.labels, &options.segments, &options.plot,
        &options.sidechain, &options.events, &options.speechAudio})
    outputToStdout |= IsStdoutName(*path);
  FILE* text = outputToStdout ? stderr : stdout;
  // One input reports as it goes; several keep their reports apart and
  // print them in order at the end.
  const bool live = count == 1;
  RunJobs(count, options.host.jobs, !options.host.quiet, &progress, [&](size_t i) {
    // `i` is captured by value and the rest by reference; with several inputs each part lands in
    // that input's own string.
    const auto report = [&, i](const std::string& part) {
      if (options.host.quiet) return;
      if (live) {
        Say(text, part);
      } else {
        reports[i] += part;
      }
    };
    // Inputs not yet started count as failed, so an interrupted run does not return 0.
    if (Interrupted()) {
      errors[i] = InputName(options.inputs[i]) + ": not run: interrupted";
      return;
    }
    bool usage = false;
    // A failed input leaves no outputs, so its collected report is dropped too. What a live report
    // has already printed stays.
    if (!RunInput(options, preset, *module, options.inputs[i], &progress[i], report, &scores[i],
                  &errors[i], &usage))
      reports[i].clear();
    refused[i] = usage;
  });
  size_t failed = 0;
  bool usage = false;
  ScoreCounts pooled;
  std::vector<ScoreRow> scored;
  for (size_t i = 0; i < count; ++i) {
    // Success is judged by the empty error text, not by RunInput's result, so every failure has to
    // set one.
    if (!errors[i].empty()) {
      std::fprintf(stderr, "%s\n", errors[i].c_str());
      ++failed;
      usage |= refused[i] != 0;
    } else {
      // Empty for a single input, whose report was printed as it went.
      std::fputs(reports[i].c_str(), text);
      pooled += scores[i].counts;
      scored.push_back(scores[i]);
    }
  }
  // The table needs two scored inputs; failed ones are neither listed nor pooled.
  if (scored.size() > 1 && !options.reference.empty() && !options.host.quiet)
    std::fputs(ScoreTable(scored, pooled).c_str(), text);
  if (failed && count > 1) std::fprintf(stderr, "%zu of %zu inputs failed\n", failed, count);
  // A usage error outranks bad input: with one input refused for its options and another
  // unreadable, the status is ExitUsage.
  return usage ? ExitUsage : failed ? ExitBadInput : 0;
}

}  // namespace vadhost
