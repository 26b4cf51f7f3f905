// vadhost run: streams WAV files through one effect each and writes the pins,
// labels, segment lists and plots that the user asks for.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/file_io.h"
#include "tools/vadhost/host_options.h"
#include "tools/vadhost/labels.h"
#include "tools/vadhost/plot.h"
#include "tools/vadhost/presets.h"
#include "tools/vadhost/scoring.h"
#include "tools/vadhost/segments.h"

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
Without --format the pins are the type that holds the input's samples
exactly (int16 for 8- and 16-bit PCM, int32 for 24- and 32-bit PCM, float for
float32, double for float64), so --output is the input delayed, bit for bit;
the report's first line names it. An explicit --format that cannot hold the
samples exactly prints one warning line.

Several inputs: every output path must contain {name}, which stands for the
input's file name without its extension (e.g. --labels out/{name}.txt).
"-" as input reads standard input; "-" for one output (any one) writes it to
standard output, and the text report then goes to stderr. --segments - is CSV.

Safety: before any audio is read, vadhost refuses (exit 2, one line for
each) an output that is an input or another output of the run (the same
file by another path or a link counts), a directory, or in a directory that
does not exist or cannot be written. Each output is written to a temporary
file beside it and renamed into place when its input has gone through; if
the input fails, all of its temporaries are removed and the files that were
there stay as they were. With several inputs, each succeeds or fails alone.

Live output: --labels - and --segments - print each segment as soon as it
is closed and flush it, e.g. arecord -f S16_LE -r 16000 | vadhost run -
--labels -. A segment is closed one frame (512 samples) after its end, when
the module's decision for it leaves "VAD", and with shaping once the input
has gone max(--min-silence, 2 x --pad) beyond its end; --min-speech adds no
wait. With one input the report is printed as it goes; with several, each
input's report is printed whole, in order, when all are done.

Streaming: the input is read in pieces and every output is written as it
goes, so memory does not grow with the length of the input; a pipe works
like a file. A "data" chunk whose size is 0 or 0xFFFFFFFF, or larger than
what follows (the header of a writer that cannot seek back, e.g. sox or
espeak-ng writing to a pipe), is read to the end of the input; RF64 and
BW64 files (the 64-bit sizes in "ds64") are read too. A WAV output whose
length is not known up front keeps room for RF64 sizes ("JUNK" chunk); on
standard output its sizes are then 0xFFFFFFFF.
Exit status: 0 done, 1 bad input or module, 2 usage error.

The block length also seeds the detector: its starting noise level is the
block length times the sample-type factor, so --block changes the first
frames' decisions (and can change later ones); the pin format does not.

Finding speech: without --preset and shaping, the segments are the module's
raw decisions, what the host application sees. --preset NAME sets the ratio
and the shaping for a kind of material, adjusted to the input's sample rate
(the frame is always 512 samples: 64 ms at 8 kHz, 11.6 ms at 44.1 kHz);
--threshold, --min-silence, --min-speech and --pad given as well win over the
preset. Built-in presets (docs/finding-speech.md has their figures):
)";

struct RunOptions {
  HostOptions host;
  std::vector<std::string> inputs;
  double threshold = 4.0;
  bool thresholdGiven = false;
  std::string output, vad, labels, segments, plot;
  std::string reference;  // reference labels to score against (with {name})
  std::string presetName;
  Preset preset;
  bool shapingGiven[3] = {};  // --min-speech, --min-silence, --pad on the command line
};

// The preset's ratio and shaping at `rate`, where the command line left them.
void ApplyPreset(RunOptions* options, uint32_t rate) {
  if (options->presetName.empty()) return;
  const PresetSetting setting = options->preset.At(rate);
  if (!options->thresholdGiven) {
    options->threshold = setting.threshold;
    options->thresholdGiven = true;
  }
  Shaping& shaping = options->host.shaping;
  if (!options->shapingGiven[0]) shaping.minSpeech = setting.shaping.minSpeech;
  if (!options->shapingGiven[1]) shaping.minSilence = setting.shaping.minSilence;
  if (!options->shapingGiven[2]) shaping.pad = setting.shaping.pad;
}

std::string OutputPath(const std::string& pattern, const std::string& input) {
  std::string path = pattern;
  for (size_t at; (at = path.find("{name}")) != std::string::npos;)
    path.replace(at, 6, FileStem(input));
  return path;
}

