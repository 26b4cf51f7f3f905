// The binary boundary between the Tessal host and an effect module.
//
// Everything the host and the module must agree on byte for byte lives here:
// calling conventions, request codes, record layouts and the order of the 26
// interface slots. Both builds (MinGW i686 and native Linux -m32) compile this
// header, and every offset and size is pinned by a static_assert so that a
// compiler or ABI difference breaks the build instead of the host.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(__i386__)
#error "The host boundary is 32-bit x86: build with an i686 compiler or -m32"
#endif

// Callee removes its arguments; the object, where there is one, is the first
// stack argument. Used by the exports, slots 1 to 25 and the host callback.
#define VAD_STDCALL __attribute__((stdcall))
// Member call: object in ECX, callee removes the stack arguments. Slot 0 only.
#define VAD_THISCALL __attribute__((thiscall))
// Marks the three exports; the native build hides every other symbol.
#if defined(_WIN32)
#define VAD_EXPORT
#else
#define VAD_EXPORT __attribute__((visibility("default")))
#endif

namespace vad {

class VelmEffect;

// The host's callback. Its answer is a 32-bit signed integer.
using HostCallback = int32_t(VAD_STDCALL*)(VelmEffect* effect, int32_t request, int32_t index,
                                           void* pointer);

// Every code the module may send; no other is ever sent.
enum HostRequest : int32_t {
  RequestForward2 = 2,
  RequestForward3 = 3,
  RequestSetInputFormat = 6,
  RequestSetOutputFormat = 7,
  RequestGetPinFormat = 8,
  RequestGetBlockLength = 11,
  RequestGetSampleType = 17,
  RequestDeclareParameter = 27,
  RequestNotify = 29,
  RequestSignal129 = 129,
  RequestSignal130 = 130,
};

// Reasons carried in `index` by RequestNotify.
enum NotifyReason : int32_t {
  NotifyInit = 0,
  NotifyParameterChanged = 1,
  NotifyFormatChanged = 2,
};

// The sample-type answer to RequestGetSampleType that means 16-bit samples.
constexpr int32_t SampleTypeInt16 = 1;

enum ParamId : int32_t {
  ParamVadStatus = 0,
  ParamThreshold = 1,
  ParamPinType = 2,
};

// Pin directions of GetPinName and GetPinFormat.
enum PinDirection : int32_t {
  DirectionInput = 0,
  DirectionOutput = 1,
};

// One pin's samples or format. The layout is the host's; the module touches
// only the named fields and copies the rest with the whole record.
struct PinBuffer {
  void* data;
  uint32_t format;
  uint8_t isInput;
  uint8_t hostBytes9[3];
  int32_t sampleCount;
  int32_t blockLength;
  uint8_t hostBytes20[40];
};

// Filled by GetInfoEffect; infoC stays the host's.
struct EffectInfo {
  int32_t infoA;
  int32_t infoB;
  int32_t infoC;
  int32_t infoD;
  int32_t infoE;
};

constexpr size_t ParamTextSize = 280;

// The valueType codes of the three declarations, named by the value each is
// sent with; what they mean is the host's.
enum ValueType : int32_t {
  ValueTypeRatio = 7,       // a 64-bit float, with a RangeInfo
  ValueTypeStatus = 9,      // a 32-bit integer, with a LabelList
  ValueTypePinFormat = 10,  // a whole PinBuffer
};

struct ParameterDecl {
  char paramName[ParamTextSize];
  uint8_t flagA;
  uint8_t flagB;
  uint8_t unused282[2];
  int32_t valueType;
  int32_t valueSize;
  int32_t paramId;
  void* descriptor;
};

struct RangeInfo {
  int32_t tag;
  int32_t byteSize;
  uint8_t rangeFlag;
  uint8_t unused9[7];
  double maxValue;  // the upper end stands first
  double minValue;
};

struct LabelList {
  int32_t tag;
  int32_t byteSize;
  char labels[2][ParamTextSize];
  uint8_t unused568[4];
};

// Where an effect's noise estimate, a 64-bit float, sits in the object: the
// first member after the 44 bytes of the base. Only checkers read it, to
// compare the detector with a model of its own; nothing the host calls
// depends on it.
constexpr size_t NoiseLevelOffset = 48;

// Descriptor tags.
constexpr int32_t TagRangeInfo = 1;
constexpr int32_t TagLabelList = 4;

// Slot numbers of the interface table, for callers that go through the raw table.
enum Slot : int {
  SlotDestroy = 0,
  SlotGetName,
  SlotInit,
  SlotProcess,
  SlotRelease,
  SlotGetPinName,
  SlotHook6,
  SlotHook7,
  SlotHook8,
  SlotHook9,
  SlotSetParameter,
  SlotGetParameter,
  SlotGetPinFormat,
  SlotHook13,
  SlotHook14,
  SlotHook15,
  SlotHook16,
  SlotHook17,
  SlotHook18,
  SlotHook19,
  SlotHook20,
  SlotHook21,
  SlotApplyPinFormat,
  SlotHook23,
  SlotHook24,
  SlotDeclareParameters,
  SlotCount
};
static_assert(SlotCount == 26, "the host's table has exactly 26 slots");

// Argument words after the object, per slot: what each slot must remove.
constexpr int SlotArgumentWords[SlotCount] = {
    1,  // destructor: the flags word (the object travels in ECX)
    1, 0, 3, 0, 3, 0, 0, 2, 2, 3, 2, 3, 0, 1, 7, 2, 0, 0, 2, 2, 3, 3, 11, 4, 0,
};

// The interface base. Declaration order of the virtual members is the slot
// order; slot 0 is an ordinary member, not a C++ destructor, because the
// Itanium ABI would give a virtual destructor two table entries.
//
// Every default body ignores its arguments and gives the table's result,
// except slots 6 to 9, which forward to the host. No slot throws, and every
// request is sent from inside a slot, on the caller's thread.
class VelmEffect {
 public:
  // Slot 0. Called by UnLoadEffect with flags 1; the host frees an effect
  // no other way. Destroys the object, frees its memory when bit 0 of
  // `flags` is set, returns the object's address. Sends nothing.
  virtual VelmEffect* VAD_THISCALL Destroy(uint32_t flags);
  // Slot 1. Any time. Fills the host's name buffer of at least 12 bytes.
  // Default: writes nothing.
  virtual void VAD_STDCALL GetName(char* name);
  // Slot 2. Before the first Process and again after each Release: starts
  // the stream. Default: nothing.
  virtual void VAD_STDCALL Init();
  // Slot 3. Once per block, after Init: the input pins, then "Output" and
  // "VAD". The host's audio thread waits on it, so it must never allocate,
  // call the host or change the host's floating-point settings. Default:
  // touches nothing, returns 1.
  virtual int32_t VAD_STDCALL Process(PinBuffer** inputs, PinBuffer** outputs, uint32_t unused);
  // Slot 4. Ends the stream; the host calls Init again before the next
  // Process. Default: nothing.
  virtual void VAD_STDCALL Release();
  // Slot 5. Any time. The name of pin `pinIndex` in `direction` (0 input,
  // 1 output). Default: writes nothing, returns false.
  virtual bool VAD_STDCALL GetPinName(int32_t pinIndex, int32_t direction, char* name);
  // Slots 6 and 7. The host's own signals, any time. Default: sends 129
  // (slot 6) or 130 (slot 7) with index 0 and null, returns the answer.
  virtual int32_t VAD_STDCALL Hook6();
  virtual int32_t VAD_STDCALL Hook7();
  // Slots 8 and 9. Any time, two words whose meaning is the host's.
  // Default: sends 2 (slot 8) or 3 (slot 9) with the words as index and
  // pointer, returns the answer.
  virtual int32_t VAD_STDCALL Hook8(uint32_t a, uint32_t b);
  virtual int32_t VAD_STDCALL Hook9(uint32_t a, uint32_t b);
  // Slot 10. Any time. Reads the new value of `paramId`, of its declared
  // size, from `value`. Default: nothing.
  virtual void VAD_STDCALL SetParameter(int32_t paramId, const void* value, uint32_t unused);
  // Slot 11. Any time. Writes the value of `paramId`, of its declared size,
  // to `destination`. Default: writes nothing, returns 0.
  virtual int32_t VAD_STDCALL GetParameter(int32_t paramId, void* destination);
  // Slot 12. Any time. Proposes a format for the pins of `direction` in the
  // host's record. Default: writes nothing, returns 0.
  virtual int32_t VAD_STDCALL GetPinFormat(uint32_t unused, int32_t direction, PinBuffer* pin);
  // Slots 13 to 21: hooks whose words only the host gives a meaning. Each
  // removes exactly its own words. Default: sends nothing; 13 and 14 return
  // 0, 15 and 16 return 1.
  virtual int32_t VAD_STDCALL Hook13();
  virtual int32_t VAD_STDCALL Hook14(uint32_t);
  virtual int32_t VAD_STDCALL Hook15(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t);
  virtual int32_t VAD_STDCALL Hook16(uint32_t, uint32_t);
  virtual void VAD_STDCALL Hook17();
  virtual void VAD_STDCALL Hook18();
  virtual void VAD_STDCALL Hook19(uint32_t, uint32_t);
  virtual void VAD_STDCALL Hook20(uint32_t, uint32_t);
  virtual void VAD_STDCALL Hook21(uint32_t, uint32_t, uint32_t);
  // Slot 22. Any time. The host offers a pin format in its own record.
  // Default: sends nothing, returns 0.
  virtual int32_t VAD_STDCALL ApplyPinFormat(uint32_t unusedA, uint32_t unusedB, PinBuffer* offer);
  // Slots 23 and 24: hooks like 13 to 21, 11 and 4 words. Default: sends
  // nothing, returns 0.
  virtual int32_t VAD_STDCALL Hook23(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  virtual int32_t VAD_STDCALL Hook24(uint32_t, uint32_t, uint32_t, uint32_t);
  // Slot 25. Any time, any number of times: the parameters, each with one
  // RequestDeclareParameter. Default: nothing.
  virtual void VAD_STDCALL DeclareParameters();

  explicit VelmEffect(HostCallback callback, int32_t valueA, int32_t valueB)
      : hostCallback(callback), loadValueA(valueA), loadValueB(valueB) {}

  // One synchronous request to the host; returns the host's answer.
  int32_t Request(int32_t request, int32_t index, void* pointer) {
    return hostCallback(this, request, index, pointer);
  }

  // Shared with the host at fixed offsets (the table reference is at 0).
  HostCallback hostCallback;
  uint32_t reserved[3];  // the host's; never read or written by the module
  uint8_t hostFlag = 0;
  int32_t loadValueA;
  int32_t hostWordA = 0;
  int32_t hostWordB = 0;
  int32_t loadValueB;
  int32_t hostWordC = 2;

 protected:
  ~VelmEffect() = default;  // only Destroy ends an object's life
};

// The entry in `slot` of the table the object refers to at offset 0, as a
// function of type Fn. The table belongs to the object's contract: a host may
// give the object a table of its own, so the module's calls of its own
// operations go through it too, never straight to the C++ member.
template <typename Fn>
Fn TableEntry(const VelmEffect* effect, Slot slot) {
  void* const* table;
  __builtin_memcpy(&table, static_cast<const void*>(effect), sizeof table);
  return reinterpret_cast<Fn>(table[slot]);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(VelmEffect, hostCallback) == 4);
static_assert(offsetof(VelmEffect, reserved) == 8);
static_assert(offsetof(VelmEffect, hostFlag) == 20);
static_assert(offsetof(VelmEffect, loadValueA) == 24);
static_assert(offsetof(VelmEffect, hostWordA) == 28);
static_assert(offsetof(VelmEffect, hostWordB) == 32);
static_assert(offsetof(VelmEffect, loadValueB) == 36);
static_assert(offsetof(VelmEffect, hostWordC) == 40);
static_assert(sizeof(VelmEffect) == 44);
#pragma GCC diagnostic pop

static_assert(sizeof(void*) == 4);
static_assert(offsetof(PinBuffer, format) == 4);
static_assert(offsetof(PinBuffer, isInput) == 8);
static_assert(offsetof(PinBuffer, sampleCount) == 12);
static_assert(offsetof(PinBuffer, blockLength) == 16);
static_assert(sizeof(PinBuffer) == 60);

static_assert(offsetof(EffectInfo, infoD) == 12);
static_assert(sizeof(EffectInfo) == 20);

static_assert(offsetof(ParameterDecl, flagA) == 280);
static_assert(offsetof(ParameterDecl, flagB) == 281);
static_assert(offsetof(ParameterDecl, valueType) == 284);
static_assert(offsetof(ParameterDecl, valueSize) == 288);
static_assert(offsetof(ParameterDecl, paramId) == 292);
static_assert(offsetof(ParameterDecl, descriptor) == 296);
static_assert(sizeof(ParameterDecl) == 300);

static_assert(offsetof(RangeInfo, rangeFlag) == 8);
static_assert(offsetof(RangeInfo, maxValue) == 16);
static_assert(offsetof(RangeInfo, minValue) == 24);
static_assert(sizeof(RangeInfo) == 32);

static_assert(offsetof(LabelList, labels) == 8);
static_assert(offsetof(LabelList, labels) + ParamTextSize == 288);
static_assert(offsetof(LabelList, unused568) == 568);
static_assert(sizeof(LabelList) == 572);

}  // namespace vad
