#include "tools/vadhost/core/run_input.h"

#include <cstdio>

#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/labels.h"
#include "tools/vadhost/core/run_outputs.h"

namespace vadhost {
namespace {

// The ratio and the shaping for one input: the preset's at its rate, where
// the command line left them.
struct InputSetting {
  bool thresholdGiven = false;
  double threshold = 4.0;
  Shaping shaping;
};

InputSetting Setting(const RunOptions& options, const Preset* preset, uint32_t rate) {
  InputSetting setting{options.thresholdGiven, options.threshold, options.host.shaping};
  if (!preset) return setting;
  const PresetSetting values = preset->At(rate);
  if (!setting.thresholdGiven) {
    setting.threshold = values.threshold;
    setting.thresholdGiven = true;
  }
  if (!options.shapingGiven[0]) setting.shaping.minSpeech = values.shaping.minSpeech;
  if (!options.shapingGiven[1]) setting.shaping.minSilence = values.shaping.minSilence;
  if (!options.shapingGiven[2]) setting.shaping.pad = values.shaping.pad;
  return setting;
}

// "<name>: 16000 Hz, 1 channel pcm16, 3.000 s; ratio 4, int16 pins, block 512"
std::string HeaderLine(const std::string& name, const WavFormat& format, int64_t knownFrames,
                       double threshold, const HostSettings& settings) {
  // The duration when the input's length is known before it is read.
  char duration[32] = "";
  if (knownFrames >= 0) {
    std::snprintf(duration, sizeof duration, ", %.3f s",
                  static_cast<double>(knownFrames) / format.sampleRate);
  }
  char header[256];
  std::snprintf(header, sizeof header,
                ": %u Hz, %u channel%s %s%s; ratio %g, %s pins%s, block %d\n", format.sampleRate,
                format.channels, format.channels == 1 ? "" : "s", EncodingName(format.encoding),
                duration, threshold, PinTypeName(settings.pinType),
                settings.unscaled ? " --unscaled" : "", settings.blockLength);
  return name + header;
}

// Reads the input to its end through `stream`; the input's length in `length`.
bool Stream(const RunOptions& options, WavReader* reader, EffectStream* stream, RunOutputs* outputs,
            JobProgress* progress, int64_t* length, std::string* error) {
  const WavFormat format = reader->Format();
  std::vector<double> interleaved, mono;
  while (true) {
    if (!reader->Read(ReadFrames, &interleaved, error)) return false;
    if (interleaved.empty()) break;
    Downmix(format, options.host.channel, interleaved, &mono);
    if (!options.plot.empty()) outputs->summary.AddSamples(mono.data(), mono.size());
    if (!stream->Feed(mono.data(), mono.size(), error)) return false;
    *length += static_cast<int64_t>(mono.size());
    progress->done += mono.size();
  }
  if (!stream->Finish(error)) return false;
  progress->done += FrameSamples;
  return true;
}

}  // namespace

bool RunInput(const RunOptions& options, const Preset* preset, const Module& module,
              const std::string& input, JobProgress* progress,
              const std::function<void(const std::string&)>& report, ScoreRow* score,
              std::string* error) {
  const std::string name = InputName(input);
  RunOutputs outputs(options, report);
  if (!outputs.Create(input, error)) return false;
  InputFile source;
  if (!source.Open(input, error)) return false;
  WavReader reader;
  if (!reader.Open(&source, name, error)) return false;
  const WavFormat format = reader.Format();
  if (!CheckChannel(format, options.host.channel, name, error)) return false;
  const int64_t knownFrames = reader.KnownFrames();
  if (knownFrames >= 0) progress->total = static_cast<uint64_t>(knownFrames) + FrameSamples;

  const InputSetting setting = Setting(options, preset, format.sampleRate);
  HostSettings settings = options.host.Settings(format.encoding);
  if (const std::string warning = options.host.FormatWarning(format.encoding, name);
      !warning.empty() && !options.host.quiet)
    std::fprintf(stderr, "%s\n", warning.c_str());
  settings.setThreshold = setting.thresholdGiven;
  settings.threshold = setting.threshold;
  settings.keepOutputPin = !options.output.empty();
  // The reference is read before any audio, so a malformed one costs nothing.
  std::vector<Segment> reference;
  std::vector<std::string> warnings;
  const double knownSeconds =
      knownFrames >= 0 ? static_cast<double>(knownFrames) / format.sampleRate : -1;
  if (!options.reference.empty() &&
      !ReadReference(NamedPath(options.reference, input), format.sampleRate, knownSeconds,
                     &reference, &warnings, error))
    return false;
  outputs.Begin(name, format, settings, setting.shaping,
                knownFrames >= 0 ? knownFrames + FrameSamples : -1);

  EffectStream stream(module, settings,
                      [&outputs](const PinBlock& block) { outputs.Block(block); });
  if (!stream.Start(error)) return false;
  report(HeaderLine(name, format, knownFrames, stream.Threshold(), settings) + TableHeader);
  int64_t length = 0;
  if (!Stream(options, &reader, &stream, &outputs, progress, &length, error)) return false;
  outputs.EndSegments();
  report(SegmentSummary(outputs.count, outputs.speech, format.sampleRate, name, length));
  if (!options.reference.empty()) {
    if (!options.host.quiet)
      for (const std::string& warning : warnings)
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    score->name = name;
    score->counts = Score(reference, outputs.kept, length, format.sampleRate);
    report(ScoreTable({*score}, score->counts));
  }
  char title[256];
  std::snprintf(title, sizeof title, "%s: ratio %g, %s pins", FileStem(input).c_str(),
                stream.Threshold(), PinTypeName(settings.pinType));
  outputs.Finish(length, title);
  if (!outputs.Commit(error)) return false;
  const Shaping& shaping = setting.shaping;
  if (shaping.minSpeech == 0 && shaping.minSilence == 0 && shaping.pad == 0) {
    report(
        "  (the module's raw decisions; --preset noisy or clean shapes them into speech "
        "segments, and sweep --reference finds a setting for your material)\n");
  }
  return true;
}

}  // namespace vadhost
