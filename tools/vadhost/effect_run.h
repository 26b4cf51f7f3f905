// Runs one stream of samples through one effect, the way the host does:
// LoadEffect, DeclareParameters, the ratio through Get/SetParameter, the pin
// format through ApplyPinFormat, Init (answered with the block length and
// sample type), Process block by block, Release, UnLoadEffect. Every slot is
// called through the raw table, and a call that leaves the stack, the
// callee-saved registers or the FP settings changed is an error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/module.h"
#include "tools/vadhost/sample_scale.h"

namespace vadhost {

constexpr int32_t FrameSamples = 512;

struct HostSettings {
  bool setThreshold = false;  // leave the module's default ratio unless asked
  double threshold = 4.0;
  PinType pinType = PinType::Int16;
  int32_t blockLength = 512;
  bool unscaled = false;
  bool keepOutputPin = false;  // fill StreamResult::outputPin
  bool keepVadPin = false;     // fill StreamResult::vadPin
};

struct StreamResult {
  double threshold = 0;        // the ratio as the module reports it after setting
  uint32_t adoptedFormat = 0;  // the format word the module handed back
  // The pins over input + 512 samples: after the input, one frame of zeros
  // flushes the last (partial) frame, so every input sample leaves on
  // "Output" and gets a decision. outputPin is at the 32-bit integer scale.
  std::vector<double> outputPin, vadPin;
  // Per input sample: the decision for the frame holding it, taken from the
  // "VAD" pin 512 samples later, where that frame leaves on "Output".
  std::vector<uint8_t> decision;
  // Per frame of 512 input samples (the last one padded with zeros): the
  // frame's mean square on the pin, in dB of the pin's full scale.
  std::vector<double> frameLevelDb;
};

// `samples` are one channel at the 32-bit integer scale (sample_scale.h).
// `progress`, when given, counts the samples fed so far.
bool RunStream(const Module& module, const std::vector<double>& samples,
               const HostSettings& settings, std::atomic<uint64_t>* progress, StreamResult* result,
               std::string* error);

}  // namespace vadhost
