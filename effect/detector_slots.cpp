// Slots 2, 3 and 4: the host's calls into the detector (detector/), with
// the requests that Init sends on its behalf.
#include "effect/plugin.h"

namespace vad {

void PlugIn::Init() {
  vadFlag = 0;
  Request(RequestNotify, NotifyInit, nullptr);
  const int32_t blockLength = Request(RequestGetBlockLength, 0, nullptr);
  const int32_t sampleType = Request(RequestGetSampleType, 0, nullptr);
  Start(blockLength, sampleType);
}

void PlugIn::Release() { Stop(); }

int32_t PlugIn::ProcessBlock(PinBuffer** inputs, PinBuffer** outputs, uint32_t) {
  Detector::Process(inputs[0], outputs);
  return 1;
}

}  // namespace vad
