// Pin names and pin format negotiation.
#include <cstring>

#include "effect/plugin.h"
#include "effect/sample_format.h"

namespace vad {

// Slot 5. Any time. Writes the name with its zero byte and nothing after it
// (at most 7 bytes); an unknown pin or direction writes nothing. Always true.
bool PlugIn::GetPinName(int32_t pinIndex, int32_t direction, char* name) {
  const char* pin = nullptr;
  if (direction == DirectionInput) {
    pin = "Input";
  } else if (direction == DirectionOutput) {
    if (pinIndex == 0) pin = "Output";
    if (pinIndex == 1) pin = "VAD";
  }
  if (pin) std::memcpy(name, pin, std::strlen(pin) + 1);
  return true;
}

// Slot 12. Any time. Proposes 64-bit float pins with the host's block length:
// sends 11 (pointer: the integer 1) for direction 0 or 1 and fills format,
// isInput, sampleCount and blockLength; result 0 or 1. Any other direction:
// −1, nothing sent, nothing written.
int32_t PlugIn::GetPinFormat(uint32_t, int32_t direction, PinBuffer* pin) {
  if (direction != DirectionInput && direction != DirectionOutput) return -1;
  const int32_t blockLength = Request(RequestGetBlockLength, 0, reinterpret_cast<void*>(1));
  pin->sampleCount = blockLength;
  pin->blockLength = blockLength;
  pin->format = ProposedFormatWord;
  pin->isInput = direction == DirectionInput ? 1 : 0;
  return direction;
}

// The format acceptance that ApplyPinFormat and SetParameter(ParamPinType)
// share: an offer that matches a pattern goes back to the host for the input
// and both outputs (6, 7, 7), then 29 with NotifyFormatChanged. A refused
// offer sends nothing and touches nothing.
void PlugIn::AdoptPinFormat(PinBuffer* offer) {
  if (ClassifyFormat(offer->format) == FormatNone) return;
  offer->isInput = 1;
  Request(RequestSetInputFormat, 0, offer);
  offer->isInput = 0;
  Request(RequestSetOutputFormat, 0, offer);
  Request(RequestSetOutputFormat, 1, offer);
  Request(RequestNotify, NotifyFormatChanged, nullptr);
}

// Slot 22. Any time. Always 0; the host tells acceptance by the requests.
int32_t PlugIn::ApplyPinFormat(uint32_t, uint32_t, PinBuffer* offer) {
  AdoptPinFormat(offer);
  return 0;
}

}  // namespace vad
