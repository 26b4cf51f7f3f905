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

// Slots 8 and 9 call the object's own slots 6 and 7 through its table, so
// they send 129 and 130 (never the forwarding requests 2 and 3), or do what
// the host put in those slots.
using NoArgumentHook = int32_t(VAD_STDCALL*)(VelmEffect* effect);
int32_t PlugIn::Hook8(uint32_t, uint32_t) {
  return TableEntry<NoArgumentHook>(this, SlotHook6)(this);
}
int32_t PlugIn::Hook9(uint32_t, uint32_t) {
  return TableEntry<NoArgumentHook>(this, SlotHook7)(this);
}

}  // namespace vad
