// Everything one input of vadhost run writes, fed block by block from the
// effects: the two pins as WAV, the shaped segments as labels, CSV or JSON,
// the plot, the speech events, what the side-chain's detector heard, and the
// report's segment table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vadhost/core/effect_run.h"
#include "tools/vadhost/core/events.h"
#include "tools/vadhost/core/file_io.h"
#include "tools/vadhost/core/noise_trace.h"
#include "tools/vadhost/core/noise_watch.h"
#include "tools/vadhost/core/plot.h"
#include "tools/vadhost/core/run_job.h"
#include "tools/vadhost/core/segments.h"
#include "tools/vadhost/core/speech_audio.h"
#include "tools/vadhost/core/wav_output.h"

namespace vadhost {

struct RunOutputs {
  using Report = std::function<void(const std::string&)>;

  RunOutputs(const RunOptions& options, Report report);

  // Each output's temporary beside its target, before any audio is read;
  // until Commit, a failure anywhere removes them all and leaves the targets
  // as they were.
  bool Create(const std::string& input, std::string* error);
  // The headers, once the input's format and the pins are known;
  // `expectedFrames` is the stream's length (input and flush) or -1.
  void Begin(const std::string& name, const WavFormat& format, const HostSettings& settings,
             const Shaping& shaping, int64_t expectedFrames);
  // A block of the effect fed the input unchanged: the pins.
  void Pins(const PinBlock& block);
  // The ratio of the effect whose decisions become the segments, once it
  // is started (the plot's threshold line), and the side-chain's settings
  // when that is the effect (null without): the JSON list says how the
  // segments were made.
  void Started(double ratio, const SidechainSettings* detection);
  // A block of the effect whose decisions become the segments: the pins'
  // effect on the input itself (`raw`: the speech events then come from
  // its "VAD" pin), or the side-chain, whose blocks count from each fresh
  // start and whose events come from Event.
  void Decisions(const PinBlock& block, bool raw);
  // The decision of input frame `frame`, as soon as it is made.
  void Event(int64_t frame, bool speech);
  // The input's sample frames as the file holds them, before the effects
  // get them; only when WantsFrames.
  bool WantsFrames() const { return speech_.Active(); }
  void Frames(const uint8_t* bytes, size_t size) { speech_.Frames(bytes, size); }
  // The segments the end of the input closes.
  void EndSegments();
  // Every output's end; `length` is the input's.
  void Finish(int64_t length, const std::string& plotTitle);
  // Renames every temporary into place and lists the files in the report:
  // all of them, or none (false with `error`).
  bool Commit(std::string* error);

  PlotSummary summary;
  // What the deciding detector's noise level did (not with --quiet, which
  // drops its warning).
  NoiseWatch watch;
  std::vector<Segment> kept;  // every segment, when scoring against a reference
  size_t count = 0;
  int64_t speech = 0;

 private:
  bool Wanted(const OutputFile& file) const { return !file.Path().empty(); }
  // Writes and reports the segments closed so far.
  void Segments();
  // The plot's frame levels and noise level, as the deciding effect had them.
  void FrameLevels(const PinBlock& block, bool raw);

  const RunOptions& options_;
  Report report_;
  std::string name_;
  uint32_t rate_ = 0;
  Shaping shaping_;
  double fullScale_ = 1;
  double vadScale_ = 1;                              // what 1 on "VAD" is written as
  WavEncoding outputEncoding_ = WavEncoding::Pcm16;  // the input's
  std::string input_;
  OutputFile output_, vad_, labels_, segments_, plot_, sidechain_, events_, speechAudio_;
  SpeechAudio speech_;
  WavOutput outputWav_, vadWav_, sidechainWav_;
  SpeechEvents speechEvents_;
  int64_t decisionFrames_ = 0;  // input frames whose decision left "VAD"
  bool json_ = false;
  SegmentShaper shaper_;
  std::vector<Segment> closed_;
  double frameEnergy_ = 0;
  NoiseTrace noise_;
  bool rehearsed_ = false;  // the latest block was a rehearsal
  double ratio_ = 4.0;
  int32_t blockLength_ = 512;
  bool sixteenBit_ = true;
  std::vector<double> values_;
};

}  // namespace vadhost
