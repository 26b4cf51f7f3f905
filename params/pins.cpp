// Pin names and pin format negotiation.
#include <cstring>

#include "effect/plugin.h"
#include "effect/sample_format.h"

namespace vad {

bool PlugIn::GetPinName(int32_t pinIndex, int32_t direction, char* name) {
  const char* pin = nullptr;
  if (direction == DirectionInput) {
    pin = "Input";
  } else if (direction == DirectionOutput) {
    // Any other output index leaves name untouched, yet the result is still true.
    if (pinIndex == 0) pin = "Output";
    if (pinIndex == 1) pin = "VAD";
  }
  if (pin) std::memcpy(name, pin, std::strlen(pin) + 1);
  return true;
}

int32_t PlugIn::GetPinFormat(uint32_t, int32_t direction, PinBuffer* pin) {
  // Returns -1 before touching pin; on success the direction itself is the result.
  if (direction != DirectionInput && direction != DirectionOutput) return -1;
  const int32_t blockLength = Request(RequestGetBlockLength, 0, reinterpret_cast<void*>(1));
  pin->sampleCount = blockLength;
  pin->blockLength = blockLength;
  pin->format = ProposedFormatWord;
  pin->isInput = direction == DirectionInput ? 1 : 0;
  return direction;
}

void PlugIn::AdoptPinFormat(PinBuffer* offer) {
  if (ClassifyFormat(offer->format) == FormatNone) return;
  // The one buffer serves all three requests, so isInput must be rewritten before the output pins
  // are set. The caller's buffer is left with isInput at 0.
  offer->isInput = 1;
  Request(RequestSetInputFormat, 0, offer);
  offer->isInput = 0;
  Request(RequestSetOutputFormat, 0, offer);
  Request(RequestSetOutputFormat, 1, offer);
  // Sent last, once the input and both outputs have been given the format.
  Request(RequestNotify, NotifyFormatChanged, nullptr);
}

int32_t PlugIn::ApplyPinFormat(uint32_t, uint32_t, PinBuffer* offer) {
  // The result is 0 even when AdoptPinFormat ignores an unrecognised format.
  AdoptPinFormat(offer);
  return 0;
}

}  // namespace vad
