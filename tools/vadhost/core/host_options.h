// What run and sweep share: the host options, the module, the channel choice
// and the decisions as runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/module.h"
#include "tools/vadhost/core/effect_run.h"
#include "tools/vadhost/core/segments.h"
#include "tools/vadhost/core/wav.h"

namespace vadhost {

struct HostOptions {
  std::string module;  // empty: the module beside vadhost
  std::string format;  // empty: chosen from the input's encoding (LosslessPinType)
  int32_t block = 512;
  int channel = 0;  // 0: the mean of all channels; K: channel K alone
  bool unscaled = false;
  Shaping shaping;
  int jobs = 1;
  bool quiet = false;

  // The settings for one stream of an input in `encoding` (the ratio is set
  // by the caller).
  HostSettings Settings(WavEncoding encoding) const;
  // "" or the one warning line for an explicit --format that cannot hold
  // the samples of `encoding` exactly; `output` when --output was asked for.
  std::string FormatWarning(WavEncoding encoding, const std::string& name, bool output) const;
  // The usage errors CLI11 cannot see (one line each).
  std::vector<std::string> Problems() const;
};

// The module named by --module, or the one beside vadhost.
std::unique_ptr<Module> OpenModule(const HostOptions& options, std::string* error);

// False with a one-line error when the input lacks channel `channel`.
bool CheckChannel(const WavFormat& format, int channel, const std::string& name,
                  std::string* error);
// The channel to analyse, at the 32-bit integer scale: channel K (1 = first)
// or the mean of all channels, from interleaved samples in the file's values.
void Downmix(const WavFormat& format, int channel, const std::vector<double>& interleaved,
             std::vector<double>* mono);

// The next piece of the input, at most `maxFrames` sample frames, as
// Downmix makes it of WavReader::Read (by DecodeMono, without the
// interleaved copy); empty at the end.
bool ReadMono(WavReader* reader, int channel, size_t maxFrames, std::vector<double>* mono,
              std::string* error);

// Feeds the decisions `block` carries for the input (the "VAD" pin one
// frame late) to `shaper`, run by run; appends the segments it closes.
void ShapeBlock(const PinBlock& block, SegmentShaper* shaper, std::vector<Segment>* closed);

// The sample frames taken from an input at a time: what PieceBytes of the
// file hold, so that the buffer does not grow with the channels, and at
// most MaxPieceFrames, for the decoded channel's sake.
constexpr size_t PieceBytes = 192 * 1024, MaxPieceFrames = 32768;
size_t PieceFrames(const WavFormat& format);

}  // namespace vadhost
