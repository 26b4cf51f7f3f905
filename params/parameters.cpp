// GetParameter and SetParameter: the decision, the ratio and the pin type.
#include <cstring>

#include "effect/float_env.h"
#include "effect/plugin.h"

namespace vad {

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
