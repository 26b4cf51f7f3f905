#include "host/session.h"

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "host/allocation_counter.h"
#include "host/boundary_expectations.h"
#include "host/random.h"

namespace vadhost {

using vad::PinBuffer;
using vad::SampleFormat;

const FloatSetting FloatSettings[14] = {
    DefaultSetting,
    {"x87 24-bit toward zero", 0x0C7F, 0x1F80},
    {"x87 24-bit upward", 0x087F, 0x1F80},
    {"x87 24-bit", 0x007F, 0x1F80},
    {"SSE FTZ+DAZ", 0x037F, 0x9FC0},
    {"SSE downward", 0x037F, 0x3F80},
    {"SSE upward", 0x037F, 0x5F80},
    {"SSE toward zero", 0x037F, 0x7F80},
    {"sticky status flags set", 0x037F, 0x1FBF},
    {"x87 24-bit toward zero, SSE upward, FTZ+DAZ", 0x0C7F, 0xDFC0},
    {"x87 24-bit toward zero, SSE toward zero, FTZ+DAZ", 0x0C7F, 0xFFC0},
    {"x87 24-bit upward, SSE FTZ+DAZ", 0x087F, 0x9FC0},
    {"SSE toward zero, FTZ+DAZ", 0x037F, 0xFFC0},
    {"SSE upward, x87 53-bit downward", 0x067F, 0x5F80},
};

const uint32_t FormatWords[30] = {
    2, 0x41, 0x43, 0x102, 9,    0x12, 0x19, 0x89, 5, 0x15, 0x85, 0x21, 0xA1, 0x31,  3,
    6, 0x0F, 0x0D, 0x61,  0x2D, 0x69, 0,    1,    4, 0x10, 0x11, 0x40, 0x80, 0x100, 0xFFFFFFFD};

namespace {

constexpr uint64_t PoisonDouble = 0x7FF4A5A5A5A5A5A5ull;
constexpr uint32_t PoisonFloat = 0x7FA5A5A5u;
constexpr uint16_t PoisonInt16 = 0x7A5B;
constexpr uint32_t PoisonInt32 = 0x7A5B3C4Du;
constexpr uint8_t Untouched = 0xCD;  // host bytes the module must leave alone
constexpr int LoadLabel = vad::SlotCount, UnloadLabel = vad::SlotCount + 1,
              Labels = UnloadLabel + 1;

// Names built once, living as long as the process: "slot 3 (Process)", then
// its checks, "slot 3 (Process) keeps the x87 control word", ..., "... keeps
// the C locale".
const std::string& CallName(int label, size_t check = 0) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int slot = 0; slot < Labels; ++slot) {
      const std::string label = slot < vad::SlotCount
                                    ? "slot " + std::to_string(slot) + " (" + SlotNames[slot] + ")"
                                : slot == LoadLabel ? "LoadEffect"
                                                    : "UnLoadEffect";
      all.push_back(label);
      for (CallRule each : CallRules) all.push_back(label + " " + RuleName(each));
      all.push_back(label + " keeps the C locale");
    }
    return all;
  }();
  return names[label * (std::size(CallRules) + 2) + check];
}
const char* CallLabel(int label) { return CallName(label).c_str(); }

void SetFloatSetting(const FloatSetting& setting) {
  __asm__ __volatile__("fldcw %0" : : "m"(setting.x87));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(setting.mxcsr));
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string Locale() {
  const char* name = std::setlocale(LC_ALL, nullptr);
  return name ? name : "(none)";
}

// The host's allocation count while a counted call runs; the recording host
// copies records and grows its request log while it answers, so the count
// pauses for every callback.
Verdicts* counting = nullptr;
long counted = 0;

int32_t VAD_STDCALL CountingCallback(vad::VelmEffect* effect, int32_t code, int32_t index,
                                     void* pointer) {
  Verdicts* const paused = counting;
  if (paused) counted += paused->StopCounting();
  const int32_t answer = RecordingHost::Callback()(effect, code, index, pointer);
  if (paused) paused->StartCounting();
  return answer;
}

int SampleSize(SampleFormat format) {
  return format == vad::FormatNone ? 8 : vad::BytesPerSample(format);
}

// A "VAD" sample as a number (0/1 values only).
double PinNumber(SampleFormat format, const uint8_t* sample) {
  switch (format) {
    case vad::FormatDouble: {
      double d;
      std::memcpy(&d, sample, 8);
      return d;
    }
    case vad::FormatFloat: {
      float f;
      std::memcpy(&f, sample, 4);
      return f;
    }
    case vad::FormatInt16: {
      int16_t v;
      std::memcpy(&v, sample, 2);
      return v;
    }
    case vad::FormatInt32: {
      int32_t v;
      std::memcpy(&v, sample, 4);
      return v;
    }
    case vad::FormatNone: break;
  }
  return 0;
}

