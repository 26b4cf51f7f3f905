// Runs one stream of samples through one effect, the way the host does:
// LoadEffect, DeclareParameters, the ratio through Get/SetParameter, the pin
// format through ApplyPinFormat, Init (answered with the block length and
// sample type), Process block by block, Release, UnLoadEffect. Every slot is
// called through the raw table, and a call that leaves the stack, the
// callee-saved registers or the FP settings changed is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/module.h"
#include "tools/vadhost/core/sample_scale.h"

namespace vadhost {

constexpr int32_t FrameSamples = 512;

struct HostSettings {
  bool setThreshold = false;  // leave the module's default ratio unless asked
  double threshold = 4.0;
  PinType pinType = PinType::Int16;
  int32_t blockLength = 512;
  bool unscaled = false;
  bool keepOutputPin = false;  // fill PinBlock::output
  // "VAD" is only asked speech or not (value != 0): on double pins
  // PinBlock::vad is then the pin itself, not a copy with signalling NaNs
  // quietened, which gives the same answers.
  bool decisionsOnly = false;
};

// One block as it left the module: stream samples [position, position +
// count). `input` holds the values fed on the pin (pin units), `output` the
// "Output" pin at the 32-bit integer scale (null unless keepOutputPin), `vad`
// the "VAD" pin. The first `inputLength` stream samples are the input; the
// rest is the frame of zeros that flushes it.
struct PinBlock {
  int64_t position = 0;
  size_t count = 0;
  int64_t inputLength = 0;
  const double* input = nullptr;
  const double* output = nullptr;
  const double* vad = nullptr;
  // Heard before the stream proper (EffectStream::Rehearse): no part of the
  // input, its decisions count for nothing.
  bool rehearsal = false;
};

// One effect from LoadEffect to UnLoadEffect, fed in pieces of any length:
// the samples are cut into host blocks of the block length, and the last,
// shorter block is processed by Finish, after one frame of zeros.
class EffectStream {
 public:
  using BlockSink = std::function<void(const PinBlock&)>;
  EffectStream(const Module& module, const HostSettings& settings, BlockSink sink);
  ~EffectStream();
  EffectStream(const EffectStream&) = delete;
  EffectStream& operator=(const EffectStream&) = delete;

  // Everything up to Init; false with a one-line error.
  bool Start(std::string* error);
  // The ratio as the module reports it after setting.
  double Threshold() const { return threshold_; }
  // `samples` are one channel at the 32-bit integer scale (sample_scale.h).
  bool Feed(const double* samples, size_t count, std::string* error);
  // One frame of zeros, and the last block.
  bool Finish(std::string* error);
  // Finish, then Release and Init: the detector starts afresh (its noise
  // level and floor seeded again) on the samples fed next, whose blocks
  // count their positions from 0 again.
  bool Restart(std::string* error);
  // Right after Start or Restart: feeds `count` samples (whole blocks) that
  // the effect hears before the stream proper, so that its noise level has
  // settled on them; their blocks reach the sink marked `rehearsal`, and the
  // stream's own blocks then count their positions from 0.
  bool Rehearse(const double* samples, size_t count, std::string* error);
  // The decision of the latest completed frame ("VAD Status"), which the
  // "VAD" pin carries only with the next frame's samples.
  bool Decision(bool* speech, std::string* error);

 private:
  bool Call(int slot, std::initializer_list<uint32_t> words, std::string* error,
            uint32_t* result = nullptr);
  bool ProcessBlock(std::string* error);

  const Module& module_;
  HostSettings settings_;
  BlockSink sink_;
  struct Session;
  std::unique_ptr<Session> session_;
  double threshold_ = 0;
  uint32_t adopted_ = 0;
  int64_t position_ = 0;  // stream samples processed
  int64_t inputLength_ = 0;
  bool rehearsing_ = false;
  size_t filled_ = 0;  // samples waiting in the current block
  std::vector<uint8_t> inputPin_, outputPin_;
  std::vector<double> vadPin_;  // the pin's bytes, as doubles for decisionsOnly
  std::vector<double> inputValues_, outputValues_, vadValues_;
};

}  // namespace vadhost
