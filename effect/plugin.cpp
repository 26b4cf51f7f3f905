// The PlugIn overrides that belong to the host boundary itself.
#include "effect/plugin.h"

#include <cstring>
#include <new>

namespace vad {

void CopyEffectName(char* name) {
  static constexpr char EffectName[12] = "VAD";
  std::memcpy(name, EffectName, sizeof EffectName);
}

VelmEffect* PlugIn::Destroy(uint32_t flags) {
  // Works on the detector's members, so it must come before the destructor call.
  Release();
  this->~PlugIn();
  // The destructor has already run, so this only gives back the raw memory LoadEffect allocated.
  if (flags & 1) ::operator delete(this);
  return this;
}

void PlugIn::GetName(char* name) { CopyEffectName(name); }

using NoArgumentHook = int32_t(VAD_STDCALL*)(VelmEffect* effect);
int32_t PlugIn::Hook8(uint32_t, uint32_t) {
  // Slot 6 takes the object as its one stack argument and removes just that.
  return TableEntry<NoArgumentHook>(this, SlotHook6)(this);
}
int32_t PlugIn::Hook9(uint32_t, uint32_t) {
  return TableEntry<NoArgumentHook>(this, SlotHook7)(this);
}

}  // namespace vad