template <typename T>
uint64_t Bits(T value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

// Special values travel as bit patterns: a double or float returned by value
// goes through the x87 stack on i386, which would quieten signalling NaNs.
const uint64_t SpecialDoubles[] = {
    Bits(0.0),
    Bits(-0.0),
    Bits(1.0),
    Bits(-1.0),
    Bits(2.7),
    Bits(-2.7),
    Bits(4.0),
    Bits(7.5),
    Bits(100.0),
    Bits(250.0),
    Bits(0.5),
    Bits(2048.0),
    Bits(2047.0),
    Bits(70000.0),
    Bits(70000.7),
    Bits(-40000.0),
    Bits(-40000.2),
    Bits(3.0e9),
    Bits(-3.0e9),
    Bits(2147483648.0),
    Bits(-2147483649.0),
    Bits(2147483647.5),
    Bits(1e154),
    Bits(1e300),
    Bits(1e-160),
    Bits(1e-310),
    Bits(-2.2e-308),
    Bits(DBL_MIN),
    Bits(DBL_MAX),
    Bits(-DBL_MAX),
    Bits(512.0 / 8388608.0),
    Bits(1.0 / 64.0),
    0x0000000000000001ull,  // the smallest subnormal, and its negative
    0x8000000000000001ull,
    0x7FF0000000000000ull,  // infinities
    0xFFF0000000000000ull,
    0x7FF8000000000000ull,  // quiet NaNs (the positive one gets a payload of its own)
    0xFFF8000000000000ull,
    0x7FF0000000000001ull,  // signalling NaN
    0x7FF8DEADBEEF0001ull,  // quiet NaN with a payload
    0xFFF4000000C0FFEEull,  // negative signalling NaN with a payload
};
const uint32_t
    SpecialFloats[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000,
                       0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FA5A5A5, 0x00000001, 0x80000001,
                       0x00800000, 0x8077C7CE,  // FLT_MIN, and a negative subnormal
                       0x7F7FFFFF, 0xFF7FFFFF, 0x45000000, 0x44FFE000, 0x4F000000, 0x4B800000};
const int32_t SpecialInt32s[] = {0,      1,    -1,   INT32_MAX, INT32_MIN, 65536,
                                 -65536, 2048, 2047, 134217728, 67108860,  -67108860};
const int16_t SpecialInt16s[] = {0, 1, -1, 32767, -32768, 2048, 2047, -2048, 1024, 16384};

// One sample of `format` at `at`: a special value (chosen by `pick`) or `value`.
void StoreSample(SampleFormat format, uint8_t* at, bool special, uint32_t pick, double value,
                 uint32_t payload) {
  switch (format) {
    case vad::FormatDouble: {
      uint64_t bits = special ? SpecialDoubles[pick % std::size(SpecialDoubles)] : Bits(value);
      if (special && bits == 0x7FF8000000000000ull) bits |= payload & 0xFFFFF;
      std::memcpy(at, &bits, 8);
      break;
    }
    case vad::FormatFloat: {
      const uint32_t bits = special ? SpecialFloats[pick % std::size(SpecialFloats)]
                                    : static_cast<uint32_t>(Bits(static_cast<float>(value)));
      std::memcpy(at, &bits, 4);
      break;
    }
    case vad::FormatInt32: {
      const int32_t v =
          special ? SpecialInt32s[pick % std::size(SpecialInt32s)]
                  : static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(value, 2147483647.0)));
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatInt16: {
      const int16_t v = special
                            ? SpecialInt16s[pick % std::size(SpecialInt16s)]
                            : static_cast<int16_t>(std::fmax(-32768.0, std::fmin(value, 32767.0)));
      std::memcpy(at, &v, 2);
      break;
    }
    case vad::FormatNone: break;
  }
}

bool IsPoison(SampleFormat format, const uint8_t* sample) {
  switch (format) {
    case vad::FormatDouble: return std::memcmp(sample, &PoisonDouble, 8) == 0;
    case vad::FormatFloat: return std::memcmp(sample, &PoisonFloat, 4) == 0;
    case vad::FormatInt16: return std::memcmp(sample, &PoisonInt16, 2) == 0;
    case vad::FormatInt32: return std::memcmp(sample, &PoisonInt32, 4) == 0;
    case vad::FormatNone: break;
  }
  return false;
}

}  // namespace

bool Verdicts::CountsAllocations() { return AllocationCounter::Supported(); }
void Verdicts::StartCounting() { AllocationCounter::Start(); }
long Verdicts::StopCounting() { return AllocationCounter::Stop(); }

void Poison(SampleFormat format, uint8_t* data, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    switch (format) {
      case vad::FormatDouble: std::memcpy(data + 8 * i, &PoisonDouble, 8); break;
      case vad::FormatFloat: std::memcpy(data + 4 * i, &PoisonFloat, 4); break;
      case vad::FormatInt16: std::memcpy(data + 2 * i, &PoisonInt16, 2); break;
      case vad::FormatInt32: std::memcpy(data + 4 * i, &PoisonInt32, 4); break;
      case vad::FormatNone: std::memset(data, 0x5A, 8 * static_cast<size_t>(count)); return;
    }
  }
}

SessionEngine::SessionEngine(const Module& module, Verdicts& verdicts, Choices& choices, bool exact,
                             int32_t longestBlock, FloatSetting setting)
    : module_(module),
      verdicts_(verdicts),
      choices_(choices),
      exact_(exact),
      longestBlock_(longestBlock),
      setting_(setting),
      locale_(Locale()),
      judgeSaturation_(exact) {}

SessionEngine::~SessionEngine() {
  for (auto& cohort : cohorts_) {
    if (cohort->started) Release(*cohort);
    for (auto& e : cohort->effects) Destroy(*e);
  }
}

template <typename Detail>
bool SessionEngine::Expect(bool ok, const char* check, Detail&& detail) {
  if (ok) {
    verdicts_.Passed(check);
  } else if constexpr (std::is_invocable_v<Detail>) {
    verdicts_.Failed(check, detail());
  } else {
    verdicts_.Failed(check, detail);
  }
  return ok;
}

SessionEngine::Cohort& SessionEngine::AddCohort(int count) {
  auto cohort = std::make_unique<Cohort>();
  for (int i = 0; i < count; ++i) cohort->effects.push_back(Create());
  cohorts_.push_back(std::move(cohort));
  return *cohorts_.back();
}

void SessionEngine::Step() {
  Cohort& cohort = *cohorts_[choices_.Below(static_cast<uint32_t>(cohorts_.size()))];
  const uint32_t choice = choices_.Below(100);
  if (choice < 55) {
    // Only this module promises that Process before Init touches nothing.
    if (cohort.started || (exact_ && choice < 4)) return Process(cohort);
    return Init(cohort);
  }
  // A second Init without Release starts afresh: this module's promise.
  if (choice < 58) return cohort.started && !exact_ ? Process(cohort) : Init(cohort);
  if (choice < 63) return SetRatio(cohort);
  if (choice < 67) return ReadParameters(cohort);
  if (choice < 69) return SetOther(cohort);
  if (choice < 73) return OfferFormat(cohort, choices_.OneIn(2));
  if (choice < 75) return GetPinFormat(cohort);
  if (choice < 77) return GetPinName(cohort);
  if (choice < 79) return DeclareParameters(cohort);
  if (choice < 80) return GetName(cohort);
  if (choice < 82) return Hooks(cohort);
  if (choice < 84) {
    setting_ = choices_.Pick(FloatSettings);
    return;
  }
  if (cohort.started) Release(cohort);
  if (choice < 94) return;
  for (auto& e : cohort.effects) {
    Destroy(*e);
    e = Create();
  }
  cohort.model = StreamModel();  // a new object starts from the defaults
}

// ---- Calls ------------------------------------------------------------------

