/*
 * Turns the parsed options into what a host run needs, and moves audio and decisions between files
 * and pins. The stream settings follow from the options and the input's encoding, which also
 * decides whether an explicit pin type earns a warning. On the way in, interleaved samples become
 * one mono channel, read in pieces bounded both by bytes and by frames. On the way out, a block's
 * decisions are cut to those that belong to the input and passed on as runs.
 */
#include "tools/vadhost/core/host_options.h"

#include <algorithm>
#include <cstdio>

#include "tools/vadhost/core/block_forms.h"
#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/sample_scale.h"

namespace vadhost {

HostSettings HostOptions::Settings(WavEncoding encoding) const {
  HostSettings settings;
  // A format that does not parse, the empty default included, falls back to the type that holds
  // the encoding exactly.
  if (!ParsePinType(format, &settings.pinType)) settings.pinType = LosslessPinType(encoding);
  settings.blockLength = block;
  settings.unscaled = unscaled;
  return settings;
}

std::string HostOptions::FormatWarning(WavEncoding encoding, const std::string& name,
                                       bool output) const {
  PinType type;
  if (!ParsePinType(format, &type) || PinHoldsExactly(type, encoding)) return "";
  return name + ": warning: " + PinTypeName(type) + " pins do not hold " + EncodingName(encoding) +
         " samples exactly" + (output ? "; --output is not the input" : "") + " (--format " +
         PinTypeName(LosslessPinType(encoding)) + (output ? " is)" : " does)");
}

std::vector<std::string> HostOptions::Problems() const {
  std::vector<std::string> problems;
  if (unscaled && format != "float" && format != "double")
    problems.push_back("--unscaled needs --format float or double (it changes only those pins)");
  return problems;
}

std::unique_ptr<Module> OpenModule(const HostOptions& options, std::string* error) {
  return Module::Open(options.module.empty() ? Module::DefaultPath() : options.module, error);
}

bool CheckChannel(const WavFormat& format, int channel, const std::string& name,
                  std::string* error) {
  if (channel <= format.channels) return true;
  *error = name + ": channel " + std::to_string(channel) + " asked for, the file has " +
           std::to_string(format.channels);
  return false;
}

void Downmix(const WavFormat& format, int channel, const std::vector<double>& interleaved,
             std::vector<double>* mono) {
  const int channels = format.channels;
  // Needs at least one channel. The integer division drops an incomplete last frame.
  const size_t frames = interleaved.size() / channels;
  mono->resize(frames);
  for (size_t n = 0; n < frames; ++n) {
    const double* frame = &interleaved[n * channels];
    double value;
    if (channel > 0) {
      value = frame[channel - 1];
    } else if (channels == 1) {
      value = frame[0];
    } else {
      double sum = 0;
      for (int c = 0; c < channels; ++c) sum += frame[c];
      value = sum / channels;
    }
    (*mono)[n] = FileToInteger(value, format.encoding);
  }
}

size_t PieceFrames(const WavFormat& format) {
  const auto frameBytes = static_cast<size_t>(std::max(format.FrameBytes(), 1));
  // A 4-byte frame gives 196608 / 4 = 49152, cut to 32768; a 24-byte frame gives 8192. The lower
  // bound of 1 still lets a frame larger than PieceBytes through.
  return std::clamp<size_t>(PieceBytes / frameBytes, 1, MaxPieceFrames);
}

bool ReadMono(WavReader* reader, int channel, size_t maxFrames, std::vector<double>* mono,
              std::string* error) {
  const uint8_t* bytes;
  size_t frames;
  if (!reader->ReadBytes(maxFrames, &bytes, &frames, error)) return false;
  mono->resize(frames);
  DecodeMono(reader->Format(), channel, bytes, frames, mono->data());
  return true;
}

void ShapeBlock(const PinBlock& block, SegmentShaper* shaper, std::vector<Segment>* closed) {
  // The decision for input sample m leaves on "VAD" at m + 512, with m on
  // "Output": the block's samples [begin, end) carry input decisions.
  if (block.rehearsal) return;
  const int64_t count = static_cast<int64_t>(block.count);
  // The index in this block of the decision for input sample 0. With a 512-sample frame, position
  // 384 and count 256 it is 128, so the first 128 entries are skipped. Past the first frame it is
  // negative and `begin` clamps to 0.
  const int64_t lead = FrameSamples - block.position;
  const size_t begin = static_cast<size_t>(std::clamp<int64_t>(lead, 0, count));
  const size_t end = static_cast<size_t>(std::clamp<int64_t>(lead + block.inputLength, 0, count));
  for (size_t i = begin; i < end;) {
    const bool speech = block.vad[i] != 0;
    // Sample i has already set the run's value, so the search starts after it. A run that crosses
    // a block edge reaches the shaper in two parts.
    const size_t next = RunEnd(block.vad, i + 1, end, speech);
    shaper->Add(speech, static_cast<int64_t>(next - i), closed);
    i = next;
  }
}

}  // namespace vadhost
