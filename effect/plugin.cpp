// The PlugIn overrides that belong to the host boundary itself.
#include "effect/plugin.h"

#include <cstring>
#include <new>

namespace vad {

void CopyEffectName(char* name) {
  static constexpr char EffectName[12] = "VAD";
  std::memcpy(name, EffectName, sizeof EffectName);
}

// Slot 0. Called by UnLoadEffect (flags 1). Sends nothing.
VelmEffect* PlugIn::Destroy(uint32_t flags) {
  Release();
  this->~PlugIn();
  if (flags & 1) ::operator delete(this);
  return this;
}

// Slot 1. Any time. Sends nothing.
void PlugIn::GetName(char* name) { CopyEffectName(name); }

// Slots 8 and 9 route to the object's own Hook6 and Hook7 through the table,
// so they send 129 and 130, never the forwarding requests 2 and 3.
int32_t PlugIn::Hook8(uint32_t, uint32_t) { return Hook6(); }
int32_t PlugIn::Hook9(uint32_t, uint32_t) { return Hook7(); }

}  // namespace vad