std::unique_ptr<SessionEngine::Effect> SessionEngine::Create() {
  auto e = std::make_unique<Effect>();
  // LoadEffect's two values are the host's; the module only keeps them.
  const int32_t a = static_cast<int32_t>(choices_.Word()),
                b = static_cast<int32_t>(choices_.Word());
  const int strays = StrayRequestCount();
  verdicts_.BeginCall(CallLabel(LoadLabel), -1);
  SetFloatSetting(setting_);
  const SlotOutcome outcome =
      CallExport(reinterpret_cast<const void*>(module_.loadEffect),
                 {Word(reinterpret_cast<void*>(&CountingCallback)), Word(a), Word(b)});
  SetFloatSetting(DefaultSetting);
  verdicts_.EndCall();
  Judge(LoadLabel, outcome, "");
  e->effect = reinterpret_cast<vad::VelmEffect*>(static_cast<uintptr_t>(outcome.result));
  if (!Expect(e->effect != nullptr, "LoadEffect returns an object", "null")) std::abort();
  Expect(StrayRequestCount() == strays, "LoadEffect sends no request", "it sent one");
  e->host.Adopt(e->effect);
  ++effects;
  return e;
}

void SessionEngine::Destroy(Effect& e) {
  e.host.Forget(e.effect);
  const int strays = StrayRequestCount();
  verdicts_.BeginCall(CallLabel(UnloadLabel), -1);
  SetFloatSetting(setting_);
  const SlotOutcome outcome =
      CallExport(reinterpret_cast<const void*>(module_.unloadEffect), {Word(e.effect)});
  SetFloatSetting(DefaultSetting);
  verdicts_.EndCall();
  Judge(UnloadLabel, outcome, "");
  Expect(outcome.result == 1, "UnLoadEffect returns 1",
         [&] { return "returned " + std::to_string(outcome.result); });
  Expect(StrayRequestCount() == strays, "UnLoadEffect sends no request", "it sent one");
  e.effect = nullptr;
}

SlotOutcome SessionEngine::Call(Effect& e, int slot, ArgumentWords words, bool countAllocations,
                                int32_t blockLength, const char* context) {
  e.host.requests.clear();
  // Nothing of the host's own runs while counting but the callback, which pauses it.
  const bool counts = countAllocations && verdicts_.CountsAllocations();
  verdicts_.BeginCall(CallLabel(slot), blockLength);
  if (counts) {
    counted = 0;
    counting = &verdicts_;
    verdicts_.StartCounting();
  }
  SetFloatSetting(setting_);
  const SlotOutcome outcome = CallSlot(e.effect, slot, words);
  SetFloatSetting(DefaultSetting);
  if (counts) {
    counting = nullptr;
    counted += verdicts_.StopCounting();
  }
  verdicts_.EndCall();
  ++calls;
  Judge(slot, outcome, context);
  if (countAllocations) {
    Expect(
        counted == 0,
        slot == vad::SlotProcess ? "Process allocates nothing"
                                 : "GetParameter and SetParameter allocate nothing",
        [&] { return std::to_string(counted) + " allocations in one call to " + CallLabel(slot); });
    counted = 0;
  }
  return outcome;
}

// Each call rule a check of its own; changed status flags are a note.
void SessionEngine::Judge(int label, const SlotOutcome& outcome, const char* context) {
  size_t index = 0;
  for (CallRule rule : CallRules) {
    Expect(outcome.Kept(rule), CallName(label, 1 + index++).c_str(),
           [&] { return outcome.Problem(rule) + context; });
  }
  const std::string now = Locale();
  if (!Expect(now == locale_, CallName(label, 1 + index).c_str(),
              [&] { return locale_ + " -> " + now; })) {
    std::setlocale(LC_ALL, locale_.c_str());  // so that the next call is judged on its own
  }
  Expect(outcome.mxcsrBefore == setting_.mxcsr, "the host's MXCSR reaches the call", [&] {
    return Hex(outcome.mxcsrBefore) + " instead of " + Hex(setting_.mxcsr) + " in " +
           CallLabel(label);
  });
  if (outcome.StatusFlagsChanged() && !(noted_ & 1u << label)) {
    noted_ |= 1u << label;
    verdicts_.Note(std::string(CallLabel(label)) + " status flags",
                   std::string(CallLabel(label)) + " changed " + outcome.StatusFlagsNote() +
                       ": flags raised by arithmetic are no fault, the settings are kept");
  }
}

SessionEngine::Expected SessionEngine::FromTable(const ExpectedRequest& request,
                                                 const void* record) {
  switch (request.pointer) {
    case RequestPointer::Null: return {request.code, request.index, nullptr, false};
    case RequestPointer::Record: return {request.code, request.index, record, false};
    case RequestPointer::One:
      return {request.code, request.index, reinterpret_cast<const void*>(1), false};
    case RequestPointer::Any: break;
  }
  return {request.code, request.index, nullptr, true};
}

void SessionEngine::Requests(Effect& e, const std::vector<Expected>& expected, const char* check) {
  const std::vector<RecordedRequest>& got = e.host.requests;
  bool same = got.size() == expected.size();
  size_t i = 0;
  for (const Expected& each : expected) {
    if (!same) break;
    const RecordedRequest& r = got[i++];
    same = r.effect == e.effect && r.code == each.code && r.index == each.index &&
           (each.anyPointer || r.pointer == each.pointer);
  }
  Expect(same, check, [&] {
    std::string text = std::to_string(got.size()) + " requests";
    for (const RecordedRequest& r : got) {
      char one[64];
      std::snprintf(one, sizeof one, " %d/%d (pointer %p%s)", r.code, r.index, r.pointer,
                    r.effect == e.effect ? "" : ", another object");
      text += one;
    }
    return text;
  });
}

// Host-owned bytes the module must pass on or leave alone: zeros, all ones,
// or random bits.
void SessionEngine::FillBytes(uint8_t* bytes, size_t count) {
  const uint32_t kind = choices_.Below(4);
  if (kind < 2) return void(std::memset(bytes, kind ? 0xFF : 0, count));
  Random random(choices_.Word());
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(random.Next() >> 11);
}

// ---- Init, Release, the ratio -------------------------------------------------

