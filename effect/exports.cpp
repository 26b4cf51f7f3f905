// The module's only entry points: three exports and the attach/detach entry.
// None of them calls the host. Nothing here throws.
#include <new>

#include "effect/plugin.h"

using vad::EffectInfo;
using vad::HostCallback;
using vad::PlugIn;
using vad::VelmEffect;

extern "C" {

// Describes the module before any effect exists: "VAD", 75, and one input pin,
// two output pins. infoC is the host's and stays as it is.
VAD_EXPORT VAD_STDCALL void GetInfoEffect(char* name, int32_t* infoCode, EffectInfo* info) {
  vad::CopyEffectName(name);
  *infoCode = 75;
  if (info) {
    info->infoA = 1;
    info->infoB = 2;
    info->infoD = 7;
    info->infoE = 1;
  }
}

// Creates one effect; null when memory runs out.
VAD_EXPORT VAD_STDCALL VelmEffect* LoadEffect(HostCallback callback, int32_t loadValueA,
                                              int32_t loadValueB) {
  void* memory = ::operator new(sizeof(PlugIn), std::nothrow);
  if (!memory) return nullptr;
  return new (memory) PlugIn(callback, loadValueA, loadValueB);
}

// Destroys one effect through slot 0 of its own table (a virtual call: the
// table may be one the host gave the object); always 1.
VAD_EXPORT VAD_STDCALL int32_t UnLoadEffect(VelmEffect* effect) {
  if (effect) effect->Destroy(1);
  return 1;
}

#ifdef _WIN32
// Windows calls this on process and thread attach and detach; there is nothing to do.
VAD_STDCALL int DllMain(void*, unsigned long, void*) { return 1; }
#endif
}
