#include "tools/vadhost/core/run_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "tools/vadhost/core/block_forms.h"
#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/interrupt.h"
#include "tools/vadhost/core/labels.h"
#include "tools/vadhost/core/progress.h"
#include "tools/vadhost/core/run_outputs.h"
#include "tools/vadhost/core/sidechain.h"

namespace vadhost {
namespace {

// The ratio, the shaping and the detection for one input: the preset's at
// its rate, where the command line left them. A preset's ratio is the
// detecting effect's; the pins' effect keeps the module's own unless
// --threshold is given.
struct InputSetting {
  bool thresholdGiven = false;
  double threshold = 4.0;
  Shaping shaping;
  SidechainSettings detection;
};

InputSetting Setting(const RunOptions& options, const Preset& preset, uint32_t rate) {
  InputSetting setting{options.thresholdGiven, options.threshold, options.host.shaping,
                       options.detection};
  const PresetSetting values = preset.At(rate);
  if (!setting.thresholdGiven && values.threshold) {
    setting.threshold = *values.threshold;
    setting.thresholdGiven = true;
  }
  if (!options.shapingGiven[0]) setting.shaping.minSpeech = values.shaping.minSpeech;
  if (!options.shapingGiven[1]) setting.shaping.minSilence = values.shaping.minSilence;
  if (!options.shapingGiven[2]) setting.shaping.pad = values.shaping.pad;
  setting.detection.enabled = values.sidechain;
  if (!options.startLevelGiven) setting.detection.placement.startDb = values.startLevel;
  if (!options.whitenGiven) setting.detection.whitening = values.whiten;
  if (!options.averageGiven) setting.detection.average = values.average;
  if (!options.bandGiven) {
    setting.detection.lowHz = values.lowHz;
    setting.detection.highHz = values.highHz;
  }
  return setting;
}

// "<name>: 16000 Hz, 1 channel pcm16, 3.000 s; raw decisions, ratio 4, int16 pins, block 512"
// or "...; side-chain 200-4000 Hz, start 18 dB, two-pass placement, ratio 1.5; pins: ratio 4,
// int16 pins, block 512" (the pins only when their effect runs)
std::string HeaderLine(const std::string& name, const WavFormat& format, int64_t knownFrames,
                       const Sidechain* sidechain, const EffectStream* pins,
                       const HostSettings& settings) {
  // The duration when the input's length is known before it is read.
  char duration[32] = "";
  if (knownFrames >= 0) {
    std::snprintf(duration, sizeof duration, ", %.3f s",
                  static_cast<double>(knownFrames) / format.sampleRate);
  }
  char header[256];
  std::snprintf(header, sizeof header, ": %u Hz, %u channel%s %s%s; ", format.sampleRate,
                format.channels, format.channels == 1 ? "" : "s", EncodingName(format.encoding),
                duration);
  char pinText[128];
  std::snprintf(pinText, sizeof pinText, "%s pins%s, block %d", PinTypeName(settings.pinType),
                settings.unscaled ? " --unscaled" : "", settings.blockLength);
  char detection[192] = "";
  if (sidechain) {
    std::snprintf(detection, sizeof detection, "%s, ratio %g", sidechain->Describe().c_str(),
                  sidechain->Threshold());
  }
  std::string line = name + header + detection;
  if (pins) {
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "%sratio %g, ", sidechain ? "; pins: " : "raw decisions, ",
                  pins->Threshold());
    line += ratio + std::string(pinText);
  }
  return line + "\n";
}

// The effect whose decisions become the segments, from its first pass (for
// two-pass placement) to its end; null without the side-chain. `measured`:
// the sample frames the first pass read, or -1 without one.
std::unique_ptr<Sidechain> Detection(const RunOptions& options, const InputSetting& setting,
                                     const Module& module, const HostSettings& settings,
                                     const std::string& input, uint32_t rate, RunOutputs* outputs,
                                     JobProgress* progress, int64_t* measured, std::string* error) {
  *measured = -1;
  if (!setting.detection.enabled) return nullptr;
  SidechainSettings detection = setting.detection;
  // Only a file can be read a second time; a pipe is placed as it comes.
  InputFile first;
  if (!detection.live && (input == "-" || !first.Open(input, error) || first.Remaining() < 0)) {
    detection.live = true;
    error->clear();
  }
  auto sidechain = std::make_unique<Sidechain>(
      module, settings, detection, rate,
      [outputs](const PinBlock& block) { outputs->Decisions(block, false); });
  sidechain->GatherStretches();
  if (!options.events.empty())
    sidechain->OnDecision([outputs](int64_t frame, bool speech) { outputs->Event(frame, speech); });
  if (!detection.live) {
    WavReader reader;
    if (!reader.Open(&first, InputName(input), error)) return nullptr;
    const WavFormat& format = reader.Format();
    *measured = 0;
    while (true) {
      const uint8_t* bytes;
      size_t frames;
      if (!reader.ReadBytes(PieceFrames(format), &bytes, &frames, error)) return nullptr;
      if (frames == 0) break;
      DecodeMono(format, options.host.channel, bytes, frames, sidechain->Room(frames));
      sidechain->MeasureRoom(frames, !IsFloat(format.encoding));
      *measured += static_cast<int64_t>(frames);
      progress->done += frames;
    }
  }
  if (!sidechain->Start(error)) return nullptr;
  return sidechain;
}

// Reads the input to its end, or its first `limit` sample frames (-1: no
// limit), through `stream` (the pins' effect, if any) and `sidechain` (if
// any); the input's length in `length`.
bool Stream(const RunOptions& options, WavReader* reader, int64_t limit, EffectStream* stream,
            Sidechain* sidechain, RunOutputs* outputs, JobProgress* progress, int64_t* length,
            std::string* error) {
  std::vector<double> mono;
  const WavFormat& format = reader->Format();
  const size_t piece = PieceFrames(format);
  while (limit < 0 || *length < limit) {
    const size_t want =
        limit < 0 ? piece : static_cast<size_t>(std::min<int64_t>(piece, limit - *length));
    const uint8_t* bytes;
    size_t frames;
    if (!reader->ReadBytes(want, &bytes, &frames, error)) return false;
    if (frames == 0) break;
    if (outputs->WantsFrames())
      outputs->Frames(bytes, frames * static_cast<size_t>(format.FrameBytes()));
    // The side-chain's own buffer takes the decoded samples, which the pins'
    // effect reads from there before the side-chain takes them.
    double* samples;
    if (sidechain) {
      samples = sidechain->Room(frames);
    } else {
      mono.resize(frames);
      samples = mono.data();
    }
    DecodeMono(format, options.host.channel, bytes, frames, samples);
    if (!options.plot.empty()) outputs->summary.AddSamples(samples, frames);
    if (stream && !stream->Feed(samples, frames, error)) return false;
    if (sidechain && !sidechain->FeedRoom(frames, !IsFloat(format.encoding), error)) return false;
    *length += static_cast<int64_t>(frames);
    progress->done += frames;
  }
  if (stream && !stream->Finish(error)) return false;
  if (sidechain && !sidechain->Finish(error)) return false;
  progress->done += FrameSamples;
  return true;
}

}  // namespace