void SessionEngine::Init(Cohort& cohort) {
  static const int32_t lengths[] = {512,  160,  1,     0,     -1,        -512,     441,
                                    1024, 4096, 16384, 44100, INT32_MAX, INT32_MIN};
  static const int32_t types[] = {1, 1, 1, 0, 2, 3, 4, -1, 100};
  const uint32_t kind = choices_.Below(16);
  const int32_t blockLength = kind == 0  ? static_cast<int32_t>(choices_.Word())
                              : kind < 4 ? choices_.Between(1, 20000)
                                         : choices_.Pick(lengths);
  const int32_t sampleType =
      choices_.OneIn(16) ? static_cast<int32_t>(choices_.Word()) : choices_.Pick(types);
  Init(cohort, blockLength, sampleType);
}

void SessionEngine::Init(Cohort& cohort, int32_t blockLength, int32_t sampleType) {
  for (auto& e : cohort.effects) {
    e->host.blockLength = blockLength;
    e->host.sampleType = sampleType;
    Call(*e, vad::SlotInit, {});
    Requests(*e, InitRequests, "Init sends 29/NotifyInit, 11, 17");
  }
  cohort.model.Init(blockLength, sampleType);
  cohort.started = true;
  cohort.decisionRead = 0;
  for (auto& e : cohort.effects) State(cohort, *e, false);
}

void SessionEngine::Release(Cohort& cohort) {
  for (auto& e : cohort.effects) {
    Call(*e, vad::SlotRelease, {});
    Requests(*e, {}, "Release sends nothing");
  }
  cohort.started = false;
}

void SessionEngine::SetRatio(Cohort& cohort) {
  const uint32_t kind = choices_.Below(6);
  const uint64_t bits = kind == 0  ? choices_.Word64()
                        : kind < 3 ? Bits(choices_.Between(0, 1 << 20) * (12.0 / (1 << 20)))
                                   : choices_.Pick(SpecialDoubles);
  double value;
  std::memcpy(&value, &bits, 8);
  SetRatio(cohort, value);
}

void SessionEngine::SetRatio(Cohort& cohort, double value) {
  const bool changes = !(value == cohort.model.Threshold());
  const uint32_t unused = choices_.Word();
  for (auto& e : cohort.effects) {
    alignas(8) uint8_t given[16];
    std::memcpy(given, &value, 8);
    std::memset(given + 8, Untouched, 8);
    Call(*e, vad::SlotSetParameter, {vad::ParamThreshold, Word(given), unused}, true);
    if (changes) {
      Requests(*e, RatioChangedRequests,
               "SetParameter on the ratio notifies 29/1 when the value changes");
    } else {
      Requests(*e, {}, "SetParameter with the stored ratio sends nothing");
    }
    Expect(std::memcmp(given, &value, 8) == 0 && given[8] == Untouched,
           "SetParameter leaves the value it is given unchanged",
           "it wrote into the ratio's value");
  }
  cohort.model.SetThreshold(value);
  for (auto& e : cohort.effects) State(cohort, *e, false);
}

// SetParameter with the decision's id or an unknown id.
void SessionEngine::SetOther(Cohort& cohort) {
  static const int32_t ids[] = {vad::ParamVadStatus, 3, -1, 255, INT32_MIN};
  const int32_t id = choices_.OneIn(8) ? static_cast<int32_t>(choices_.Word()) : choices_.Pick(ids);
  if (id == vad::ParamThreshold || id == vad::ParamPinType) return;
  uint8_t host[sizeof(PinBuffer)];
  FillBytes(host, sizeof host);
  const uint32_t unused = choices_.Word();
  for (auto& e : cohort.effects) {
    alignas(8) uint8_t value[sizeof host];
    std::memcpy(value, host, sizeof host);
    Call(*e, vad::SlotSetParameter, {Word(id), Word(value), unused}, true);
    Requests(*e, {}, "SetParameter for a read-only or unknown id sends nothing");
    Expect(std::memcmp(value, host, sizeof host) == 0,
           "SetParameter leaves the value it is given unchanged",
           [&] { return "id " + std::to_string(id); });
    State(cohort, *e, false);
  }
}

// The decision through GetParameter, the ratio, and in exact mode the noise
// level at its fixed offset in the object (NaN matches any NaN: its payload
// depends on the order of operands, which the description leaves free).
void SessionEngine::State(Cohort& cohort, Effect& e, bool afterProcess) {
  alignas(8) uint8_t value[16];
  std::memset(value, Untouched, sizeof value);
  const SlotOutcome outcome =
      Call(e, vad::SlotGetParameter, {vad::ParamVadStatus, Word(value)}, true);
  Expect(outcome.result == 0, "GetParameter returns 0",
         [&] { return "id 0: " + std::to_string(outcome.result); });
  Requests(e, {}, "GetParameter for ids other than the pin type sends nothing");
  int32_t decision;
  std::memcpy(&decision, value, 4);
  Expect(decision == cohort.model.Decision(),
         "GetParameter(VAD Status) gives the latest frame's decision", [&] {
           return "read " + std::to_string(decision) + ", model " +
                  std::to_string(cohort.model.Decision()) + " after " +
                  std::to_string(cohort.model.Samples()) + " samples";
         });
  Expect(value[4] == Untouched,
         "GetParameter writes exactly the value's size, nothing for an unknown id", "id 0");
  if (afterProcess && &e == cohort.effects[0].get()) cohort.decisionRead = decision;
  if (afterProcess && !exact_) return;
  std::memset(value, Untouched, sizeof value);
  Call(e, vad::SlotGetParameter, {vad::ParamThreshold, Word(value)}, true);
  Requests(e, {}, "GetParameter for ids other than the pin type sends nothing");
  double ratio;
  std::memcpy(&ratio, value, 8);
  const double& stored = cohort.model.Threshold();
  Expect(
      std::memcmp(&ratio, &stored, 8) == 0 || (!exact_ && std::isnan(ratio) && std::isnan(stored)),
      "GetParameter(ratio) gives the stored ratio", [&] {
        char text[80];
        std::snprintf(text, sizeof text, "%a (%#llx), the model %a", ratio,
                      static_cast<unsigned long long>(Bits(ratio)), stored);
        return std::string(text);
      });
  Expect(value[8] == Untouched,
         "GetParameter writes exactly the value's size, nothing for an unknown id", "id 1");
  if (exact_ && cohort.started) {
    double noise;
    std::memcpy(&noise, reinterpret_cast<const uint8_t*>(e.effect) + 48, 8);
    const double model = cohort.model.NoiseLevel();
    Expect(Bits(noise) == Bits(model) || (std::isnan(noise) && std::isnan(model)),
           "the noise level is the model's", [&] {
             char text[96];
             std::snprintf(text, sizeof text, "noiseLevel %a, the model has %a (sample %lld)",
                           noise, model, static_cast<long long>(cohort.model.Samples()));
             return std::string(text);
           });
  }
}

