#include "host/module.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace vadhost {

#ifdef _WIN32
std::string SystemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (text) {
    message = std::filesystem::path(text).u8string();
    LocalFree(text);
  }
  // Messages such as "Bad EXE format for %1" leave the file to the caller.
  for (size_t at; (at = message.find("%1")) != std::string::npos;) message.replace(at, 2, "it");
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "Windows error " + std::to_string(code) : message;
}

static void* OpenLibrary(const std::string& path, std::string* error) {
  // By its full name: a bare or relative one would let the loader take a
  // module of that name from the program's folder instead (Wine does, when
  // the named file is no module), and the exports check, which reads the
  // named file, would look at another one.
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  const std::string file = length > 0 && length < MAX_PATH ? std::string(full, length) : path;
  HMODULE handle = LoadLibraryA(file.c_str());
  if (!handle) {
    const DWORD code = GetLastError();
    *error = "cannot load " + path + " (Windows error " + std::to_string(code) +
             "): " + SystemMessage(code);
  }
  return reinterpret_cast<void*>(handle);
}
static void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
static void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string Module::DefaultPath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + "VAD.dll";
}
#else
static void* OpenLibrary(const std::string& path, std::string* error) {
  // A bare name would make dlopen search the library path; a module is a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) *error = "cannot load " + path + ": " + dlerror();
  return handle;
}
static void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
static void CloseLibrary(void* handle) { dlclose(handle); }
std::string Module::DefaultPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  std::string self(path, length > 0 ? static_cast<size_t>(length) : 0);
  return self.substr(0, self.find_last_of('/') + 1) + "VAD.so";
}
#endif

std::unique_ptr<Module> Module::Open(const std::string& path, std::string* error) {
  std::string reason;
  void* handle = OpenLibrary(path, &reason);
  if (!handle) {
    if (error) *error = reason;
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module);
  module->handle_ = handle;
  module->path_ = path;
  module->getInfoEffect = reinterpret_cast<GetInfoEffectFn>(FindSymbol(handle, "GetInfoEffect"));
  module->loadEffect = reinterpret_cast<LoadEffectFn>(FindSymbol(handle, "LoadEffect"));
  module->unloadEffect = reinterpret_cast<UnLoadEffectFn>(FindSymbol(handle, "UnLoadEffect"));
  for (auto [name, found] : {std::pair{"GetInfoEffect", module->getInfoEffect != nullptr},
                             std::pair{"LoadEffect", module->loadEffect != nullptr},
                             std::pair{"UnLoadEffect", module->unloadEffect != nullptr}}) {
    if (!found) {
      if (error) *error = path + " does not export " + name;
      return nullptr;
    }
  }
  return module;
}

Module::~Module() {
  if (handle_) CloseLibrary(handle_);
}

void* Module::Symbol(const char* name) const { return FindSymbol(handle_, name); }

}  // namespace vadhost
