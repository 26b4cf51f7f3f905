// A module whose LoadEffect crashes: vadhost must say so in one line.
#include <cstdint>

#define EXPORT extern "C" __declspec(dllexport)

EXPORT void __stdcall GetInfoEffect(char*, int32_t*, void*) {}
EXPORT void* __stdcall LoadEffect(void*, int32_t, int32_t) {
  *static_cast<volatile int*>(nullptr) = 1;
  return nullptr;
}
EXPORT int32_t __stdcall UnLoadEffect(void*) { return 0; }