void SessionEngine::ReadParameters(Cohort& cohort) {
  static const int32_t ids[] = {0, 1, 2, 2, 3, -1, 77, 100, INT32_MIN, INT32_MAX};
  const int32_t id =
      choices_.OneIn(16) ? static_cast<int32_t>(choices_.Word()) : choices_.Pick(ids);
  std::array<uint8_t, sizeof(PinBuffer)> pinFormat;
  FillBytes(pinFormat.data(), pinFormat.size());
  const int32_t answer = static_cast<int32_t>(choices_.Word());
  for (auto& e : cohort.effects) {
    e->host.pinFormat = pinFormat;
    e->host.answer = answer;
    alignas(8) uint8_t value[sizeof(PinBuffer) + 8];
    std::memset(value, Untouched, sizeof value);
    const SlotOutcome outcome = Call(*e, vad::SlotGetParameter, {Word(id), Word(value)}, true);
    Expect(outcome.result == 0, "GetParameter returns 0",
           [&] { return "id " + std::to_string(id) + ": " + std::to_string(outcome.result); });
    const size_t written = id == 0 ? 4 : id == 1 ? 8 : id == 2 ? sizeof(PinBuffer) : 0;
    Expect(std::all_of(value + written, std::end(value), [](uint8_t b) { return b == Untouched; }),
           "GetParameter writes exactly the value's size, nothing for an unknown id",
           [&] { return "id " + std::to_string(id); });
    if (id == vad::ParamPinType) {
      Requests(*e, PinTypeRequests, "GetParameter(Pin Type) sends 8 only");
      Expect(!e->host.requests.empty() && e->host.requests[0].pointer != nullptr &&
                 std::memcmp(value, pinFormat.data(), pinFormat.size()) == 0,
             "GetParameter(Pin Type) passes on the host's record", "another record");
    } else {
      Requests(*e, {}, "GetParameter for ids other than the pin type sends nothing");
    }
    if (id == vad::ParamVadStatus || id == vad::ParamThreshold) State(cohort, *e, false);
  }
}

// ApplyPinFormat, or SetParameter(Pin Type), which runs the same acceptance.
void SessionEngine::OfferFormat(Cohort& cohort, bool viaParameter) {
  PinBuffer offered;
  FillBytes(reinterpret_cast<uint8_t*>(&offered), sizeof offered);
  const uint32_t kind = choices_.Below(4);
  offered.format = kind == 0   ? choices_.Word()
                   : kind == 1 ? choices_.Word() & 0x7F
                               : choices_.Pick(FormatWords);
  const bool accepted = StreamModel::FormatOf(offered.format) != vad::FormatNone;
  const uint32_t words[2] = {choices_.Word(), choices_.Word()};
  for (auto& e : cohort.effects) {
    PinBuffer offer = offered;
    if (viaParameter) {
      Call(*e, vad::SlotSetParameter, {vad::ParamPinType, Word(&offer), words[0]}, true);
    } else {
      const SlotOutcome outcome =
          Call(*e, vad::SlotApplyPinFormat, {words[0], words[1], Word(&offer)});
      Expect(outcome.result == 0, "ApplyPinFormat returns 0",
             [&] { return "returned " + std::to_string(outcome.result); });
    }
    if (!accepted) {
      Requests(*e, {}, "a refused format word sends nothing");
      Expect(std::memcmp(&offer, &offered, sizeof offer) == 0,
             "a refused format word leaves the offer unchanged",
             [&] { return Hex(offered.format); });
      continue;
    }
    Requests(*e, AcceptedFormatRequests, "an accepted format sends 6, 7/0, 7/1, 29/2", &offer);
    bool handed = e->host.requests.size() == std::size(AcceptedFormatRequests);
    PinBuffer want = offered;
    for (size_t i = 0; handed && i < 3; ++i) {
      want.isInput = i == 0 ? 1 : 0;
      handed = e->host.requests[i].record ==
               std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&want),
                                    reinterpret_cast<uint8_t*>(&want) + sizeof want);
    }
    Expect(handed && std::memcmp(&offer, &want, sizeof offer) == 0,
           "an accepted format hands the host the offer, isInput 1 then 0, and leaves it so",
           [&] { return Hex(offered.format); });
  }
  if (accepted) cohort.format = offered.format;  // what the host then puts in the input record
}

// ---- The descriptions -----------------------------------------------------------

void SessionEngine::GetPinFormat(Cohort& cohort) {
  static const int32_t directions[] = {0, 1, 0, 1, 2, -1, INT32_MIN};
  const int32_t direction =
      choices_.OneIn(16) ? static_cast<int32_t>(choices_.Word()) : choices_.Pick(directions);
  static const int32_t answers[] = {512, 160, 1, 0, -1, -512, 1024, 44100, INT32_MAX, INT32_MIN};
  const int32_t blockLength = choices_.Pick(answers);
  PinBuffer host;
  FillBytes(reinterpret_cast<uint8_t*>(&host), sizeof host);
  const uint32_t unused = choices_.Word();
  const bool known = direction == 0 || direction == 1;
  PinBuffer want = host;
  if (known) {
    want.format = 2;
    want.isInput = direction == 0 ? 1 : 0;
    want.sampleCount = want.blockLength = blockLength;
  }
  for (auto& e : cohort.effects) {
    e->host.blockLength = blockLength;
    PinBuffer pin = host;
    const SlotOutcome outcome =
        Call(*e, vad::SlotGetPinFormat, {unused, Word(direction), Word(&pin)});
    if (known) {
      Requests(*e, PinFormatRequests, "GetPinFormat sends 11 (pointer 1) for directions 0 and 1");
    } else {
      Requests(*e, {}, "GetPinFormat for another direction sends nothing");
    }
    Expect(static_cast<int32_t>(outcome.result) == (known ? direction : -1),
           "GetPinFormat returns the direction, -1 for another", [&] {
             return std::to_string(direction) + ": " +
                    std::to_string(static_cast<int32_t>(outcome.result));
           });
    Expect(std::memcmp(&pin, &want, sizeof pin) == 0,
           "GetPinFormat writes format 2, isInput and both counts only",
           [&] { return "direction " + std::to_string(direction); });
  }
}