// "x.json" and "X.JSON" name JSON segment lists.
bool IsJsonName(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".json";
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

// A WAV output written as it goes. The header states the length when it is
// known up front; otherwise (and for files too long for 32-bit sizes) it
// keeps room for the RF64 sizes and is written again at the end. On
// standard output, where nothing can be written again, an unknown length is
// sent as 0xFFFFFFFF, the streaming writer's header.
class WavOutput {
 public:
  void Begin(OutputFile* file, const WavFormat& format, int64_t expectedFrames) {
    file_ = file;
    format_ = format;
    width_ = static_cast<uint64_t>(format.FrameBytes());
    const uint64_t expected =
        expectedFrames >= 0 ? static_cast<uint64_t>(expectedFrames) * width_ : UnknownLength;
    const bool fits = expected != UnknownLength && expected < 0xFFFF0000u;
    ds64Room_ = !fits && !(file->IsStdout() && expected == UnknownLength);
    file->Write(WavHeader(format, expected, ds64Room_));
  }
  void Add(const double* values, size_t count) {
    bytes_.clear();
    EncodeSamples(format_.encoding, values, count, &bytes_);
    file_->Write(bytes_);
    dataBytes_ += bytes_.size();
  }
  void End() {
    if (dataBytes_ & 1) file_->Write("\0", 1);
    if (!file_->IsStdout()) file_->Rewrite(WavHeader(format_, dataBytes_, ds64Room_));
  }

 private:
  OutputFile* file_ = nullptr;
  WavFormat format_;
  uint64_t width_ = 0, dataBytes_ = 0;
  bool ds64Room_ = false;
  std::vector<uint8_t> bytes_;
};

// Everything one input writes, fed block by block from the effect.
struct FileRun {
  const RunOptions& options;
  std::string name;
  uint32_t rate = 0;
  PinType pinType = PinType::Int16;
  double fullScale = 1;
  WavEncoding outputEncoding = WavEncoding::Pcm16;  // the input's
  std::function<void(const std::string&)> report;
  OutputFile output, vad, labels, segments, plot;
  WavOutput outputWav, vadWav;
  bool json = false;
  PlotSummary summary;
  SegmentShaper shaper;
  std::vector<Segment> closed;
  size_t count = 0;
  int64_t speech = 0;
  bool keepSegments = false;  // for scoring against a reference
  std::vector<Segment> kept;
  double frameEnergy = 0;
  std::vector<double> values;

  FileRun(const RunOptions& o, uint32_t sampleRate)
      : options(o), rate(sampleRate), shaper(o.host.shaping, sampleRate) {}

  bool Wanted(const OutputFile& file) const { return !file.Path().empty(); }

  void Segments() {
    for (const Segment& s : closed) {
      if (Wanted(labels)) labels.Write(LabelLine(s, rate));
      if (Wanted(segments)) segments.Write(json ? JsonSegment(s, rate, count) : CsvLine(s, rate));
      if (Wanted(plot)) summary.AddSegment(s);
      report(TableLine(s, rate));
      if (keepSegments) kept.push_back(s);
      ++count;
      speech += s.end - s.start;
    }
    if (!closed.empty()) {
      // Live output: each segment reaches the reader as soon as it is closed.
      if (labels.IsStdout()) labels.Flush();
      if (segments.IsStdout()) segments.Flush();
    }
    closed.clear();
  }

  void Block(const PinBlock& block) {
    if (Wanted(output)) {
      values.resize(block.count);
      for (size_t i = 0; i < block.count; ++i)
        values[i] = IntegerToFile(block.output[i], outputEncoding);
      outputWav.Add(values.data(), block.count);
    }
    if (Wanted(vad)) vadWav.Add(block.vad, block.count);
    for (size_t i = 0; i < block.count; ++i) {
      const int64_t n = block.position + static_cast<int64_t>(i);
      // Levels of the frames that hold input (the last one padded with zeros).
      if ((n / FrameSamples) * FrameSamples < block.inputLength) {
        frameEnergy += block.input[i] * block.input[i];
        if ((n + 1) % FrameSamples == 0) {
          summary.AddFrameLevel(frameEnergy / FrameSamples / (fullScale * fullScale));
          frameEnergy = 0;
        }
      }
    }
    if (Wanted(plot)) {
      for (size_t i = 0; i < block.count; ++i) {
        const int64_t m = block.position + static_cast<int64_t>(i) - FrameSamples;
        if (m >= 0 && m < block.inputLength && m % FrameSamples == 0)
          summary.AddFrameDecision(block.vad[i] != 0);
      }
    }
    ShapeBlock(block, &shaper, &closed);
    Segments();
  }
};

// One input file, start to finish. Returns false with `error` set.
bool RunFile(const RunOptions& options, const Module& module, const std::string& input,
             JobProgress* progress, const std::function<void(const std::string&)>& report,
             ScoreRow* score, std::string* error) {
  const std::string name = InputName(input);
  // Each output's temporary beside its target first; until Commit, a failure
  // anywhere removes them all and leaves the targets as they were.
  FileRun run(options, 0);
  const std::pair<OutputFile*, const std::string*> outputs[] = {{&run.output, &options.output},
                                                                {&run.vad, &options.vad},
                                                                {&run.labels, &options.labels},
                                                                {&run.segments, &options.segments},
                                                                {&run.plot, &options.plot}};
  for (const auto& [file, pattern] : outputs) {
    if (!pattern->empty() && !file->Create(OutputPath(*pattern, input), error)) return false;
  }
  InputFile source;
  if (!source.Open(input, error)) return false;
  WavReader reader;
  if (!reader.Open(&source, name, error)) return false;
  const WavFormat format = reader.Format();
  if (!CheckChannel(format, options.host.channel, name, error)) return false;
  if (reader.KnownFrames() >= 0)
    progress->total = static_cast<uint64_t>(reader.KnownFrames()) + FrameSamples;

  RunOptions fileOptions = options;
  ApplyPreset(&fileOptions, format.sampleRate);
  HostSettings settings = options.host.Settings(format.encoding);
  if (const std::string warning = options.host.FormatWarning(format.encoding, name);
      !warning.empty() && !options.host.quiet)
    std::fprintf(stderr, "%s\n", warning.c_str());
  settings.setThreshold = fileOptions.thresholdGiven;
  settings.threshold = fileOptions.threshold;
  // The reference is read before any audio, so a malformed one costs nothing.
  std::vector<Segment> reference;
  std::vector<std::string> warnings;
  const std::string referencePath = ReferencePath(options.reference, input);
  const double knownSeconds = reader.KnownFrames() >= 0
                                  ? static_cast<double>(reader.KnownFrames()) / format.sampleRate
                                  : -1;
  if (!options.reference.empty() &&
      !ReadReference(referencePath, format.sampleRate, knownSeconds, &reference, &warnings, error))
    return false;
  settings.keepOutputPin = !options.output.empty();
  run.rate = format.sampleRate;
  run.shaper = SegmentShaper(fileOptions.host.shaping, format.sampleRate);
  run.outputEncoding = format.encoding;
  run.name = name;
  run.pinType = settings.pinType;
  run.fullScale = PinFullScale(settings.pinType, settings.unscaled);
  run.report = report;
  run.json = options.segments != "-" && IsJsonName(options.segments);
  run.keepSegments = !options.reference.empty();
  const int64_t expected = reader.KnownFrames() >= 0 ? reader.KnownFrames() + FrameSamples : -1;
  if (!options.output.empty())
    run.outputWav.Begin(&run.output, {format.encoding, format.extensible, format.sampleRate, 1},
                        expected);
  if (!options.vad.empty())
    run.vadWav.Begin(&run.vad, {VadPinEncoding(settings.pinType), false, format.sampleRate, 1},
                     expected);
  if (!options.segments.empty()) {
    run.segments.Write(run.json ? JsonBegin(name) : CsvHeader);
    if (run.segments.IsStdout()) run.segments.Flush();
  }

  EffectStream stream(module, settings, [&run](const PinBlock& block) { run.Block(block); });
  if (!stream.Start(error)) return false;
  // The duration when the input's length is known before it is read.
  char duration[32] = "";
  if (reader.KnownFrames() >= 0) {
    std::snprintf(duration, sizeof duration, ", %.3f s",
                  static_cast<double>(reader.KnownFrames()) / format.sampleRate);
  }
  char header[256];
  std::snprintf(header, sizeof header,
                ": %u Hz, %u channel%s %s%s; ratio %g, %s pins%s, block %d\n", format.sampleRate,
                format.channels, format.channels == 1 ? "" : "s", EncodingName(format.encoding),
                duration, stream.Threshold(), PinTypeName(settings.pinType),
                settings.unscaled ? " --unscaled" : "", settings.blockLength);
  report(name + header + TableHeader);

  std::vector<double> interleaved, mono;
  int64_t length = 0;
  while (true) {
    if (!reader.Read(ReadFrames, &interleaved, error)) return false;
    if (interleaved.empty()) break;
    Downmix(format, options.host.channel, interleaved, &mono);
    if (!options.plot.empty()) run.summary.AddSamples(mono.data(), mono.size());
    if (!stream.Feed(mono.data(), mono.size(), error)) return false;
    length += static_cast<int64_t>(mono.size());
    progress->done += mono.size();
  }
  if (!stream.Finish(error)) return false;
  progress->done += FrameSamples;
  run.shaper.Finish(&run.closed);
  run.Segments();
  report(SegmentSummary(run.count, run.speech, format.sampleRate, name, length));
  if (!options.reference.empty()) {
    if (!options.host.quiet)
      for (const std::string& warning : warnings)
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    score->name = name;
    score->counts = Score(reference, run.kept, length, format.sampleRate);
    report(ScoreTable({*score}, score->counts));
  }

  if (!options.output.empty()) run.outputWav.End();
  if (!options.vad.empty()) run.vadWav.End();
  if (run.json) run.segments.Write(JsonEnd(run.count, run.speech, length, format.sampleRate));
  if (!options.plot.empty()) {
    char title[256];
    std::snprintf(title, sizeof title, "%s: ratio %g, %s pins", FileStem(input).c_str(),
                  stream.Threshold(), PinTypeName(settings.pinType));
    run.plot.Write(run.summary.Svg(title, format.sampleRate, length));
  }
  // All of this input's outputs, or none.
  for (const auto& [file, pattern] : outputs) {
    if (!file->Commit(error)) {
      for (const auto& [other, unused] : outputs) other->Discard();
      return false;
    }
    if (!pattern->empty() && !file->IsStdout()) {
      const char* what = file == &run.output     ? "output"
                         : file == &run.vad      ? "vad"
                         : file == &run.labels   ? "labels"
                         : file == &run.segments ? "segments"
                                                 : "plot";
      report(std::string("  ") + what + ": " + file->Path() + "\n");
    }
  }
  const Shaping& shaping = fileOptions.host.shaping;
  if (shaping.minSpeech == 0 && shaping.minSilence == 0 && shaping.pad == 0) {
    report(
        "  (the module's raw decisions; --preset noisy or clean shapes them into speech "
        "segments, and sweep --reference finds a setting for your material)\n");
  }
  return true;
}

// Usage checks CLI11 cannot make, all made before any audio is read: the
// naming patterns, standard streams, and outputs that would destroy a file
// (an input, another output) or cannot be written. Every problem is one line.
std::vector<std::string> CheckOutputs(const RunOptions& options) {
  const std::pair<const char*, const std::string*> outputs[] = {{"--output", &options.output},
                                                                {"--vad", &options.vad},
                                                                {"--labels", &options.labels},
                                                                {"--segments", &options.segments},
                                                                {"--plot", &options.plot}};
  std::vector<std::string> problems;
  const bool several = options.inputs.size() > 1;
  int toStdout = 0, fromStdin = 0;
  for (const std::string& input : options.inputs) fromStdin += input == "-";
  if (fromStdin > 1) problems.push_back("standard input (-) given twice");
  for (const auto& [flag, pattern] : outputs) {
    if (*pattern == "-") ++toStdout;
    if (several && !pattern->empty() && *pattern != "-" &&
        pattern->find("{name}") == std::string::npos) {
      problems.push_back(std::string(flag) + " " + *pattern +
                         ": several inputs need {name} in the output path");
    }
  }
  if (toStdout > 1 || (toStdout == 1 && several))
    problems.push_back("only one output of one input can go to standard output (-)");
  if (!problems.empty()) return problems;

  // Every file this run reads or writes, by what it is, not how it is named.
  std::map<std::string, std::string> files;
  for (const std::string& input : options.inputs) {
    if (input != "-") files.emplace(FileKey(input), "the input " + input);
  }
  for (const std::string& input : options.inputs) {
    for (const auto& [flag, pattern] : outputs) {
      if (pattern->empty() || *pattern == "-") continue;
      const std::string path = OutputPath(*pattern, input);
      const std::string named = std::string(flag) + " " + path;
      std::error_code ignored;
      std::string reason;
      if (std::filesystem::is_directory(NativePath(path), ignored)) {
        problems.push_back(named + ": is a directory");
      } else if (!CanCreateBeside(path, &reason)) {
        problems.push_back(named + ": " + reason);
      } else if (const auto [at, added] = files.emplace(FileKey(path), named); !added) {
        problems.push_back(named + ": the same file as " + at->second);
      }
    }
  }
  return problems;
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
  threshold->check(FiniteNumber(0, HUGE_VAL));
  command->add_option("--output", options->output,
                      "Write the \"Output\" pin (input delayed by 512 samples)");
  command->add_option("--vad", options->vad, "Write the \"VAD\" pin as a 0/1 track");
  command->add_option("--labels", options->labels,
                      "Write speech segments as an Audacity label track");
  command->add_option(
      "--segments", options->segments,
      "Write start, end and duration of each segment: CSV, or JSON for a .json name");
  command->add_option("--plot", options->plot, "Write an SVG plot: waveform, speech, frame levels");
  command->add_option("--reference", options->reference,
                      "Score the segments against reference labels (see vadhost score)");
  command->add_option("--preset", options->presetName,
                      "Ratio and shaping for a kind of material: a name (below) or a file "
                      "written by sweep --write-preset");
  AddHostOptions(command, &options->host);
  command->footer(std::string(RunFooter) + BuiltinPresetHelp());
  command->callback([options, threshold, command] {
    options->thresholdGiven = threshold->count() > 0;
    const char* shapingFlags[] = {"--min-speech", "--min-silence", "--pad"};
    for (int i = 0; i < 3; ++i)
      options->shapingGiven[i] = command->get_option(shapingFlags[i])->count() > 0;
    std::string error;
    std::vector<std::string> problems = options->host.Problems();
    for (std::string& problem : CheckOutputs(*options)) problems.push_back(problem);
    if (options->inputs.size() > 1 && !options->reference.empty() &&
        options->reference.find("{name}") == std::string::npos)
      problems.push_back("--reference " + options->reference +
                         ": several inputs need {name} in the path");
    if (!options->presetName.empty() && !LoadPreset(options->presetName, &options->preset, &error))
      problems.push_back(error);
    for (const std::string& problem : problems)
      std::fprintf(stderr, "vadhost run: %s\n", problem.c_str());
    if (!problems.empty()) Exit(ExitUsage);
    const std::unique_ptr<Module> module = OpenModule(options->host, &error);
    if (!module) {
      std::fprintf(stderr, "vadhost: %s\n", error.c_str());
      Exit(ExitBadInput);
    }
    const size_t count = options->inputs.size();
    std::vector<std::string> reports(count), errors(count);
    std::vector<ScoreRow> scores(count);
    std::vector<JobProgress> progress(count);
    // The report moves to stderr when an output takes stdout.
    bool outputToStdout = false;
    for (const std::string* path :
         {&options->output, &options->vad, &options->labels, &options->segments, &options->plot})
      outputToStdout |= *path == "-";
    FILE* text = outputToStdout ? stderr : stdout;
    // One input reports as it goes; several keep their reports apart and
    // print them in order at the end.
    const bool live = count == 1;
    RunJobs(count, options->host.jobs, !options->host.quiet && !live, &progress, [&](size_t i) {
      const auto report = [&, i](const std::string& part) {
        if (options->host.quiet) return;
        if (live) {
          std::fputs(part.c_str(), text);
          std::fflush(text);
        } else {
          reports[i] += part;
        }
      };
      if (!RunFile(*options, *module, options->inputs[i], &progress[i], report, &scores[i],
                   &errors[i])) {
        reports[i].clear();
      }
    });
    bool failed = false;
    ScoreCounts pooled;
    std::vector<ScoreRow> scored;
    for (size_t i = 0; i < count; ++i) {
      if (!errors[i].empty()) {
        std::fprintf(stderr, "%s\n", errors[i].c_str());
        failed = true;
      } else {
        std::fputs(reports[i].c_str(), text);
        pooled += scores[i].counts;
        scored.push_back(scores[i]);
      }
    }
    if (scored.size() > 1 && !options->reference.empty() && !options->host.quiet)
      std::fputs(ScoreTable(scored, pooled).c_str(), text);
    if (failed) Exit(ExitBadInput);
  });
}

}  // namespace vadhost
