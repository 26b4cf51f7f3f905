// vadhost sweep: one file at several ratios, so a user can pick the one
// knob on their own material.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/file_io.h"
#include "tools/vadhost/host_options.h"

namespace vadhost {
namespace {

struct SweepOptions {
  HostOptions host;
  std::string input;
  std::vector<double> thresholds;
};

}  // namespace

void AddSweepCommand(CLI::App& app) {
  auto options = std::make_shared<SweepOptions>();
  CLI::App* command = app.add_subcommand(
      "sweep", "Print the speech fraction and the number of segments of one file per ratio");
  command->add_option("input", options->input, "WAV file (- for standard input)")->required();
  command->add_option("--thresholds", options->thresholds, "Ratios to try, e.g. 1,2,4,8")
      ->required()
      ->delimiter(',')
      ->check(CLI::NonNegativeNumber);
  AddHostOptions(command, &options->host);
  command->footer(
      "\nEach ratio runs on an effect of its own, from Init on, as in vadhost run;\n"
      "--min-speech, --min-silence and --pad shape the segments that are counted.");
  command->callback([options] {
    std::string error;
    const std::unique_ptr<Module> module = OpenModule(options->host, &error);
    Wav wav;
    std::vector<double> mono;
    if (!module) error = "vadhost: " + error;
    if (!module || !ReadWavFile(options->input, &wav, &error) ||
        !SelectChannel(wav, options->host.channel, options->input, &mono, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      Exit(ExitBadInput);
    }
    const size_t count = options->thresholds.size();
    std::vector<std::string> errors(count);
    std::vector<std::vector<Segment>> segments(count);
    std::vector<JobProgress> progress(count);
    const int64_t length = static_cast<int64_t>(mono.size());
    RunJobs(count, options->host.jobs, !options->host.quiet, &progress, [&](size_t i) {
      HostSettings settings = options->host.Settings();
      settings.setThreshold = true;
      settings.threshold = options->thresholds[i];
      progress[i].total = mono.size() + FrameSamples;
      StreamResult result;
      if (RunStream(*module, mono, settings, &progress[i].done, &result, &errors[i])) {
        segments[i] = ShapeSegments(FindSegments(result.decision), options->host.shaping,
                                    wav.sampleRate, length);
      }
    });
    for (const std::string& failure : errors) {
      if (failure.empty()) continue;
      std::fprintf(stderr, "%s\n", failure.c_str());
      Exit(ExitBadInput);
    }
    if (options->host.quiet) return;
    std::printf("%s: %u Hz, %.3f s, %s pins\n",
                options->input == "-" ? "stdin" : options->input.c_str(), wav.sampleRate,
                static_cast<double>(length) / wav.sampleRate, options->host.format.c_str());
    std::printf("    ratio   speech  segments\n");
    for (size_t i = 0; i < count; ++i) {
      const double fraction = length ? 100.0 * static_cast<double>(SpeechSamples(segments[i])) /
                                           static_cast<double>(length)
                                     : 0.0;
      std::printf("%9g %7.1f%% %9zu\n", options->thresholds[i], fraction, segments[i].size());
    }
  });
}

}  // namespace vadhost