void SessionEngine::GetPinName(Cohort& cohort) {
  const ExpectedPinName& want = choices_.Pick(ExpectedPinNames);
  const size_t written = want.name ? std::strlen(want.name) + 1 : 0;
  for (auto& e : cohort.effects) {
    char name[16];
    std::memset(name, Untouched, sizeof name);
    const SlotOutcome outcome =
        Call(*e, vad::SlotGetPinName, {Word(want.pin), Word(want.direction), Word(name)});
    Requests(*e, {}, "GetPinName sends nothing");
    Expect((outcome.result & 0xFF) == 1, "GetPinName returns true",
           [&] { return "low byte " + std::to_string(outcome.result & 0xFF); });
    Expect((!want.name || std::memcmp(name, want.name, written) == 0) &&
               std::all_of(name + written, std::end(name),
                           [](char c) { return static_cast<uint8_t>(c) == Untouched; }),
           "GetPinName writes the pin's name and nothing else", [&] {
             return "pin " + std::to_string(want.pin) + ", direction " +
                    std::to_string(want.direction);
           });
  }
}

void SessionEngine::DeclareParameters(Cohort& cohort) {
  const int32_t answer = static_cast<int32_t>(choices_.Word());
  for (auto& e : cohort.effects) {
    e->host.answer = answer;
    Call(*e, vad::SlotDeclareParameters, {});
    std::vector<Expected> declared;  // each with the module's record as its pointer
    for (const ExpectedParameter& parameter : ExpectedParameters)
      declared.push_back({DeclarationCode, parameter.requestIndex});
    Requests(*e, declared, "DeclareParameters sends 27 with index 1, 0, 0");
    for (size_t i = 0; i < e->host.requests.size() && i < std::size(ExpectedParameters); ++i) {
      const ExpectedParameter& want = ExpectedParameters[i];
      const std::vector<uint8_t>& record = e->host.requests[i].record;
      vad::ParameterDecl decl{};
      if (record.size() == sizeof decl) std::memcpy(&decl, record.data(), sizeof decl);
      Expect(record.size() == sizeof decl &&
                 std::strncmp(decl.paramName, want.name, sizeof decl.paramName) == 0 &&
                 decl.paramId == want.paramId && decl.valueSize == want.valueSize,
             "DeclareParameters declares \"Threshold Dedcision\", \"VAD Status\", \"Pin Type\"",
             [&] { return "declaration " + std::to_string(i + 1) + " is not " + want.name; });
    }
  }
}

void SessionEngine::GetName(Cohort& cohort) {
  for (auto& e : cohort.effects) {
    char name[16];
    std::memset(name, Untouched, sizeof name);
    Call(*e, vad::SlotGetName, {Word(name)});
    Requests(*e, {}, "GetName sends nothing");
    static constexpr char want[12] = "VAD";
    Expect(std::memcmp(name, want, sizeof want) == 0 && static_cast<uint8_t>(name[12]) == Untouched,
           "GetName writes \"VAD\" and nine zeros", "other bytes");
  }
}

// The hooks: 6 and 8 signal 129, 7 and 9 signal 130 and return the host's
// answer; the rest keep their defaults and send nothing. Eleven words for
// every slot: each must remove only its own.
void SessionEngine::Hooks(Cohort& cohort) {
  const uint32_t which = choices_.Below(std::size(HookSignals) + std::size(SilentHooks));
  const bool signals = which < std::size(HookSignals);
  const int slot = signals ? HookSignals[which].slot : SilentHooks[which - std::size(HookSignals)];
  const int32_t answer = static_cast<int32_t>(choices_.Word());
  uint32_t w[11];
  FillBytes(reinterpret_cast<uint8_t*>(w), sizeof w);
  for (auto& e : cohort.effects) {
    e->host.answer = answer;
    const SlotOutcome outcome = Call(*e, slot, ArgumentWords(w, std::size(w)));
    if (signals) {
      Requests(*e, {{HookSignals[which].code, 0, nullptr, false}},
               "Hook6 and Hook8 send 129, Hook7 and Hook9 130");
    } else {
      Requests(*e, {}, "the hooks other than 6 to 9 send nothing");
    }
    Expect(IsExpectedResult(PlugInSlotResults[slot], outcome.result, answer, e->effect, 0),
           "every hook returns its documented result", [&] {
             return std::string(CallLabel(slot)) + " returned " +
                    std::to_string(static_cast<int32_t>(outcome.result));
           });
  }
}

// ---- Process -------------------------------------------------------------------

std::vector<uint8_t> SessionEngine::Samples(uint32_t formatWord, int32_t count, bool subnormals) {
  const SampleFormat format = StreamModel::FormatOf(formatWord);
  const int size = SampleSize(format);
  std::vector<uint8_t> samples(count > 0 ? static_cast<size_t>(count) * size : 0);
  if (count <= 0) return samples;
  uint8_t* const data = samples.data();
  if (format == vad::FormatNone) return std::memset(data, 0x7F, samples.size()), samples;
  static const double scales[] = {1.0,     30.0,    300.0,        6000.0, 32767.0, 2048.0,
                                  65536.0, 32768.0, 2147483647.0, 1e-300, 1e300,   4.0};
  const uint32_t mode = subnormals ? 8 : choices_.Below(8);
  Random random(choices_.Word());
  const double scale = choices_.Pick(scales);
  switch (mode) {
    case 0: break;  // zeros
    case 1:         // one special value throughout
      StoreSample(format, data, true, choices_.Word(), 0, random.Next());
      for (int32_t i = 1; i < count; ++i) std::memcpy(data + i * size, data, size);
      break;
    case 2: {  // noise with special values sprinkled in
      const uint32_t every = 1 + choices_.Below(64);
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t draw = random.Next();
        StoreSample(format, data + i * size, draw % every == 0, random.Next(),
                    random.Signed() * scale, draw);
      }
      break;
    }
    case 3: {  // the choices' own bytes, repeated to fill the block
      const size_t taken = std::min<size_t>(samples.size(), 256);
      for (size_t i = 0; i < taken; i += 4) {
        const uint32_t word = choices_.Word();
        std::memcpy(data + i, &word, std::min<size_t>(4, taken - i));
      }
      for (size_t i = taken; i < samples.size(); ++i) data[i] = data[i % taken];
      break;
    }
    case 4:  // random bits: every NaN payload, subnormal and extreme
      for (size_t i = 0; i < samples.size(); ++i)
        data[i] = static_cast<uint8_t>(random.Next() >> 13);
      break;
    case 8:  // subnormals only (integers: noise)
      for (int32_t i = 0; i < count; ++i) {
        double value = random.Signed() * scale;
        if (format == vad::FormatDouble) value = std::ldexp(random.Signed(), -1022);
        if (format == vad::FormatFloat) value = std::ldexp(random.Signed(), -126);
        StoreSample(format, data + i * size, false, 0, value, 0);
      }
      break;
    default:  // noise
      for (int32_t i = 0; i < count; ++i)
        StoreSample(format, data + i * size, false, 0, random.Signed() * scale, 0);
      break;
  }
  return samples;
}

