// GetParameter and SetParameter: the decision, the ratio and the pin type.
#include <cstring>

#include "effect/float_env.h"
#include "effect/plugin.h"

namespace vad {

// Slot 11. Any time. Writes the value's declared size; an unknown id writes
// nothing. The pin type is the host's own: ask for it (request 8) and pass
// all 60 bytes on, whatever the host answered. Always 0.
int32_t PlugIn::GetParameter(int32_t paramId, void* destination) {
  switch (paramId) {
    case ParamVadStatus: std::memcpy(destination, &vadFlag, sizeof vadFlag); break;
    case ParamThreshold: std::memcpy(destination, &threshold, sizeof threshold); break;
    case ParamPinType: {
      PinBuffer pin;
      std::memset(&pin, 0, sizeof pin);
      Request(RequestGetPinFormat, 0, &pin);
      std::memcpy(destination, &pin, sizeof pin);
      break;
    }
    default: break;
  }
  return 0;
}

// Slot 10. Any time. The ratio: a value equal to the stored one (numerically:
// 0.0 equals −0.0, NaN equals nothing) changes nothing and sends nothing;
// otherwise a negative ratio is stored as 0.0, anything else as it is, and the
// host is told (29, NotifyParameterChanged) after the store. The pin type runs
// the format acceptance of ApplyPinFormat. Other ids are ignored.
void PlugIn::SetParameter(int32_t paramId, const void* value, uint32_t) {
  if (paramId == ParamThreshold) {
    double ratio;
    std::memcpy(&ratio, value, sizeof ratio);
    {
      DefaultFloatEnvironment fp;  // DAZ would make a tiny negative ratio equal to 0
      if (ratio == threshold) return;
      threshold = ratio < 0.0 ? 0.0 : ratio;
    }
    Request(RequestNotify, NotifyParameterChanged, nullptr);
  } else if (paramId == ParamPinType) {
    AdoptPinFormat(static_cast<PinBuffer*>(const_cast<void*>(value)));
  }
}

}  // namespace vad
