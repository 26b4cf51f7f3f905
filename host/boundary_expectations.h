// Host side: what a conforming module must show the host, as data written
// from the behaviour's description (byte offsets, not the module's structs):
// what each slot returns, the parameter declarations and their records, the
// pin names, the ratio's steps, how format words read, and the requests some
// operations send.
// Tests and checkers read these tables instead of spelling them out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "effect/sample_format.h"

namespace vadhost {

// The module file: its exports by plain name and ordinal, and the file and
// product version of its version resource.
struct ExpectedExport {
  const char* name;
  uint32_t ordinal;
};
inline constexpr ExpectedExport ExpectedExports[] = {
    {"LoadEffect", 1}, {"GetInfoEffect", 2}, {"UnLoadEffect", 3}};
inline constexpr const char* ModuleVersion = "2.3.0.4";

// The 12 bytes GetInfoEffect and GetName write: "VAD" and nine zeros.
inline constexpr char EffectName[12] = "VAD";
// GetInfoEffect: the word behind infoCode, and the five info words, of
// which infoC is left as the host had it.
inline constexpr int32_t InfoCode = 75;
struct ExpectedInfoWord {
  bool written;
  int32_t value;
};
inline constexpr ExpectedInfoWord InfoWords[] = {
    {true, 1}, {true, 2}, {false, 0}, {true, 7}, {true, 1}};

// What LoadEffect leaves in the object's base members, by byte offset: the
// host's callback, one of the two values LoadEffect was given, or a fixed value.
struct ExpectedMember {
  const char* name;
  size_t offset, size;  // size 1 or 4
  enum Source { Callback, ValueA, ValueB, Fixed } source;
  int32_t fixed;
};
inline constexpr ExpectedMember LoadEffectMembers[] = {
    {"hostCallback", 4, 4, ExpectedMember::Callback, 0},
    {"hostFlag", 20, 1, ExpectedMember::Fixed, 0},
    {"loadValueA", 24, 4, ExpectedMember::ValueA, 0},
    {"hostWordA", 28, 4, ExpectedMember::Fixed, 0},
    {"hostWordB", 32, 4, ExpectedMember::Fixed, 0},
    {"loadValueB", 36, 4, ExpectedMember::ValueB, 0},
    {"hostWordC", 40, 4, ExpectedMember::Fixed, 2}};
// The member's value in `object`, and what it should be after
// LoadEffect(callback, valueA, valueB).
uint32_t MemberValue(const ExpectedMember& member, const void* object);
uint32_t ExpectedMemberValue(const ExpectedMember& member, uint32_t callback, int32_t valueA,
                             int32_t valueB);

// What a slot returns: nothing, a fixed value, a one-byte truth value (only
// the low byte counts), the host's answer to the request it sends, the
// object's address (the destructor), or the direction it was given (0 or 1;
// -1 for any other).
enum ResultKind {
  ResultNone,
  ResultFixed,
  ResultTruth,
  ResultHostAnswer,
  ResultObject,
  ResultByDirection
};
struct ExpectedSlotResult {
  ResultKind kind;
  int32_t value;  // for ResultFixed and ResultTruth
};
// Whether EAX after the call is that result; `answer` is what the host
// answered, `direction` what GetPinFormat was given.
bool IsExpectedResult(const ExpectedSlotResult& expected, uint32_t eax, int32_t answer,
                      const void* object, int32_t direction);

// By slot: an effect whose class overrides nothing of VelmEffect.
inline constexpr ExpectedSlotResult DefaultSlotResults[] = {
    {ResultObject, 0},     {ResultNone, 0},       {ResultNone, 0},       {ResultFixed, 1},
    {ResultNone, 0},       {ResultTruth, 0},      {ResultHostAnswer, 0}, {ResultHostAnswer, 0},
    {ResultHostAnswer, 0}, {ResultHostAnswer, 0}, {ResultNone, 0},       {ResultFixed, 0},
    {ResultFixed, 0},      {ResultFixed, 0},      {ResultFixed, 0},      {ResultFixed, 1},
    {ResultFixed, 1},      {ResultNone, 0},       {ResultNone, 0},       {ResultNone, 0},
    {ResultNone, 0},       {ResultNone, 0},       {ResultFixed, 0},      {ResultFixed, 0},
    {ResultFixed, 0},      {ResultNone, 0}};
// By slot: the PlugIn. GetPinName is true in every case; Hook8 and Hook9
// return the answers to 129 and 130.
inline constexpr ExpectedSlotResult PlugInSlotResults[] = {
    {ResultObject, 0},      {ResultNone, 0},       {ResultNone, 0},       {ResultFixed, 1},
    {ResultNone, 0},        {ResultTruth, 1},      {ResultHostAnswer, 0}, {ResultHostAnswer, 0},
    {ResultHostAnswer, 0},  {ResultHostAnswer, 0}, {ResultNone, 0},       {ResultFixed, 0},
    {ResultByDirection, 0}, {ResultFixed, 0},      {ResultFixed, 0},      {ResultFixed, 1},
    {ResultFixed, 1},       {ResultNone, 0},       {ResultNone, 0},       {ResultNone, 0},
    {ResultNone, 0},        {ResultNone, 0},       {ResultFixed, 0},      {ResultFixed, 0},
    {ResultFixed, 0},       {ResultNone, 0}};
static_assert(std::size(DefaultSlotResults) == 26 && std::size(PlugInSlotResults) == 26,
              "one result per slot of the table");

// The slots by name, as messages name them.
inline constexpr const char* SlotNames[] = {
    "destructor",       "GetName",      "Init",           "Process", "Release",
    "GetPinName",       "Hook6",        "Hook7",          "Hook8",   "Hook9",
    "SetParameter",     "GetParameter", "GetPinFormat",   "Hook13",  "Hook14",
    "Hook15",           "Hook16",       "Hook17",         "Hook18",  "Hook19",
    "Hook20",           "Hook21",       "ApplyPinFormat", "Hook23",  "Hook24",
    "DeclareParameters"};
static_assert(std::size(SlotNames) == 26, "one name per slot of the table");

// By slot: the argument words after the object that the call removes (slot
// 0: its flags word alone, the object travelling in ECX); for the hooks, the
// number of words the interface gives them.
inline constexpr int ExpectedArgumentWords[] = {1, 1, 0, 3, 0, 3, 0, 0, 2, 2, 3,  2, 3,
                                                0, 1, 7, 2, 0, 0, 2, 2, 3, 3, 11, 4, 0};
static_assert(std::size(ExpectedArgumentWords) == 26, "one word count per slot of the table");

// GetPinFormat proposes 64-bit float samples: this format word.
inline constexpr uint32_t ProposedFormatWord = 0x02;

// What a request's pointer must be: null, the host's record the call was
// given, the integer 1, or a record of the effect's own (not null, not 1, and
// not inside the caller's buffer where the check is given one).
enum class RequestPointer : uint8_t { Null, Record, One, Own };

// A request as the host sees it: its code and index (which is all that
// equality compares), and its pointer.
struct ExpectedRequest {
  int32_t code, index;
  RequestPointer pointer = RequestPointer::Null;
};
constexpr bool operator==(ExpectedRequest a, ExpectedRequest b) {
  return a.code == b.code && a.index == b.index;
}

// Init: NotifyInit, then the block length and the sample type, null pointers.
inline constexpr ExpectedRequest InitRequests[] = {{29, 0}, {11, 0}, {17, 0}};
// An accepted format offer, from ApplyPinFormat or SetParameter(2): the
// host's record for the input (isInput 1), for both outputs (isInput 0),
// then NotifyFormatChanged.
inline constexpr ExpectedRequest AcceptedFormatRequests[] = {{6, 0, RequestPointer::Record},
                                                             {7, 0, RequestPointer::Record},
                                                             {7, 1, RequestPointer::Record},
                                                             {29, 2}};
// A ratio that changed: NotifyParameterChanged, null pointer.
inline constexpr ExpectedRequest RatioChangedRequests[] = {{29, 1}};
// GetPinFormat for direction 0 or 1: the block length, with the integer 1 as pointer.
inline constexpr ExpectedRequest PinFormatRequests[] = {{11, 0, RequestPointer::One}};
// GetParameter for the pin type: the host's format record, into a buffer of the module's.
inline constexpr ExpectedRequest PinTypeRequests[] = {{8, 0, RequestPointer::Own}};
// DeclareParameters sends one request with this code per ExpectedParameters row.
inline constexpr int32_t DeclarationCode = 27;

// The PlugIn's hooks that only signal the host: index 0, null pointer, and
// the slot returns the host's answer (slots 8 and 9 reach the host through
// slots 6 and 7 of the object's table).
struct ExpectedSignal {
  int slot;
  int32_t code;
};
inline constexpr ExpectedSignal HookSignals[] = {{6, 129}, {7, 130}, {8, 129}, {9, 130}};
// The PlugIn's hooks without a behaviour of their own: they send nothing,
// whatever their argument words.
inline constexpr int SilentHooks[] = {13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24};

// One parameter as DeclareParameters sends it, in the order of sending.
struct ExpectedParameter {
  const char* name;
  int32_t requestIndex;  // the request's index: not the id for "Pin Type"
  int32_t paramId;
  uint8_t flagA, flagB;
  int32_t valueType, valueSize;
  enum Descriptor { NoDescriptor, Range, Labels } descriptor;
};
inline constexpr ExpectedParameter ExpectedParameters[] = {
    {"Threshold Dedcision", 1, 1, 1, 0, 7, 8, ExpectedParameter::Range},
    {"VAD Status", 0, 0, 0, 1, 9, 4, ExpectedParameter::Labels},
    {"Pin Type", 0, 2, 1, 0, 10, 60, ExpectedParameter::NoDescriptor},
};
// The 300-byte ParameterDecl, all zero where nothing is named, including the
// descriptor pointer at offset 296 (an address of the module's).
std::vector<uint8_t> DeclarationBytes(const ExpectedParameter& parameter);
// The RangeInfo (32 bytes) or LabelList (572 bytes) it points to; empty for none.
std::vector<uint8_t> DescriptorBytes(const ExpectedParameter& parameter);

// Parameter ids the module does not know: GetParameter writes and sends
// nothing, SetParameter changes and sends nothing.
inline constexpr int32_t UnknownParameterIds[] = {3, -1, 77, 1000, INT32_MAX, INT32_MIN};
// Directions that are neither the input (0) nor the output side (1):
// GetPinFormat returns -1 and writes nothing.
inline constexpr int32_t UnknownDirections[] = {2, -1, 7, 100, INT32_MIN};

// GetPinName: what lands in the host's buffer; null where nothing may be written.
struct ExpectedPinName {
  int32_t pin, direction;
  const char* name;
};
inline constexpr ExpectedPinName ExpectedPinNames[] = {
    {0, 0, "Input"},  {5, 0, "Input"},  {-1, 0, "Input"},  {-3, 0, "Input"},
    {0, 1, "Output"}, {1, 1, "VAD"},    {2, 1, nullptr},   {-1, 1, nullptr},
    {0, 2, nullptr},  {1, -1, nullptr}, {0, 100, nullptr}, {0, INT32_MIN, nullptr}};

// The ratio of a new effect ("Threshold Dedcision"); Init keeps whatever was set.
inline constexpr double NewEffectRatio = 4.0;

// SetParameter on the ratio, one step after another from a new effect's 4.0:
// the value set, what GetParameter then reads (bit for bit, or NaN), and
// whether the module notified (29, NotifyParameterChanged).
struct RatioStep {
  double set, stored;
  bool notifies;
};
inline constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();
inline constexpr double Infinity = std::numeric_limits<double>::infinity();
inline constexpr RatioStep RatioSteps[] = {
    {4.0, 4.0, false},  // equal to the stored value: nothing
    {7.5, 7.5, true},
    {7.5, 7.5, false},
    {4.0, 4.0, true},
    {4.0, 4.0, false},
    {-1.0, 0.0, true},   // below zero: 0.0
    {-1.0, 0.0, true},   // compared before the limit: not equal to 0.0
    {-0.0, 0.0, false},  // numerically equal to 0.0
    {0.0, 0.0, false},
    {-Infinity, 0.0, true},
    {-4.9e-324, 0.0, true},  // a negative subnormal is below zero
    {250.0, 250.0, true},    // no upper limit
    {1e300, 1e300, true},
    {1e308, 1e308, true},
    {Infinity, Infinity, true},
    {-0.0, -0.0, true},  // not below zero: kept as -0.0
    {0.0, -0.0, false},
    {NotANumber, NotANumber, true},  // equals nothing, not even itself
    {NotANumber, NotANumber, true},
    {4.0, 4.0, true},
};

// How a format word reads: which of the four patterns it matches (double,
// int16, int32, float) and the one it stands for, the first that matches;
// FormatNone for a word that matches none and that ApplyPinFormat refuses.
struct ExpectedFormatWord {
  uint32_t word;
  bool matches[4];
  vad::SampleFormat first;
};
inline constexpr ExpectedFormatWord ExpectedFormatWords[] = {
    {0x02, {1, 0, 0, 0}, vad::FormatDouble}, {0x03, {1, 0, 0, 0}, vad::FormatDouble},
    {0x06, {1, 0, 0, 0}, vad::FormatDouble}, {0x41, {1, 0, 0, 0}, vad::FormatDouble},
    {0x43, {1, 0, 0, 0}, vad::FormatDouble}, {0x102, {1, 0, 0, 0}, vad::FormatDouble},
    {0x09, {0, 1, 0, 0}, vad::FormatInt16},  {0x05, {0, 0, 1, 0}, vad::FormatInt32},
    {0x21, {0, 0, 0, 1}, vad::FormatFloat},  {0x0F, {1, 1, 1, 0}, vad::FormatDouble},
    {0x0D, {0, 1, 1, 0}, vad::FormatInt16},  {0x61, {1, 0, 0, 1}, vad::FormatDouble},
    {0x25, {0, 0, 1, 1}, vad::FormatInt32},  {0x29, {0, 1, 0, 1}, vad::FormatInt16},
    {0x2D, {0, 1, 1, 1}, vad::FormatInt16},  {0x69, {1, 1, 0, 1}, vad::FormatDouble},
    {0x27, {1, 0, 1, 1}, vad::FormatDouble}, {0x63, {1, 0, 0, 1}, vad::FormatDouble},
    {0x6F, {1, 1, 1, 1}, vad::FormatDouble}, {0x4B, {1, 1, 0, 0}, vad::FormatDouble},
    {~0u, {1, 1, 1, 1}, vad::FormatDouble},  {0x00, {0, 0, 0, 0}, vad::FormatNone},
    {0x01, {0, 0, 0, 0}, vad::FormatNone},   {0x04, {0, 0, 0, 0}, vad::FormatNone},
    {0x08, {0, 0, 0, 0}, vad::FormatNone},   {0x10, {0, 0, 0, 0}, vad::FormatNone},
    {0x11, {0, 0, 0, 0}, vad::FormatNone},   {0x20, {0, 0, 0, 0}, vad::FormatNone},
    {0x40, {0, 0, 0, 0}, vad::FormatNone},   {0x80, {0, 0, 0, 0}, vad::FormatNone},
    {0x100, {0, 0, 0, 0}, vad::FormatNone},  {0xFFFFFF90, {0, 0, 0, 0}, vad::FormatNone},
};
// One word for each sample type, the plain form of each pattern, in the
// patterns' order (double, int16, int32, float).
inline constexpr uint32_t PlainFormatWords[] = {0x02, 0x09, 0x05, 0x21};

}  // namespace vadhost