bool RunInput(const RunOptions& options, const Preset& preset, const Module& module,
              const std::string& input, JobProgress* progress,
              const std::function<void(const std::string&)>& report, ScoreRow* score,
              std::string* error, bool* usage) {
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
  const InputSetting setting = Setting(options, preset, format.sampleRate);
  // The band's edges are checked against the rate only here, where it is
  // known; the default edge is left out of the filter where it is too high.
  if (setting.detection.enabled && options.bandGiven &&
      options.detection.highHz > format.sampleRate / 2.0) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: --band %g,%g: the high edge %g Hz is above half the sample rate "
                  "(%u Hz), which the band cannot reach",
                  name.c_str(), options.detection.lowHz, options.detection.highHz,
                  options.detection.highHz, format.sampleRate);
    *error = text;
    *usage = true;
    return false;
  }
  // Two-pass placement reads the input twice.
  const bool twice = setting.detection.enabled && !setting.detection.live && input != "-";
  if (knownFrames >= 0)
    progress->total = static_cast<uint64_t>(knownFrames) * (twice ? 2 : 1) + FrameSamples;
  progress->rate = format.sampleRate;
  progress->passes = twice ? 2 : 1;

  HostSettings settings = options.host.Settings(format.encoding);
  if (const std::string warning =
          options.host.FormatWarning(format.encoding, name, !options.output.empty());
      !warning.empty() && !options.host.quiet)
    Say(stderr, warning + "\n");
  settings.setThreshold = setting.thresholdGiven;
  settings.threshold = setting.threshold;
  // The pins' effect keeps the module's ratio unless the command line set one.
  HostSettings pinSettings = settings;
  if (setting.detection.enabled) {
    pinSettings.setThreshold = options.thresholdGiven;
    pinSettings.threshold = options.threshold;
  }
  pinSettings.keepOutputPin = !options.output.empty();
  // The reference is read before any audio, so a malformed one costs nothing.
  std::vector<Segment> reference;
  std::vector<std::string> warnings;
  const double knownSeconds =
      knownFrames >= 0 ? static_cast<double>(knownFrames) / format.sampleRate : -1;
  if (!options.reference.empty() &&
      !ReadReference(NamedPath(options.reference, input), format.sampleRate, knownSeconds,
                     &reference, &warnings, error))
    return false;
  outputs.Begin(name, format, pinSettings, setting.shaping,
                knownFrames >= 0 ? knownFrames + FrameSamples : -1);

  int64_t measured;
  const std::unique_ptr<Sidechain> sidechain =
      Detection(options, setting, module, settings, input, format.sampleRate, &outputs, progress,
                &measured, error);
  if (!sidechain && !error->empty()) return false;
  // An interrupt in the first pass: the outputs cover what it measured, so
  // that much is read whatever the interrupt says.
  int64_t limit = -1;
  if (measured >= 0 && Interrupted()) {
    source.ReadThroughInterrupt();
    limit = measured;
  }
  // The effect fed the input unchanged: the pins, and without the
  // side-chain the decisions too. Not run when nothing needs it.
  std::unique_ptr<EffectStream> stream;
  if (!sidechain || !options.output.empty() || !options.vad.empty()) {
    const bool decides = !sidechain;
    stream = std::make_unique<EffectStream>(module, pinSettings,
                                            [&outputs, decides](const PinBlock& block) {
                                              outputs.Pins(block);
                                              if (decides) outputs.Decisions(block, true);
                                            });
    if (!stream->Start(error)) return false;
  }
  report(HeaderLine(name, format, knownFrames, sidechain.get(), stream.get(), pinSettings) +
         TableHeader);
  if (sidechain) {
    outputs.Started(sidechain->Threshold(), &sidechain->Settings());
  } else {
    outputs.Started(stream->Threshold(), nullptr);
  }
  int64_t length = 0;
  if (!Stream(options, &reader, limit, stream.get(), sidechain.get(), &outputs, progress, &length,
              error))
    return false;
  if (!reader.Warning().empty() && !options.host.quiet) Say(stderr, reader.Warning() + "\n");
  if (Interrupted()) {
    char line[96];
    std::snprintf(line, sizeof line, ": interrupted after %.3f s\n",
                  static_cast<double>(length) / format.sampleRate);
    report(name + line);
  }
  outputs.EndSegments();
  report(SegmentSummary(outputs.count, outputs.speech, format.sampleRate, name, length));
  if (sidechain) report("  " + sidechain->Summary() + "\n");
  if (!options.host.quiet) {
    const WatchedSetting watched{sidechain != nullptr,
                                 sidechain ? sidechain->Threshold() : stream->Threshold(),
                                 setting.detection.placement.startDb, settings.blockLength};
    if (const std::string warning = outputs.watch.Warning(name, watched); !warning.empty())
      Say(stderr, warning + "\n");
  }
  if (!options.reference.empty()) {
    if (!options.host.quiet)
      for (const std::string& warning : warnings) Say(stderr, "warning: " + warning + "\n");
    score->name = name;
    score->counts = Score(reference, outputs.kept, length, format.sampleRate);
    report(ScoreTable({*score}, score->counts));
  }
  char title[256];
  if (sidechain) {
    std::snprintf(title, sizeof title, "%s: side-chain, ratio %g", FileStem(input).c_str(),
                  sidechain->Threshold());
  } else {
    std::snprintf(title, sizeof title, "%s: ratio %g, %s pins", FileStem(input).c_str(),
                  stream->Threshold(), PinTypeName(settings.pinType));
  }
  outputs.Finish(length, title);
  if (!outputs.Commit(error)) return false;
  const Shaping& shaping = setting.shaping;
  if (shaping.minSpeech == 0 && shaping.minSilence == 0 && shaping.pad == 0) {
    report(sidechain ? "  (the side-chain's decisions, unshaped; --min-silence, --min-speech and "
                       "--pad shape them, and sweep --reference finds a setting for your "
                       "material)\n"
                     : "  (the module's raw decisions; --min-silence, --min-speech and --pad "
                       "shape them into speech segments, the default side-chain finds speech "
                       "at any level, and sweep --raw --reference finds a setting for your "
                       "material)\n");
  }
  return true;
}

}  // namespace vadhost