void SessionEngine::Process(Cohort& cohort) {
  if (choices_.OneIn(8))
    cohort.format = choices_.OneIn(8) ? choices_.Word() : choices_.Pick(FormatWords);
  static const int32_t lengths[] = {0,    1,    2,    3,    5,    7,    13,  31,   127,      160,
                                    255,  256,  257,  509,  511,  512,  513, 1021, 1023,     1024,
                                    1025, 1300, 4093, 4096, 4999, 5000, -1,  -512, INT32_MIN};
  const uint32_t kind = choices_.Below(4);
  const int32_t count = kind == 0   ? choices_.Between(1, 64)
                        : kind == 1 ? choices_.Between(1, longestBlock_)
                                    : choices_.Pick(lengths);
  Process(cohort, count, cohort.format, Samples(cohort.format, count));
}

void SessionEngine::Process(Cohort& cohort, int32_t count, uint32_t formatWord,
                            const std::vector<uint8_t>& input, const char* vadCheck) {
  const SampleFormat format = StreamModel::FormatOf(formatWord);
  const int size = SampleSize(format);
  const size_t bytes = count > 0 ? static_cast<size_t>(count) * size : 0;
  // 1: "Output" shares the input buffer, 2: "VAD" does.
  bool outNull = false, vadNull = false;
  int shared = 0;
  if (!plainBuffers_) {
    outNull = choices_.OneIn(10), vadNull = choices_.OneIn(10);
    shared = choices_.OneIn(6) ? choices_.Between(1, 2) : 0;
  }
  uint8_t hostBytes[3][sizeof(PinBuffer)];
  for (auto& record : hostBytes) FillBytes(record, sizeof record);
  const uint32_t unused = choices_.Word();
  std::vector<uint8_t> poison(bytes);
  Poison(format, poison.data(), std::max(count, 0));

  const bool moves = cohort.started;
  StreamModel::Block expected;
  if (moves) expected = cohort.model.Process(format, input.data(), count);
  std::vector<uint8_t> first[3];
  for (size_t which = 0; which < cohort.effects.size(); ++which) {
    Effect& e = *cohort.effects[which];
    // Host buffers against an inaccessible page, records and pointer arrays
    // too, reused from block to block.
    GuardedBuffer &in = buffers_[0], &out = buffers_[1], &vad = buffers_[2];
    GuardedBuffer &records = buffers_[3], &inputs = buffers_[4], &outputs = buffers_[5];
    in.Reset(bytes), out.Reset(bytes), vad.Reset(bytes);
    records.Reset(sizeof hostBytes), inputs.Reset(4), outputs.Reset(8);
    if (bytes) std::memcpy(in.data(), input.data(), bytes);
    if (bytes) std::memcpy(out.data(), poison.data(), bytes);
    if (bytes) std::memcpy(vad.data(), poison.data(), bytes);
    uint8_t* const outData = outNull ? nullptr : shared == 1 ? in.data() : out.data();
    uint8_t* const vadData = vadNull ? nullptr : shared == 2 ? in.data() : vad.data();
    PinBuffer* pins = reinterpret_cast<PinBuffer*>(records.data());
    std::memcpy(pins, hostBytes, sizeof hostBytes);
    for (int pin = 0; pin < 3; ++pin) {
      pins[pin].data = pin == 0 ? in.data() : pin == 1 ? outData : vadData;
      // The module reads the count from the input record alone; only exact
      // mode leaves the outputs' fields as the host's random bytes.
      if (pin == 0 || !exact_) {
        pins[pin].isInput = pin == 0;
        pins[pin].sampleCount = pins[pin].blockLength = count;
      }
    }
    pins[0].format = formatWord;
    const std::vector<uint8_t> recordsBefore(records.data(), records.data() + records.size());
    PinBuffer* inputList = &pins[0];
    PinBuffer* outputList[2] = {&pins[1], &pins[2]};
    std::memcpy(inputs.data(), &inputList, 4);
    std::memcpy(outputs.data(), outputList, 8);

    char context[128];
    std::snprintf(context, sizeof context,
                  " (format word %s, %d samples, %s%s%s, x87 %s, MXCSR %s)",
                  Hex(formatWord).c_str(), count, shared ? "in place" : "out of place",
                  outData ? "" : ", no Output", vadData ? "" : ", no VAD",
                  Hex(setting_.x87).c_str(), Hex(setting_.mxcsr).c_str());
    const SlotOutcome outcome =
        Call(e, vad::SlotProcess, {Word(inputs.data()), Word(outputs.data()), unused}, true, count,
             context);
    Expect(outcome.result == 1, "Process returns 1",
           [&] { return "returned " + std::to_string(outcome.result); });
    Requests(e, {}, "Process sends no request");
    Expect(in.GuardsIntact() && out.GuardsIntact() && vad.GuardsIntact() &&
               records.GuardsIntact() && inputs.GuardsIntact() && outputs.GuardsIntact(),
           "Process writes nothing in front of a host buffer",
           "the guard bytes before a buffer changed");
    Expect(std::memcmp(records.data(), recordsBefore.data(), records.size()) == 0,
           "Process writes no field of a pin record", "a PinBuffer record changed");
    Expect(std::memcmp(inputs.data(), &inputList, 4) == 0 &&
               std::memcmp(outputs.data(), outputList, 8) == 0,
           "Process writes no field of a pin record", "a pin array changed");

    // What each buffer must hold now.
    const bool written = moves && expected.written;
    const uint8_t* wantIn = input.data();
    if (written && shared == 1 && outData) wantIn = expected.output.data();
    if (written && shared == 2 && vadData) wantIn = expected.vad.data();
    const uint8_t* wantOut =
        written && outData == out.data() ? expected.output.data() : poison.data();
    const uint8_t* wantVad = written && vadData == vad.data() ? expected.vad.data() : poison.data();
    auto same = [&](const GuardedBuffer& buffer, const uint8_t* want) {
      return bytes == 0 || std::memcmp(buffer.data(), want, bytes) == 0;
    };
    if (!moves) {
      Expect(same(in, wantIn) && same(out, wantOut) && same(vad, wantVad),
             "Process before Init or after Release returns 1 and touches nothing",
             "a sample changed");
    } else if (!expected.written) {
      // A word that matches no pattern moves no samples: the pins keep what they held.
      Expect(same(in, wantIn) && same(out, wantOut) && same(vad, wantVad),
             "Process with a format word that matches no pattern writes no sample",
             "an output changed");
    } else if (which == 0) {
      if (outData != in.data() && vadData != in.data()) {
        Expect(same(in, wantIn), "Process leaves the input unchanged when processing out of place",
               "the input samples changed");
      }
      Expect((outData == out.data() || same(out, wantOut)) &&
                 (vadData == vad.data() || same(vad, wantVad)),
             "Process writes only the buffers it is given", "a buffer it was not given changed");
      CheckPins(cohort, format, count, outData, vadData, shared == 2, expected, vadCheck);
    }
    if (which == 0) {
      for (const GuardedBuffer* buffer : {&in, &out, &vad}) {
        first[buffer == &in    ? 0
              : buffer == &out ? 1
                               : 2]
            .assign(buffer->data(), buffer->data() + bytes);
      }
    } else {
      Expect(same(in, first[0].data()) && same(out, first[1].data()) && same(vad, first[2].data()),
             "two effects fed the same calls give identical bytes", "their outputs differ");
    }
    State(cohort, e, true);
  }
  if (!moves || count <= 0) return;
  samples += static_cast<long long>(count) * static_cast<long long>(cohort.effects.size());
  ++blocks;
  activeBlocks += cohort.model.Decision() == 1;
}

