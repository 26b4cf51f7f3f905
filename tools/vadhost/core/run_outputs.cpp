#include "tools/vadhost/core/run_outputs.h"

#include <algorithm>
#include <cmath>

#include "tools/vadhost/core/host_options.h"
#include "tools/vadhost/core/presets.h"

namespace vadhost {
namespace {

WavEncoding VadPinEncoding(PinType type) {
  switch (type) {
    case PinType::Int16: return WavEncoding::Pcm16;
    case PinType::Int32: return WavEncoding::Pcm32;
    case PinType::Float: return WavEncoding::Float32;
    case PinType::Double: return WavEncoding::Float64;
  }
  return WavEncoding::Pcm16;
}

// `sum` and the squares of `count` values added in order, as the detector
// adds them, so the plot's noise level is the module's bit for bit.
double SquaresInOrder(double sum, const double* values, size_t count) {
  for (size_t i = 0; i < count; ++i) sum += values[i] * values[i];
  return sum;
}

// The same in four lanes, a third of the time: for the noise watch alone,
// which counts where the level sat and does not see the last bits.
double SquaresInLanes(double sum, const double* values, size_t count) {
  double lanes[4] = {sum, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    for (int k = 0; k < 4; ++k) lanes[k] += values[i + k] * values[i + k];
  for (; i < count; ++i) lanes[0] += values[i] * values[i];
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The largest value of the "VAD" track's encodings: 1.0 for floats.
double VadFullScale(WavEncoding encoding) {
  return encoding == WavEncoding::Pcm16 ? 32767 : encoding == WavEncoding::Pcm32 ? 2147483647 : 1;
}

}  // namespace

RunOutputs::RunOutputs(const RunOptions& options, Report report)
    : options_(options), report_(std::move(report)), speechEvents_(0, 1), shaper_(Shaping{}, 1) {}

bool RunOutputs::Create(const std::string& input, std::string* error) {
  const std::pair<OutputFile*, const std::string*> outputs[] = {
      {&output_, &options_.output}, {&vad_, &options_.vad},
      {&labels_, &options_.labels}, {&segments_, &options_.segments},
      {&plot_, &options_.plot},     {&sidechain_, &options_.sidechain},
      {&events_, &options_.events}, {&speechAudio_, &options_.speechAudio}};
  input_ = input;
  // {dir} and {path} lead into a tree like the inputs': its folders are made
  // as each input starts.
  for (const auto& [file, pattern] : outputs) {
    if (pattern->empty()) continue;
    const std::string path = NamedPath(*pattern, input);
    if (UsesInputFolder(*pattern) && !MakeFolders(path, error)) return false;
    if (!file->Create(path, error)) return false;
  }
  return !UsesInputFolder(options_.split) || MakeFolders(NamedPath(options_.split, input), error);
}

void RunOutputs::Begin(const std::string& name, const WavFormat& format,
                       const HostSettings& settings, const Shaping& shaping,
                       int64_t expectedFrames) {
  name_ = name;
  rate_ = format.sampleRate;
  shaper_ = SegmentShaper(shaping, format.sampleRate);
  shaping_ = shaping;
  speechEvents_ = SpeechEvents(shaping.minSilence, format.sampleRate);
  outputEncoding_ = format.encoding;
  fullScale_ = PinFullScale(settings.pinType, settings.unscaled);
  blockLength_ = settings.blockLength;
  sixteenBit_ = settings.pinType == PinType::Int16;
  json_ = !IsStdoutName(options_.segments) && HasExtension(options_.segments, ".json");
  if (Wanted(output_))
    outputWav_.Begin(&output_, {format.encoding, format.extensible, format.sampleRate, 1},
                     expectedFrames);
  if (Wanted(vad_)) {
    const WavEncoding encoding = VadPinEncoding(settings.pinType);
    vadScale_ = options_.vadFullScale ? VadFullScale(encoding) : 1;
    vadWav_.Begin(&vad_, {encoding, false, format.sampleRate, 1}, expectedFrames);
  }
  // What the detector heard, at full scale 1.0: the detector's starting
  // noise level sits near -30 dBFS.
  if (Wanted(sidechain_))
    sidechainWav_.Begin(&sidechain_, {WavEncoding::Float32, false, format.sampleRate, 1},
                        expectedFrames >= 0 ? expectedFrames - FrameSamples : -1);
  if (Wanted(speechAudio_) || !options_.split.empty()) {
    std::vector<std::string> inputs;
    if (input_ != "-") inputs.push_back(FileKey(input_));
    speech_.Begin(format, Wanted(speechAudio_) ? &speechAudio_ : nullptr,
                  static_cast<int64_t>(std::llround(options_.gap * format.sampleRate)),
                  options_.split.empty() ? "" : NamedPath(options_.split, input_), inputs);
  }
  // The JSON list begins once the detection is started and its setting known.
  if (Wanted(segments_) && !json_) {
    segments_.Write(CsvHeader);
    if (segments_.Streams()) segments_.Flush();
  }
}

void RunOutputs::Started(double ratio, const SidechainSettings* detection) {
  ratio_ = ratio;
  summary.SetRatio(ratio);
  if (!Wanted(segments_) || !json_) return;
  SegmentSetting setting;
  setting.preset = options_.presetName.empty() ? DefaultPreset : options_.presetName;
  setting.ratio = ratio;
  setting.shaping = shaping_;
  setting.channel = options_.host.channel;
  setting.sidechain = detection != nullptr;
  if (detection) {
    setting.lowHz = detection->lowHz;
    setting.highHz = detection->highHz;
    setting.startLevel = detection->placement.startDb;
    setting.whitening = detection->whitening;
    setting.average = detection->average;
    setting.live = detection->live;
  }
  setting.block = blockLength_;
  segments_.Write(JsonBegin(name_, rate_, setting));
}

void RunOutputs::Segments() {
  for (const Segment& s : closed_) {
    if (Wanted(labels_)) labels_.Write(LabelLine(s, rate_));
    if (Wanted(segments_))
      segments_.Write(json_ ? JsonSegment(s, rate_, count) : CsvLine(s, rate_));
    if (Wanted(plot_)) summary.AddSegment(s);
    report_(TableLine(s, rate_));
    if (!options_.reference.empty()) kept.push_back(s);
    ++count;
    speech += s.end - s.start;
  }
  if (speech_.Active()) speech_.Decided(shaper_, closed_);
  if (!closed_.empty()) {
    // Live output: each segment reaches the reader as soon as it is closed.
    if (labels_.Streams()) labels_.Flush();
    if (segments_.Streams()) segments_.Flush();
  }
  closed_.clear();
}

void RunOutputs::Pins(const PinBlock& block) {
  if (Wanted(output_)) {
    values_.resize(block.count);
    for (size_t i = 0; i < block.count; ++i)
      values_[i] = IntegerToFile(block.output[i], outputEncoding_);
    outputWav_.Add(values_.data(), block.count);
  }
  if (!Wanted(vad_)) return;
  if (vadScale_ == 1) return vadWav_.Add(block.vad, block.count);
  // Shown in an editor: 1 as the loudest value the file holds.
  values_.resize(block.count);
  for (size_t i = 0; i < block.count; ++i) values_[i] = block.vad[i] * vadScale_;
  vadWav_.Add(values_.data(), block.count);
}

void RunOutputs::FrameLevels(const PinBlock& block, bool raw) {
  // The side-chain's pins are double at the 32-bit integer scale.
  const double scale = raw ? fullScale_ : 2147483648.0;
  const double unit = FrameSamples * scale * scale;
  // Each start of the effect seeds the noise level afresh; the stream after
  // a rehearsal goes on from where the rehearsal left it.
  if (block.position == 0 && !rehearsed_) {
    noise_.Init(raw ? blockLength_ : FrameSamples, raw && sixteenBit_);
    watch.Start(noise_.Level());
    frameEnergy_ = 0;
  }
  rehearsed_ = block.rehearsal;
  // Levels of the frames that hold input (the last one padded with zeros),
  // a frame's part of the block at a time; a frame that starts past the
  // input ends the loop, as every later one does too.
  const bool plot = Wanted(plot_);
  for (size_t i = 0; i < block.count;) {
    const int64_t at = block.position + static_cast<int64_t>(i);
    const size_t phase = static_cast<size_t>(at % FrameSamples);
    if (at - static_cast<int64_t>(phase) >= block.inputLength) break;
    const size_t end = std::min(block.count, i + (FrameSamples - phase));
    const bool whole = end - i == FrameSamples - phase;
    frameEnergy_ = plot ? SquaresInOrder(frameEnergy_, block.input + i, end - i)
                        : SquaresInLanes(frameEnergy_, block.input + i, end - i);
    i = end;
    if (whole) {
      const double level = noise_.Frame(frameEnergy_, ratio_);
      if (!block.rehearsal) {
        watch.Frame(frameEnergy_, level);
        if (plot) summary.AddFrameLevel(frameEnergy_ / unit, level / unit);
      }
      frameEnergy_ = 0;
    }
  }
}

void RunOutputs::Decisions(const PinBlock& block, bool raw) {
  if (Wanted(plot_) || !options_.host.quiet) FrameLevels(block, raw);
  // The noise level alone hears a rehearsal: none of it is input.
  if (block.rehearsal) return;
  // The decision of input frame m leaves "VAD" with stream sample m + 512.
  const int64_t first = std::max<int64_t>(block.position - FrameSamples, 0);
  for (int64_t m = (first + FrameSamples - 1) / FrameSamples * FrameSamples; m < block.inputLength;
       m += FrameSamples) {
    const int64_t i = m + FrameSamples - block.position;
    if (i >= static_cast<int64_t>(block.count)) break;
    if (Wanted(plot_)) summary.AddFrameDecision(block.vad[i] != 0);
    watch.Decision(block.vad[i] != 0);
    if (raw) Event(decisionFrames_, block.vad[i] != 0);
    ++decisionFrames_;
  }
  if (Wanted(sidechain_)) {
    // The samples fed, without the frame of zeros that ends each start.
    const int64_t fed = std::min<int64_t>(static_cast<int64_t>(block.count),
                                          std::max<int64_t>(0, block.inputLength - block.position));
    // The side-chain's pins are double at the 32-bit integer scale; raw, the
    // detector hears the input on the pins' own scale.
    const double scale = raw ? fullScale_ : 2147483648.0;
    values_.resize(static_cast<size_t>(fed));
    for (int64_t i = 0; i < fed; ++i) values_[i] = block.input[i] / scale;
    sidechainWav_.Add(values_.data(), values_.size());
  }
  ShapeBlock(block, &shaper_, &closed_);
  Segments();
}

void RunOutputs::Event(int64_t frame, bool speech) {
  if (!Wanted(events_)) return;
  std::string lines;
  speechEvents_.Frame(frame * FrameSamples, (frame + 1) * FrameSamples, speech, &lines);
  if (lines.empty()) return;
  events_.Write(lines);
  if (events_.Streams()) events_.Flush();
}

void RunOutputs::EndSegments() {
  shaper_.Finish(&closed_);
  Segments();
  if (Wanted(events_)) {
    std::string lines;
    speechEvents_.Finish(&lines);
    events_.Write(lines);
  }
}

void RunOutputs::Finish(int64_t length, const std::string& plotTitle) {
  if (Wanted(output_)) outputWav_.End();
  if (Wanted(vad_)) vadWav_.End();
  if (Wanted(sidechain_)) sidechainWav_.End();
  if (json_) segments_.Write(JsonEnd(count, speech, length, rate_));
  if (Wanted(plot_)) plot_.Write(summary.Svg(plotTitle, rate_, length));
  speech_.End();
}

bool RunOutputs::Commit(std::string* error) {
  const std::pair<OutputFile*, const char*> outputs[] = {{&output_, "output"},
                                                         {&vad_, "vad"},
                                                         {&labels_, "labels"},
                                                         {&segments_, "segments"},
                                                         {&plot_, "plot"},
                                                         {&events_, "events"},
                                                         {&sidechain_, "side-chain"},
                                                         {&speechAudio_, "speech audio"}};
  // The segment files first: when one fails, the others are still temporaries.
  std::string files;
  if (!speech_.Commit(&files, error)) return false;
  for (const auto& [file, what] : outputs) {
    if (!file->Commit(error)) {
      for (const auto& [other, unused] : outputs) other->Discard();
      return false;
    }
    if (Wanted(*file) && !file->IsStdout())
      report_(std::string("  ") + what + ": " + file->Path() + "\n");
  }
  report_(files);
  return true;
}

}  // namespace vadhost
