// Host side: loads an effect module by path and resolves its three exports by
// name, as Tessal does: LoadLibrary/GetProcAddress on Windows, dlopen/dlsym in
// the native build. Nothing else differs between the two.
#pragma once

#include <memory>
#include <string>

#include "effect/boundary.h"

namespace vadhost {

using GetInfoEffectFn = void(VAD_STDCALL*)(char* name, int32_t* infoCode, vad::EffectInfo* info);
using LoadEffectFn = vad::VelmEffect*(VAD_STDCALL*)(vad::HostCallback callback, int32_t valueA,
                                                    int32_t valueB);
using UnLoadEffectFn = int32_t(VAD_STDCALL*)(vad::VelmEffect* effect);

#ifdef _WIN32
// The system's text for a Windows error code, in UTF-8.
std::string SystemMessage(unsigned long code);
#endif

class Module {
 public:
  // Null with a one-line reason in `error` when the file cannot be loaded or
  // lacks an export.
  static std::unique_ptr<Module> Open(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module file beside the running program: VAD.dll, or VAD.so natively.
  static std::string DefaultPath();
  const std::string& Path() const { return path_; }
  // The OS handle: on Windows the module's load address.
  void* Handle() const { return handle_; }
  // The raw address of an export, or null; for checks beyond the three.
  void* Symbol(const char* name) const;

  GetInfoEffectFn getInfoEffect = nullptr;
  LoadEffectFn loadEffect = nullptr;
  UnLoadEffectFn unloadEffect = nullptr;

 private:
  Module() = default;
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace vadhost
