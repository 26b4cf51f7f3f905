// The defaults of the 26 interface slots. A class that overrides nothing is a
// complete effect: it answers every slot, and only slots 6 to 9 talk to the host.
#include <new>

#include "effect/boundary.h"

namespace vad {

// Bit 0 of flags chooses whether the storage goes too: 1 destroys and frees, 0 only destroys, for
// storage the caller manages itself. After a free the returned address must not be dereferenced.
VelmEffect* VelmEffect::Destroy(uint32_t flags) {
  this->~VelmEffect();
  // This is the global delete, so the object must have come from the global operator new.
  if (flags & 1) ::operator delete(this);
  return this;
}

void VelmEffect::GetName(char*) {}
void VelmEffect::Init() {}
int32_t VelmEffect::Process(PinBuffer**, PinBuffer**, uint32_t) { return 1; }
void VelmEffect::Release() {}
// The name buffer stays untouched, so after false the caller must not read a name from it.
bool VelmEffect::GetPinName(int32_t, int32_t, char*) { return false; }
int32_t VelmEffect::Hook6() { return Request(RequestSignal129, 0, nullptr); }
int32_t VelmEffect::Hook7() { return Request(RequestSignal130, 0, nullptr); }
// The pointer arrives as a 32-bit word and is cast back to an address. The index turns signed on
// the way: 0xFFFFFFFF reaches Request as -1.
int32_t VelmEffect::Hook8(uint32_t index, uint32_t pointer) {
  return Request(RequestForward2, static_cast<int32_t>(index), reinterpret_cast<void*>(pointer));
}
int32_t VelmEffect::Hook9(uint32_t index, uint32_t pointer) {
  return Request(RequestForward3, static_cast<int32_t>(index), reinterpret_cast<void*>(pointer));
}
void VelmEffect::SetParameter(int32_t, const void*, uint32_t) {}
int32_t VelmEffect::GetParameter(int32_t, void*) { return 0; }
int32_t VelmEffect::GetPinFormat(uint32_t, int32_t, PinBuffer*) { return 0; }
int32_t VelmEffect::Hook13() { return 0; }
int32_t VelmEffect::Hook14(uint32_t) { return 0; }
// Hook15 and Hook16 answer 1, unlike Hook13, Hook14, Hook23 and Hook24, which answer 0.
int32_t VelmEffect::Hook15(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 1;
}
int32_t VelmEffect::Hook16(uint32_t, uint32_t) { return 1; }
void VelmEffect::Hook17() {}
void VelmEffect::Hook18() {}
void VelmEffect::Hook19(uint32_t, uint32_t) {}
void VelmEffect::Hook20(uint32_t, uint32_t) {}
void VelmEffect::Hook21(uint32_t, uint32_t, uint32_t) {}
int32_t VelmEffect::ApplyPinFormat(uint32_t, uint32_t, PinBuffer*) { return 0; }
int32_t VelmEffect::Hook23(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}
int32_t VelmEffect::Hook24(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void VelmEffect::DeclareParameters() {}

}  // namespace vad
