// vadhost run: streams WAV files through one effect each and writes the pins,
// labels, segment lists and plots that the user asks for.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <set>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/file_io.h"
#include "tools/vadhost/host_options.h"
#include "tools/vadhost/plot.h"

namespace vadhost {
namespace {

constexpr const char* RunFooter = R"(
Timing: "Output" is the input delayed by one frame (512 samples), and "VAD" is
aligned with it. After the input, vadhost feeds one frame of zero samples, so
the last, partial frame is completed (on its samples padded with zeros) and
every input sample leaves "Output" and gets a decision. --output and --vad are
the pins exactly: 512 leading samples of silence / 0, then the input, length
input + 512. --labels, --segments and --plot are in the input's time line: the
frame delay is taken out, so a label starts where the speech starts in IN.wav,
and the last label ends at the end of the file at the latest.

Sample scale: the detector's starting noise level assumes 16-bit values on
16-bit pins and 32-bit-integer values on every other pin type. vadhost feeds
each pin type at that scale: float and double pins carry the file's samples
scaled to the 32-bit integer range by a power of two (2^31 for float files,
2^16 for 16-bit PCM, ...), so the delayed output scales back exactly and the
same file gives the same segments in every --format. --unscaled hands float
and double pins samples at full scale 1.0 instead (the detector then treats
them as very quiet). --output is written in the input's encoding, one channel;
--vad as the VAD pin's own type (0/1 as pcm16, pcm32, float32 or float64).

Several inputs: every output path must contain {name}, which stands for the
input's file name without its extension (e.g. --labels out/{name}.txt).
"-" as input reads standard input; "-" for --output or --vad writes standard
output (the text report then goes to stderr). Outputs are written to a
temporary file and renamed, so none is ever left half-written.
Exit status: 0 done, 1 bad input or module, 2 usage error.

The block length also seeds the detector: its starting noise level is the
block length times the sample-type factor, so --block changes the first
frames' decisions (and can change later ones); the pin format does not.
)";

struct RunOptions {
  HostOptions host;
  std::vector<std::string> inputs;
  double threshold = 4.0;
  bool thresholdGiven = false;
  std::string output, vad, labels, segments, plot;
};

std::string OutputPath(const std::string& pattern, const std::string& input) {
  std::string path = pattern;
  for (size_t at; (at = path.find("{name}")) != std::string::npos;)
    path.replace(at, 6, FileStem(input));
  return path;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

WavEncoding VadPinEncoding(PinType type) {
  switch (type) {
    case PinType::Int16: return WavEncoding::Pcm16;
    case PinType::Int32: return WavEncoding::Pcm32;
    case PinType::Float: return WavEncoding::Float32;
    case PinType::Double: return WavEncoding::Float64;
  }
  return WavEncoding::Pcm16;
}

// One input file, start to finish. Returns false with `error` set.
bool RunFile(const RunOptions& options, const Module& module, const std::string& input,
             JobProgress* progress, std::string* report, std::string* error) {
  Wav wav;
  if (!ReadWavFile(input, &wav, error)) return false;
  const std::string name = input == "-" ? "stdin" : input;
  std::vector<double> mono;
  if (!SelectChannel(wav, options.host.channel, name, &mono, error)) return false;
  progress->total = mono.size() + FrameSamples;

  HostSettings settings = options.host.Settings();
  settings.setThreshold = options.thresholdGiven;
  settings.threshold = options.threshold;
  settings.keepOutputPin = !options.output.empty();
  settings.keepVadPin = !options.vad.empty();
  StreamResult result;
  if (!RunStream(module, mono, settings, &progress->done, &result, error)) return false;

  const int64_t length = static_cast<int64_t>(mono.size());
  const std::vector<Segment> segments =
      ShapeSegments(FindSegments(result.decision), options.host.shaping, wav.sampleRate, length);

  char header[256];
  std::snprintf(header, sizeof header,
                "%s: %u Hz, %u channel%s %s, %.3f s; ratio %g, %s pins, block %d\n", name.c_str(),
                wav.sampleRate, wav.channels, wav.channels == 1 ? "" : "s",
                EncodingName(wav.encoding), static_cast<double>(length) / wav.sampleRate,
                result.threshold, PinTypeName(settings.pinType), settings.blockLength);
  *report = header + SegmentTable(segments, wav.sampleRate) +
            SegmentSummary(segments, wav.sampleRate, name, length);

  auto write = [&](const char* what, const std::string& pattern, const auto& bytes) {
    const std::string path = OutputPath(pattern, input);
    if (!WriteFileAtomically(path, bytes, error)) return false;
    if (path != "-") *report += std::string("  ") + what + ": " + path + "\n";
    return true;
  };
  if (!options.output.empty()) {
    Wav out;
    out.encoding = wav.encoding;
    out.extensible = wav.extensible;
    out.sampleRate = wav.sampleRate;
    out.channels = 1;
    out.samples.reserve(result.outputPin.size());
    for (double value : result.outputPin) out.samples.push_back(IntegerToFile(value, wav.encoding));
    if (!write("output", options.output, EncodeWav(out))) return false;
  }
  if (!options.vad.empty()) {
    Wav out;
    out.encoding = VadPinEncoding(settings.pinType);
    out.sampleRate = wav.sampleRate;
    out.channels = 1;
    out.samples = result.vadPin;
    if (!write("vad", options.vad, EncodeWav(out))) return false;
  }
  if (!options.labels.empty() &&
      !write("labels", options.labels, LabelTrack(segments, wav.sampleRate))) {
    return false;
  }
  if (!options.segments.empty()) {
    const std::string text = EndsWith(options.segments, ".json")
                                 ? SegmentsJson(segments, wav.sampleRate, name, length)
                                 : SegmentsCsv(segments, wav.sampleRate);
    if (!write("segments", options.segments, text)) return false;
  }
  if (!options.plot.empty()) {
    PlotData plot;
    char title[256];
    std::snprintf(title, sizeof title, "%s: ratio %g, %s pins", FileStem(input).c_str(),
                  result.threshold, PinTypeName(settings.pinType));
    plot.title = title;
    plot.sampleRate = wav.sampleRate;
    plot.samples = &mono;
    plot.segments = &segments;
    plot.decision = &result.decision;
    plot.frameLevelDb = &result.frameLevelDb;
    if (!write("plot", options.plot, PlotSvg(plot))) return false;
  }
  return true;
}

// Usage checks CLI11 cannot make: naming patterns and standard streams.
bool CheckOutputs(const RunOptions& options, std::string* error) {
  const std::vector<std::pair<const char*, const std::string*>> outputs = {
      {"--output", &options.output},
      {"--vad", &options.vad},
      {"--labels", &options.labels},
      {"--segments", &options.segments},
      {"--plot", &options.plot}};
  int toStdout = 0;
  for (const auto& [flag, path] : outputs) {
    if (*path == "-") ++toStdout;
    if (options.inputs.size() > 1 && !path->empty() && path->find("{name}") == std::string::npos) {
      *error = std::string(flag) + " " + *path + ": several inputs need {name} in the output path";
      return false;
    }
  }
  for (const auto& [flag, path] : outputs) {
    std::set<std::string> seen;
    for (const std::string& input : options.inputs) {
      if (!path->empty() && !seen.insert(OutputPath(*path, input)).second) {
        *error = std::string(flag) + " " + *path + ": two inputs would write " +
                 OutputPath(*path, input);
        return false;
      }
    }
  }
  if (toStdout > 1 || (toStdout == 1 && options.inputs.size() > 1)) {
    *error = "only one output of one input can go to standard output (-)";
    return false;
  }
  if (toStdout == 1 && options.output != "-" && options.vad != "-") {
    *error = "only --output and --vad can go to standard output (-)";
    return false;
  }
  return true;
}

}  // namespace

void AddRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command =
      app.add_subcommand("run", "Run WAV files through the module and write what it decided");
  command->add_option("inputs", options->inputs, "WAV files (- for standard input)")->required();
  CLI::Option* threshold =
      command->add_option("--threshold", options->threshold,
                          "Decision ratio (\"Threshold Dedcision\"): speech when a frame's energy "
                          "is at least X times the noise level (module default 4)");
  threshold->check(CLI::NonNegativeNumber);
  command->add_option("--output", options->output,
                      "Write the \"Output\" pin (input delayed by 512 samples)");
  command->add_option("--vad", options->vad, "Write the \"VAD\" pin as a 0/1 track");
  command->add_option("--labels", options->labels,
                      "Write speech segments as an Audacity label track");
  command->add_option(
      "--segments", options->segments,
      "Write start, end and duration of each segment: CSV, or JSON for a .json name");
  command->add_option("--plot", options->plot, "Write an SVG plot: waveform, speech, frame levels");
  AddHostOptions(command, &options->host);
  command->footer(RunFooter);
  command->callback([options, threshold] {
    options->thresholdGiven = threshold->count() > 0;
    std::string error;
    if (!CheckOutputs(*options, &error)) {
      std::fprintf(stderr, "vadhost run: %s\n", error.c_str());
      Exit(ExitUsage);
    }
    const std::unique_ptr<Module> module = OpenModule(options->host, &error);
    if (!module) {
      std::fprintf(stderr, "vadhost: %s\n", error.c_str());
      Exit(ExitBadInput);
    }
    const size_t count = options->inputs.size();
    std::vector<std::string> reports(count), errors(count);
    std::vector<JobProgress> progress(count);
    RunJobs(count, options->host.jobs, !options->host.quiet, &progress, [&](size_t i) {
      if (!RunFile(*options, *module, options->inputs[i], &progress[i], &reports[i], &errors[i])) {
        reports[i].clear();
      }
    });
    const bool pinToStdout = options->output == "-" || options->vad == "-";
    FILE* text = pinToStdout ? stderr : stdout;
    bool failed = false;
    for (size_t i = 0; i < count; ++i) {
      if (!errors[i].empty()) {
        std::fprintf(stderr, "%s\n", errors[i].c_str());
        failed = true;
      } else if (!options->host.quiet) {
        std::fputs(reports[i].c_str(), text);
      }
    }
    if (failed) Exit(ExitBadInput);
  });
}

}  // namespace vadhost