void SessionEngine::CheckPins(Cohort& cohort, SampleFormat format, int32_t count,
                              const uint8_t* out, const uint8_t* vad, bool vadShared,
                              const StreamModel::Block& expected, const char* vadCheck) {
  if (count <= 0) return;
  const int64_t start = cohort.model.Samples() - count;
  const int size = vad::BytesPerSample(format);
  const bool integer = format == vad::FormatInt16 || format == vad::FormatInt32;
  int32_t unwritten = -1, differs = -1;
  for (int32_t i = 0; out && i < count && unwritten < 0 && differs < 0; ++i) {
    const double delayed = expected.delayed[i];
    // An integer pin has no fixed value for a NaN or an out-of-range value
    // left in the frame by an earlier sample type.
    if (integer && !judgeSaturation_ && !(delayed >= -2147483648.0 && delayed < 2147483648.0))
      continue;
    const uint8_t* got = out + static_cast<size_t>(i) * size;
    const uint8_t* want = expected.output.data() + static_cast<size_t>(i) * size;
    if (std::memcmp(got, want, size) == 0) continue;
    (IsPoison(format, got) && !IsPoison(format, want) ? unwritten : differs) = i;
  }
  if (out) {
    Expect(unwritten < 0, "Process writes every sample of \"Output\"", [&] {
      return "sample " + std::to_string(unwritten) + " of a block of " + std::to_string(count) +
             " still holds the poison pattern";
    });
    Expect(
        differs < 0,
        outputCheck_ ? outputCheck_ : "\"Output\" is the input delayed by 512 samples, bit for bit",
        [&] {
          std::string got, want;
          for (int b = size - 1; b >= 0; --b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", out[differs * size + b]);
            got += hex;
            std::snprintf(hex, sizeof hex, "%02x", expected.output[differs * size + b]);
            want += hex;
          }
          return "sample " + std::to_string(start + differs) + " since Init (block of " +
                 std::to_string(count) + ", position " + std::to_string(differs) +
                 ") differs from the input 512 samples earlier: " + got + " instead of " + want;
        });
  }
  if (!vad) return;
  bool binary = true, constant = true, vadUnwritten = false;
  int32_t firstBad = -1;
  double chunkValue = 0;
  uint8_t zero[8] = {}, one[8] = {};
  StoreSample(format, one, false, 0, 1.0, 0);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* got = vad + static_cast<size_t>(i) * size;
    const double value = PinNumber(format, got);
    if (IsPoison(format, got)) vadUnwritten = true;
    if (std::memcmp(got, zero, size) != 0 && std::memcmp(got, one, size) != 0) binary = false;
    if (i == 0 || (start + i) % StreamModel::Frame == 0)
      chunkValue = value;
    else if (value != chunkValue)
      constant = false;
    if (firstBad < 0 &&
        std::memcmp(got, expected.vad.data() + static_cast<size_t>(i) * size, size) != 0)
      firstBad = i;
  }
  Expect(!vadUnwritten, "Process writes every sample of \"VAD\"",
         "a sample still holds the poison pattern");
  Expect(binary, "\"VAD\" is 0 or 1 in the pin's sample type", "another value");
  Expect(constant, "\"VAD\" is constant within a chunk", "it changes inside a chunk");
  Expect(firstBad < 0,
         vadCheck ? vadCheck : "\"VAD\" carries the decision of the frame leaving on \"Output\"",
         [&] {
           return "sample " + std::to_string(start + firstBad) +
                  " since Init: the model's decision is " +
                  std::to_string(static_cast<int>(PinNumber(
                      format, expected.vad.data() + static_cast<size_t>(firstBad) * size)));
         });
  if (!vadShared) {
    const double firstValue = PinNumber(format, vad);
    Expect(firstValue == cohort.decisionRead,
           "the decision read through GetParameter matches the \"VAD\" pin", [&] {
             return "read " + std::to_string(cohort.decisionRead) + ", pin " +
                    std::to_string(firstValue);
           });
  }
}

}  // namespace vadhost
