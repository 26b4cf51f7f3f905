// libFuzzer target: the input bytes become a sequence of host calls on one or
// two effects of the native module, and every call is checked against what a
// host may rely on. Any difference ends the run with a trap and one line on
// stderr naming the call and what was wrong.
//
// Input format, read front to back (past the end every byte reads 0):
//   byte 0          number of effects (bit 0: one or two)
//   per effect      one byte (bit 0: two words follow for LoadEffect's values)
//   then, per call  one byte choosing the operation (and, bit 7, the effect),
//                   followed by the bytes that operation reads for its
//                   arguments: block lengths, format words, sample
//                   generators, parameter ids and values, host answers.
//
// Checked on every call: the stack words removed, EBX/ESI/EDI, the x87
// control word and MXCSR (under several unusual host settings), the C locale; the exact
// list of requests the call sends; every byte the call writes into host
// records and buffers, against the independent StreamModel for "Output",
// "VAD", the decision and the noise level; guard pages and guard bytes
// around every sample buffer; and zero allocations by Process, GetParameter
// and SetParameter outside the host's own callback.
#include <xmmintrin.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect/boundary.h"
#include "host/allocation_counter.h"
#include "host/guarded_buffer.h"
#include "host/module.h"
#include "host/random.h"
#include "host/raw_call.h"
#include "host/recording_host.h"
#include "host/stream_model.h"

namespace {

using vad::PinBuffer;
using vad::SampleFormat;
using vad::VelmEffect;
using vadhost::GuardedBuffer;
using vadhost::RecordedRequest;
using vadhost::RecordingHost;
using vadhost::SlotOutcome;
using vadhost::StreamModel;
using vadhost::Word;

[[noreturn]] __attribute__((format(printf, 1, 2))) void Fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "fuzz_calls: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  __builtin_trap();
}

#define EXPECT(condition, ...)           \
  do {                                   \
    if (!(condition)) Fail(__VA_ARGS__); \
  } while (0)

// The fuzz input as a stream of small decisions.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t(Byte()) << (8 * i);
    return word;
  }
  uint64_t Word64() { return Word() | uint64_t(Word()) << 32; }
  template <typename T, size_t N>
  T Pick(const T (&table)[N]) {
    return table[Byte() % N];
  }
  // Up to `count` raw bytes, consumed; fewer near the end.
  size_t Take(uint8_t* to, size_t count) {
    const size_t n = std::min(count, size_ - at_);
    std::memcpy(to, data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

using vadhost::Random;

// Host-owned bytes the module must pass on or leave alone: zeros, all ones,
// or bits drawn from a seed, so a record costs the input one to five bytes.
void FillBytes(Input& in, uint8_t* bytes, size_t count) {
  const uint8_t kind = in.Byte();
  if (kind < 2) return void(std::memset(bytes, kind ? 0xFF : 0, count));
  Random random(in.Word() | kind);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(random.Next() >> 11);
}

// ---- Allocation counting outside the host ---------------------------------
// The recording host copies records and grows its request log while it
// answers, so the count pauses for the length of every callback.

bool counting = false;
long allocations = 0;

int32_t VAD_STDCALL CountingCallback(VelmEffect* effect, int32_t code, int32_t index,
                                     void* pointer) {
  const bool paused = counting;
  if (paused) allocations += vadhost::AllocationCounter::Stop();
  const int32_t answer = RecordingHost::Callback()(effect, code, index, pointer);
  if (paused) vadhost::AllocationCounter::Start();
  return answer;
}

// ---- Calls through the raw table, under the host's floating-point settings --

struct FloatSetting {
  uint32_t mxcsr;
  uint16_t x87;
};
constexpr FloatSetting DefaultSetting = {0x1F80, 0x037F};
constexpr FloatSetting Settings[] = {
    DefaultSetting,   {0x9FC0, 0x037F},  // flush-to-zero and denormals-are-zero
    {0x3F80, 0x037F},                    // round down
    {0x5F80, 0x037F},                    // round up
    {0x7F80, 0x037F},                    // round toward zero
    {0x1FBF, 0x037F},                    // every sticky status flag already set
    {0x1F80, 0x007F},                    // x87 at 24-bit precision
    {0xFFC0, 0x0C7F},                    // all of it at once, x87 rounding toward zero
};
FloatSetting setting = DefaultSetting;

void SetFloatEnvironment(const FloatSetting& s) {
  _mm_setcsr(s.mxcsr);
  __asm__ __volatile__("fldcw %0" : : "m"(s.x87));
}

const char* const SlotNames[vad::SlotCount] = {
    "Destroy",          "GetName",      "Init",           "Process", "Release",
    "GetPinName",       "Hook6",        "Hook7",          "Hook8",   "Hook9",
    "SetParameter",     "GetParameter", "GetPinFormat",   "Hook13",  "Hook14",
    "Hook15",           "Hook16",       "Hook17",         "Hook18",  "Hook19",
    "Hook20",           "Hook21",       "ApplyPinFormat", "Hook23",  "Hook24",
    "DeclareParameters"};

// The host's C locale, as it was before the first call: no call may change it.
std::string hostLocale;

void ExpectLocaleKept(const char* call) {
  const char* now = std::setlocale(LC_ALL, nullptr);
  EXPECT(now && hostLocale == now, "%s changed the C locale from %s to %s", call,
         hostLocale.c_str(), now ? now : "(none)");
}

// The host of the running input; each call starts with an empty request log.
RecordingHost* theHost = nullptr;

// One slot call; `counted` makes allocations outside the host callback fail.
uint32_t Call(VelmEffect* effect, int slot, std::initializer_list<uint32_t> words,
              bool counted = false) {
  theHost->requests.clear();
  allocations = 0;
  counting = counted;
  if (counted) vadhost::AllocationCounter::Start();
  SetFloatEnvironment(setting);
  const SlotOutcome outcome = vadhost::CallSlot(effect, slot, words);
  SetFloatEnvironment(DefaultSetting);
  if (counted) allocations += vadhost::AllocationCounter::Stop();
  counting = false;
  EXPECT(outcome.Clean(), "%s (MXCSR %#x, x87 %#x): %s", SlotNames[slot], setting.mxcsr,
         setting.x87, outcome.Problems().c_str());
  EXPECT(outcome.mxcsrBefore == setting.mxcsr, "%s: the host's MXCSR did not reach the call",
         SlotNames[slot]);
  EXPECT(allocations == 0, "%s allocated %ld times outside the host callback", SlotNames[slot],
         allocations);
  ExpectLocaleKept(SlotNames[slot]);
  return outcome.result;
}

// ---- Expectations on the requests a call sent --------------------------------

struct Expected {
  int32_t code;
  int32_t index;
  const void* pointer;  // compared unless `anyPointer`
  bool anyPointer = false;
};

void ExpectRequests(const RecordingHost& host, VelmEffect* effect, const char* call,
                    std::initializer_list<Expected> expected) {
  EXPECT(host.requests.size() == expected.size(),
         "%s sent %zu requests, expected %zu (first code %d)", call, host.requests.size(),
         expected.size(), host.requests.empty() ? 0 : host.requests[0].code);
  size_t i = 0;
  for (const Expected& e : expected) {
    const RecordedRequest& r = host.requests[i++];
    EXPECT(r.effect == effect, "%s: request %zu names another object as effect", call, i);
    EXPECT(r.code == e.code && r.index == e.index, "%s: request %zu is (%d, %d), expected (%d, %d)",
           call, i, r.code, r.index, e.code, e.index);
    EXPECT(e.anyPointer || r.pointer == e.pointer,
           "%s: request %zu carries pointer %p, expected %p", call, i, r.pointer, e.pointer);
  }
}

// ---- Values from the input -----------------------------------------------------

uint32_t FormatWord(Input& in) {
  static constexpr uint32_t Words[] = {
      2,    0x41, 9, 5, 0x21, 3,    6,    0x43, 0x102, 0x0F, 0x0D,  0x61,       0x2D,
      0x69, 0,    1, 4, 8,    0x10, 0x11, 0x20, 0x40,  0x80, 0x100, 0xFFFFFFFF, 0xFFFFFFFD};
  const uint8_t choice = in.Byte();
  return choice < 224 ? Words[choice % (sizeof Words / sizeof Words[0])] : in.Word();
}

int32_t BlockLength(Input& in) {
  static constexpr int32_t Lengths[] = {1,   2,   3,    7,    31,   160,  255,  256,  257,  511,
                                        512, 513, 1023, 1024, 1025, 1300, 4096, 4999, 5000, 0};
  static constexpr int32_t Negative[] = {-1, -512, INT32_MIN};
  switch (in.Byte() % 8) {
    case 0: return 0;
    case 1: return 1 + in.Byte() % 16;
    case 2: return in.Pick(Lengths);
    case 3: return in.Pick(Negative);
    default: return int32_t((uint32_t(in.Byte()) << 8 | in.Byte()) % 5001);
  }
}

// Host answers to the block-length and sample-type queries.
int32_t BlockLengthAnswer(Input& in) {
  static constexpr int32_t Answers[] = {512,  160,  1,     0,         -1,
                                        -512, 1024, 44100, INT32_MAX, INT32_MIN};
  const uint8_t choice = in.Byte();
  return choice < 200 ? Answers[choice % 10] : int32_t(in.Word());
}
int32_t SampleTypeAnswer(Input& in) {
  static constexpr int32_t Answers[] = {1, 0, 2, -1, 3, 4, 1, 0};
  const uint8_t choice = in.Byte();
  return choice < 200 ? Answers[choice % 8] : int32_t(in.Word());
}

// Special values travel as bit patterns: a double or float returned by value
// goes through the x87 stack on i386, which would quieten signalling NaNs.
uint64_t BitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return bits;
}

uint64_t SpecialDouble(Input& in) {
  static const uint64_t Values[] = {
      BitsOf(0.0),
      BitsOf(-0.0),
      BitsOf(1.0),
      BitsOf(-1.0),
      BitsOf(2.7),
      BitsOf(-2.7),
      BitsOf(4.0),
      BitsOf(7.5),
      BitsOf(100.0),
      BitsOf(250.0),
      BitsOf(0.5),
      BitsOf(2048.0),
      BitsOf(2047.0),
      BitsOf(70000.0),
      BitsOf(-40000.0),
      BitsOf(3.0e9),
      BitsOf(-3.0e9),
      BitsOf(2147483648.0),
      BitsOf(-2147483649.0),
      BitsOf(2147483647.5),
      BitsOf(1e154),
      BitsOf(1e-160),
      BitsOf(DBL_MIN),
      BitsOf(DBL_MAX),
      BitsOf(-DBL_MAX),
      0x0000000000000001ull,  // the smallest subnormal, and its negative
      0x8000000000000001ull,
      0x7FF0000000000000ull,  // infinities
      0xFFF0000000000000ull,
      0x7FF8000000000000ull,  // quiet NaNs
      0xFFF8000000000000ull,
      0x7FF0000000000001ull,  // signalling NaN
      0x7FF8DEADBEEF0001ull,  // quiet NaN with a payload
      0xFFF4000000C0FFEEull,  // negative signalling NaN with a payload
      BitsOf(512.0 / 8388608.0),
      BitsOf(1.0 / 64.0)};
  return in.Pick(Values);
}

uint32_t SpecialFloat(Input& in) {
  static const uint32_t Values[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000,
                                    0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FA5A5A5,
                                    0x00000001, 0x80000001, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF,
                                    0x45000000, 0x44FFE000, 0x4F000000};
  return in.Pick(Values);
}

int32_t SpecialInt32(Input& in) {
  static constexpr int32_t Values[] = {0,      1,    -1,   INT32_MAX, INT32_MIN, 65536,
                                       -65536, 2048, 2047, 134217728, 67108860,  -67108860};
  return in.Pick(Values);
}

int16_t SpecialInt16(Input& in) {
  static constexpr int16_t Values[] = {0, 1, -1, 32767, -32768, 2048, 2047, -2048, 1024, 16384};
  return in.Pick(Values);
}

// One sample of `format` at `at`: a special value or one drawn from `random`.
void StoreSample(SampleFormat format, uint8_t* at, Input& in, Random& random, bool special,
                 double scale) {
  const double drawn = random.Signed() * scale;
  switch (format) {
    case vad::FormatDouble: {
      const uint64_t v = special ? SpecialDouble(in) : BitsOf(drawn);
      std::memcpy(at, &v, 8);
      break;
    }
    case vad::FormatFloat: {
      const float f = static_cast<float>(drawn);
      uint32_t v;
      std::memcpy(&v, &f, 4);
      if (special) v = SpecialFloat(in);
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatInt32: {
      const int32_t v =
          special ? SpecialInt32(in)
                  : static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(drawn, 2147483647.0)));
      std::memcpy(at, &v, 4);
      break;
    }
    case vad::FormatInt16: {
      const int16_t v = special
                            ? SpecialInt16(in)
                            : static_cast<int16_t>(std::fmax(-32768.0, std::fmin(drawn, 32767.0)));
      std::memcpy(at, &v, 2);
      break;
    }
    case vad::FormatNone: break;
  }
}

// Fills a block's input samples by one of several generators.
void FillSamples(SampleFormat format, uint8_t* data, int32_t count, Input& in) {
  const int size = vad::BytesPerSample(format);
  if (count <= 0 || size == 0) return;
  static constexpr double Scales[] = {1.0,    32767.0, 2048.0,  2147483647.0,
                                      1e-300, 1e300,   65536.0, 4.0};
  const uint8_t mode = in.Byte() % 6;
  Random random(in.Word() | 1);
  const double scale = in.Pick(Scales);
  const size_t bytes = size_t(count) * size;
  switch (mode) {
    case 0: std::memset(data, 0, bytes); break;
    case 1: {  // one special value throughout
      StoreSample(format, data, in, random, true, scale);
      for (int32_t i = 1; i < count; ++i) std::memcpy(data + i * size, data, size);
      break;
    }
    case 2:  // noise
      for (int32_t i = 0; i < count; ++i)
        StoreSample(format, data + i * size, in, random, false, scale);
      break;
    case 3: {  // noise with special values sprinkled in
      const uint32_t every = 1 + in.Byte() % 64;
      for (int32_t i = 0; i < count; ++i) {
        StoreSample(format, data + i * size, in, random, random.Next() % every == 0, scale);
      }
      break;
    }
    case 4: {  // the input's own bytes, repeated to fill the block
      const size_t taken = in.Take(data, std::min<size_t>(bytes, 256));
      if (taken == 0) std::memset(data, 0, bytes);
      for (size_t i = taken; taken && i < bytes; ++i) data[i] = data[i % taken];
      break;
    }
    default: {  // random bits: every NaN payload, subnormal and extreme
      for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(random.Next() >> 13);
      break;
    }
  }
}

// ---- The effects under test ------------------------------------------------------

constexpr uint8_t Poison = 0xEE;
constexpr uint8_t Untouched = 0xCD;

const vadhost::Module& TheModule() {
  static std::unique_ptr<vadhost::Module> module = [] {
    const char* named = std::getenv("VAD_MODULE");
    std::string error;
    auto loaded =
        vadhost::Module::Open(named && *named ? named : vadhost::Module::DefaultPath(), &error);
    if (!loaded) Fail("%s", error.c_str());
    return loaded;
  }();
  return *module;
}

struct Effect {
  VelmEffect* object = nullptr;
  StreamModel model;
  bool started = false;  // between Init and Release: holds its frame buffers
};

class Session {
 public:
  explicit Session(Input& in) : in_(in) { theHost = &host_; }
  ~Session() {
    for (Effect& e : effects_) Destroy(e);
    theHost = nullptr;
  }

  void Run() {
    effects_.resize(1 + (in_.Byte() & 1));
    for (Effect& e : effects_) Create(e);
    while (in_.More()) Step();
  }

 private:
  void Create(Effect& e) {
    // LoadEffect's two values are the host's; the module only keeps them.
    int32_t values[2] = {0, 0};
    if (in_.Byte() & 1) values[0] = int32_t(in_.Word()), values[1] = int32_t(in_.Word());
    const int32_t a = values[0], b = values[1];
    const int strays = vadhost::StrayRequestCount();
    SetFloatEnvironment(setting);
    const SlotOutcome created =
        vadhost::CallExport(reinterpret_cast<const void*>(TheModule().loadEffect),
                            {Word(reinterpret_cast<void*>(&CountingCallback)), Word(a), Word(b)});
    SetFloatEnvironment(DefaultSetting);
    EXPECT(created.Clean(), "LoadEffect: %s", created.Problems().c_str());
    EXPECT(created.result != 0, "LoadEffect returned null");
    EXPECT(vadhost::StrayRequestCount() == strays, "LoadEffect sent a request");
    ExpectLocaleKept("LoadEffect");
    e.object = reinterpret_cast<VelmEffect*>(uintptr_t(created.result));
    host_.Adopt(e.object);
    e.model = StreamModel();
    e.started = false;
  }

  void Destroy(Effect& e) {
    if (!e.object) return;
    // A host releases an effect that has been through Init before destroying it.
    if (e.started) Release(e);
    host_.Forget(e.object);
    const int strays = vadhost::StrayRequestCount();
    SetFloatEnvironment(setting);
    const SlotOutcome destroyed = vadhost::CallExport(
        reinterpret_cast<const void*>(TheModule().unloadEffect), {Word(e.object)});
    SetFloatEnvironment(DefaultSetting);
    EXPECT(destroyed.Clean(), "UnLoadEffect: %s", destroyed.Problems().c_str());
    EXPECT(destroyed.result == 1, "UnLoadEffect returned %u", destroyed.result);
    EXPECT(vadhost::StrayRequestCount() == strays, "UnLoadEffect sent a request");
    ExpectLocaleKept("UnLoadEffect");
    e.object = nullptr;
  }

  void Step() {
    const uint8_t op = in_.Byte();
    Effect& e = effects_[(op >> 7) % effects_.size()];
    switch (op % 24) {
      case 0:
      case 1: Init(e); break;
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 8: Process(e); break;
      case 9:
      case 10: SetThreshold(e); break;
      case 11: SetOther(e); break;
      case 12: GetParameter(e); break;
      case 13: ApplyPinFormat(e, false); break;
      case 14: GetPinFormat(e); break;
      case 15: GetPinName(e); break;
      case 16: DeclareParameters(e); break;
      case 17: Release(e); break;
      case 18: Destroy(e), Create(e); break;
      case 19: setting = in_.Pick(Settings); break;
      case 20: GetName(e); break;
      case 21: Hooks(e); break;
      case 22: ApplyPinFormat(e, true); break;
      default: ProcessBoth(); break;
    }
  }

  void Init(Effect& e) {
    host_.blockLength = BlockLengthAnswer(in_);
    host_.sampleType = SampleTypeAnswer(in_);
    Call(e.object, vad::SlotInit, {});
    ExpectRequests(host_, e.object, "Init",
                   {{vad::RequestNotify, vad::NotifyInit, nullptr},
                    {vad::RequestGetBlockLength, 0, nullptr},
                    {vad::RequestGetSampleType, 0, nullptr}});
    e.model.Init(host_.blockLength, host_.sampleType);
    e.started = true;
    ExpectState(e, "Init");
  }

  void Release(Effect& e) {
    Call(e.object, vad::SlotRelease, {});
    ExpectRequests(host_, e.object, "Release", {});
    e.started = false;
  }

  // The decision through GetParameter, the ratio, and the noise level at its
  // fixed offset in the object (NaN matches any NaN: its payload depends on
  // the order of operands, which the description leaves free).
  void ExpectState(Effect& e, const char* after) {
    alignas(8) uint8_t value[16];
    std::memset(value, Untouched, sizeof value);
    EXPECT(Call(e.object, vad::SlotGetParameter, {vad::ParamVadStatus, Word(value)}, true) == 0,
           "GetParameter(VAD Status) did not return 0");
    ExpectRequests(host_, e.object, "GetParameter(VAD Status)", {});
    int32_t decision;
    std::memcpy(&decision, value, 4);
    EXPECT(decision == e.model.Decision(),
           "after %s: VAD Status %d, the model decided %d (sample %lld)", after, decision,
           e.model.Decision(), static_cast<long long>(e.model.Samples()));
    EXPECT(value[4] == Untouched, "GetParameter(VAD Status) wrote past 4 bytes");
    std::memset(value, Untouched, sizeof value);
    Call(e.object, vad::SlotGetParameter, {vad::ParamThreshold, Word(value)}, true);
    ExpectRequests(host_, e.object, "GetParameter(Threshold)", {});
    const double& threshold = e.model.Threshold();
    uint64_t stored, modelled;
    std::memcpy(&stored, value, 8);
    std::memcpy(&modelled, &threshold, 8);
    EXPECT(stored == modelled, "after %s: the ratio %#llx differs from the model's %#llx", after,
           static_cast<unsigned long long>(stored), static_cast<unsigned long long>(modelled));
    EXPECT(value[8] == Untouched, "GetParameter(Threshold) wrote past 8 bytes");
    if (e.started) {
      double noise;
      std::memcpy(&noise, reinterpret_cast<const uint8_t*>(e.object) + 48, 8);
      const double model = e.model.NoiseLevel();
      EXPECT(BitsOf(noise) == BitsOf(model) || (std::isnan(noise) && std::isnan(model)),
             "after %s: noiseLevel %a, the model has %a (sample %lld)", after, noise, model,
             static_cast<long long>(e.model.Samples()));
    }
  }

  // One block: fresh guarded buffers, outputs poisoned, records with random
  // fields that Process must neither read nor write.
  struct Block {
    int32_t count;
    uint32_t word;
    SampleFormat format;
    size_t bytes;
    bool outNull, vadNull;
    int shared;  // 0: three buffers, 1: "Output" is the input buffer, 2: "VAD" is
    std::vector<uint8_t> samples;
    uint8_t recordBytes[3][sizeof(PinBuffer)];
  };

  Block MakeBlock() {
    Block b;
    b.count = BlockLength(in_);
    b.word = FormatWord(in_);
    b.format = StreamModel::FormatOf(b.word);
    b.bytes = b.count > 0 ? size_t(b.count) * vad::BytesPerSample(b.format) : 0;
    const uint8_t layout = in_.Byte();
    b.outNull = (layout & 7) == 1;
    b.vadNull = (layout & 7) == 2 || (layout & 7) == 3;
    b.shared = (layout >> 3) % 4 == 3 ? 1 : (layout >> 3) % 4 == 2 ? 2 : 0;
    b.samples.resize(b.bytes);
    FillSamples(b.format, b.samples.data(), b.count, in_);
    for (auto& record : b.recordBytes) FillBytes(in_, record, sizeof record);
    return b;
  }

  void Process(Effect& e) { RunBlock(e, MakeBlock()); }

  // The same block into both effects: each against its own model.
  void ProcessBoth() {
    const Block b = MakeBlock();
    for (Effect& e : effects_) RunBlock(e, b);
  }

  void RunBlock(Effect& e, const Block& b) {
    GuardedBuffer input(b.bytes), output(b.bytes, Poison), decision(b.bytes, Poison);
    if (b.bytes) std::memcpy(input.data(), b.samples.data(), b.bytes);
    uint8_t* const outData = b.outNull ? nullptr : b.shared == 1 ? input.data() : output.data();
    uint8_t* const vadData = b.vadNull ? nullptr : b.shared == 2 ? input.data() : decision.data();

    PinBuffer records[3];
    for (int i = 0; i < 3; ++i) std::memcpy(&records[i], b.recordBytes[i], sizeof(PinBuffer));
    records[0].data = input.data();
    records[0].format = b.word;
    records[0].sampleCount = b.count;
    records[1].data = outData;
    records[2].data = vadData;
    uint8_t recordsBefore[sizeof records];
    std::memcpy(recordsBefore, records, sizeof records);
    PinBuffer* inputs[1] = {&records[0]};
    PinBuffer* outputs[2] = {&records[1], &records[2]};

    const uint32_t result =
        Call(e.object, vad::SlotProcess, {Word(inputs), Word(outputs), in_.Word()}, true);
    EXPECT(result == 1, "Process returned %u", result);
    ExpectRequests(host_, e.object, "Process", {});
    EXPECT(std::memcmp(recordsBefore, records, sizeof records) == 0, "Process wrote a pin record");
    EXPECT(inputs[0] == &records[0] && outputs[0] == &records[1] && outputs[1] == &records[2],
           "Process wrote a pin array");
    EXPECT(input.GuardsIntact() && output.GuardsIntact() && decision.GuardsIntact(),
           "Process wrote in front of a sample buffer");

    const std::vector<uint8_t> untouched(b.bytes, Poison);
    auto same = [&](const uint8_t* data, const std::vector<uint8_t>& expected) {
      return b.bytes == 0 || std::memcmp(data, expected.data(), b.bytes) == 0;
    };
    if (!e.started) {
      // Without frame buffers the module's documented choice is to move nothing.
      EXPECT(same(input.data(), b.samples) && same(output.data(), untouched) &&
                 same(decision.data(), untouched),
             "Process on an effect without buffers wrote samples");
      return;
    }
    const StreamModel::Block expected = e.model.Process(b.format, b.samples.data(), b.count);
    const std::vector<uint8_t>& outWant = expected.written ? expected.output : untouched;
    const std::vector<uint8_t>& vadWant = expected.written ? expected.vad : untouched;
    const char* name = "";
    auto firstDifference = [&](const uint8_t* data, const std::vector<uint8_t>& want) {
      size_t i = 0;
      while (i < b.bytes && data[i] == want[i]) ++i;
      return static_cast<long>(i / std::max(vad::BytesPerSample(b.format), 1));
    };
    auto check = [&](const uint8_t* data, const std::vector<uint8_t>& want, const char* pin) {
      name = pin;
      if (!same(data, want) && std::getenv("FUZZ_CALLS_DUMP")) {
        const long at = firstDifference(data, want);
        const int size = std::max(vad::BytesPerSample(b.format), 1);
        std::fprintf(stderr, "got ");
        for (int i = size - 1; i >= 0; --i) std::fprintf(stderr, "%02x", data[at * size + i]);
        std::fprintf(stderr, " want ");
        for (int i = size - 1; i >= 0; --i) std::fprintf(stderr, "%02x", want[at * size + i]);
        std::fprintf(stderr, "\n");
      }
      EXPECT(same(data, want),
             "Process: %s differs from the model at block sample %ld of %d (format word %#x, "
             "sample %lld)",
             name, firstDifference(data, want), b.count, b.word,
             static_cast<long long>(e.model.Samples() - std::max(b.count, 0)));
    };
    switch (b.shared) {
      case 1:
        check(input.data(), expected.written && outData ? expected.output : b.samples,
              "Output (in place)");
        check(output.data(), untouched, "the unused output buffer");
        check(decision.data(), vadData ? vadWant : untouched, "VAD");
        break;
      case 2:
        check(input.data(), expected.written && vadData ? expected.vad : b.samples,
              "VAD (in place)");
        check(output.data(), outData ? outWant : untouched, "Output");
        check(decision.data(), untouched, "the unused VAD buffer");
        break;
      default:
        check(input.data(), b.samples, "the input (changed)");
        check(output.data(), outData ? outWant : untouched, "Output");
        check(decision.data(), vadData ? vadWant : untouched, "VAD");
        break;
    }
    ExpectState(e, "Process");
  }

  void SetThreshold(Effect& e) {
    alignas(8) uint8_t value[16];
    const uint64_t bits = in_.Byte() < 40 ? in_.Word64() : SpecialDouble(in_);
    double ratio;
    std::memcpy(&ratio, &bits, 8);
    std::memcpy(value, &bits, 8);
    std::memset(value + 8, Untouched, 8);
    Call(e.object, vad::SlotSetParameter, {vad::ParamThreshold, Word(value), in_.Word()}, true);
    if (e.model.SetThreshold(ratio)) {
      ExpectRequests(host_, e.object, "SetParameter(Threshold)",
                     {{vad::RequestNotify, vad::NotifyParameterChanged, nullptr}});
    } else {
      ExpectRequests(host_, e.object, "SetParameter(Threshold, the stored value)", {});
    }
    EXPECT(std::memcmp(value, &bits, 8) == 0, "SetParameter changed the value it was given");
    ExpectState(e, "SetParameter(Threshold)");
  }

  // SetParameter with the decision's id, the pin type or an unknown id.
  void SetOther(Effect& e) {
    static constexpr int32_t Ids[] = {
        vad::ParamVadStatus, vad::ParamPinType, 3, -1, 255, INT32_MIN};
    const int32_t id = in_.Byte() < 200 ? in_.Pick(Ids) : int32_t(in_.Word());
    if (id == vad::ParamThreshold) return;
    if (id == vad::ParamPinType) return ApplyPinFormat(e, true);
    alignas(8) uint8_t value[sizeof(PinBuffer)];
    FillBytes(in_, value, sizeof value);
    uint8_t before[sizeof value];
    std::memcpy(before, value, sizeof value);
    Call(e.object, vad::SlotSetParameter, {Word(id), Word(value), in_.Word()}, true);
    ExpectRequests(host_, e.object, "SetParameter(unknown or read-only id)", {});
    EXPECT(std::memcmp(before, value, sizeof value) == 0, "SetParameter(%d) wrote into its value",
           id);
    ExpectState(e, "SetParameter(unknown or read-only id)");
  }

  void GetParameter(Effect& e) {
    static constexpr int32_t Ids[] = {0, 1, 2, 2, 3, -1, 100, INT32_MIN, INT32_MAX};
    const int32_t id = in_.Byte() < 220 ? in_.Pick(Ids) : int32_t(in_.Word());
    FillBytes(in_, host_.pinFormat.data(), host_.pinFormat.size());
    host_.answer = int32_t(in_.Word());
    alignas(8) uint8_t value[sizeof(PinBuffer) + 8];
    std::memset(value, Untouched, sizeof value);
    const uint32_t result = Call(e.object, vad::SlotGetParameter, {Word(id), Word(value)}, true);
    EXPECT(result == 0, "GetParameter(%d) returned %u", id, result);
    if (id == vad::ParamPinType) {
      ExpectRequests(host_, e.object, "GetParameter(Pin Type)",
                     {{vad::RequestGetPinFormat, 0, nullptr, true}});
      EXPECT(host_.requests[0].pointer != nullptr,
             "GetParameter(Pin Type) sent request 8 without a record");
      EXPECT(std::memcmp(value, host_.pinFormat.data(), sizeof(PinBuffer)) == 0,
             "GetParameter(Pin Type) did not pass on the host's record");
      EXPECT(value[sizeof(PinBuffer)] == Untouched, "GetParameter(Pin Type) wrote past 60 bytes");
    } else if (id == vad::ParamVadStatus || id == vad::ParamThreshold) {
      ExpectRequests(host_, e.object, "GetParameter", {});
      ExpectState(e, "GetParameter");
    } else {
      ExpectRequests(host_, e.object, "GetParameter(unknown id)", {});
      for (uint8_t byte : value)
        EXPECT(byte == Untouched, "GetParameter(%d) wrote for an unknown id", id);
    }
  }

  // ApplyPinFormat, or SetParameter(Pin Type), which runs the same acceptance.
  void ApplyPinFormat(Effect& e, bool throughSetParameter) {
    PinBuffer offer;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&offer);
    FillBytes(in_, bytes, sizeof offer);
    offer.format = FormatWord(in_);
    uint8_t before[sizeof offer];
    std::memcpy(before, &offer, sizeof offer);
    const char* call = throughSetParameter ? "SetParameter(Pin Type)" : "ApplyPinFormat";
    if (throughSetParameter) {
      Call(e.object, vad::SlotSetParameter, {vad::ParamPinType, Word(&offer), in_.Word()}, true);
    } else {
      const uint32_t result =
          Call(e.object, vad::SlotApplyPinFormat, {in_.Word(), in_.Word(), Word(&offer)});
      EXPECT(result == 0, "ApplyPinFormat returned %u", result);
    }
    const uint32_t w = offer.format;
    auto has = [w](uint32_t bits) { return (w & bits) == bits; };
    const bool accepted = has(0x02) || has(0x41) || has(0x09) || has(0x05) || has(0x21);
    if (!accepted) {
      ExpectRequests(host_, e.object, call, {});
      EXPECT(std::memcmp(before, &offer, sizeof offer) == 0, "%s wrote into a refused offer %#x",
             call, w);
      return;
    }
    ExpectRequests(host_, e.object, call,
                   {{vad::RequestSetInputFormat, 0, &offer},
                    {vad::RequestSetOutputFormat, 0, &offer},
                    {vad::RequestSetOutputFormat, 1, &offer},
                    {vad::RequestNotify, vad::NotifyFormatChanged, nullptr}});
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> want(before, before + sizeof offer);
      want[8] = i == 0 ? 1 : 0;
      EXPECT(host_.requests[i].record == want, "%s: request %d handed over a changed record", call,
             i + 1);
    }
    before[8] = 0;
    EXPECT(std::memcmp(before, &offer, sizeof offer) == 0,
           "%s left the record changed beyond isInput", call);
  }

  void GetPinFormat(Effect& e) {
    static constexpr int32_t Directions[] = {0, 1, 0, 1, 2, -1, INT32_MIN};
    const int32_t direction = in_.Byte() < 220 ? in_.Pick(Directions) : int32_t(in_.Word());
    host_.blockLength = BlockLengthAnswer(in_);
    PinBuffer pin;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&pin);
    FillBytes(in_, bytes, sizeof pin);
    uint8_t want[sizeof pin];
    std::memcpy(want, &pin, sizeof pin);
    const uint32_t result =
        Call(e.object, vad::SlotGetPinFormat, {in_.Word(), Word(direction), Word(&pin)});
    if (direction == 0 || direction == 1) {
      ExpectRequests(host_, e.object, "GetPinFormat",
                     {{vad::RequestGetBlockLength, 0, reinterpret_cast<const void*>(1)}});
      EXPECT(int32_t(result) == direction, "GetPinFormat(%d) returned %d", direction,
             int32_t(result));
      const uint32_t two = 2;
      std::memcpy(want + 4, &two, 4);
      want[8] = direction == 0 ? 1 : 0;
      std::memcpy(want + 12, &host_.blockLength, 4);
      std::memcpy(want + 16, &host_.blockLength, 4);
    } else {
      ExpectRequests(host_, e.object, "GetPinFormat(unknown direction)", {});
      EXPECT(int32_t(result) == -1, "GetPinFormat(%d) returned %d", direction, int32_t(result));
    }
    EXPECT(std::memcmp(want, bytes, sizeof pin) == 0, "GetPinFormat(%d) wrote the wrong bytes",
           direction);
  }

  void GetPinName(Effect& e) {
    static constexpr int32_t Values[] = {0, 1, 2, 5, -1, 0, 1};
    const int32_t pin = in_.Pick(Values), direction = in_.Pick(Values);
    char name[16];
    std::memset(name, Untouched, sizeof name);
    const uint32_t result =
        Call(e.object, vad::SlotGetPinName, {Word(pin), Word(direction), Word(name)});
    ExpectRequests(host_, e.object, "GetPinName", {});
    EXPECT((result & 0xFF) == 1, "GetPinName(%d, %d) returned false", pin, direction);
    const char* want = direction == 0               ? "Input"
                       : direction == 1 && pin == 0 ? "Output"
                       : direction == 1 && pin == 1 ? "VAD"
                                                    : nullptr;
    const size_t written = want ? std::strlen(want) + 1 : 0;
    EXPECT(!want || std::memcmp(name, want, written) == 0,
           "GetPinName(%d, %d) wrote the wrong name", pin, direction);
    for (size_t i = written; i < sizeof name; ++i) {
      EXPECT(uint8_t(name[i]) == Untouched, "GetPinName(%d, %d) wrote byte %zu", pin, direction, i);
    }
  }

  void DeclareParameters(Effect& e) {
    host_.answer = int32_t(in_.Word());
    Call(e.object, vad::SlotDeclareParameters, {});
    ExpectRequests(host_, e.object, "DeclareParameters",
                   {{vad::RequestDeclareParameter, 1, nullptr, true},
                    {vad::RequestDeclareParameter, 0, nullptr, true},
                    {vad::RequestDeclareParameter, 0, nullptr, true}});
    struct Want {
      const char* name;
      int32_t id, size;
    };
    static constexpr Want Declared[] = {
        {"Threshold Dedcision", 1, 8}, {"VAD Status", 0, 4}, {"Pin Type", 2, 60}};
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint8_t>& record = host_.requests[i].record;
      EXPECT(record.size() == sizeof(vad::ParameterDecl),
             "DeclareParameters: request %d without a record", i + 1);
      vad::ParameterDecl decl;
      std::memcpy(&decl, record.data(), sizeof decl);
      EXPECT(std::strncmp(decl.paramName, Declared[i].name, sizeof decl.paramName) == 0 &&
                 decl.paramId == Declared[i].id && decl.valueSize == Declared[i].size,
             "DeclareParameters: declaration %d is not \"%s\"", i + 1, Declared[i].name);
    }
  }

  void GetName(Effect& e) {
    char name[16];
    std::memset(name, Untouched, sizeof name);
    Call(e.object, vad::SlotGetName, {Word(name)});
    ExpectRequests(host_, e.object, "GetName", {});
    static constexpr char Want[12] = "VAD";
    EXPECT(std::memcmp(name, Want, 12) == 0 && uint8_t(name[12]) == Untouched,
           "GetName wrote the wrong bytes");
  }

  // The hooks: 6 and 8 signal 129, 7 and 9 signal 130 and return the host's
  // answer; the rest keep their defaults and send nothing.
  void Hooks(Effect& e) {
    static constexpr int Slots[] = {6, 7, 8, 9, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24};
    const int slot = in_.Pick(Slots);
    host_.answer = int32_t(in_.Word());
    uint32_t w[11];
    FillBytes(in_, reinterpret_cast<uint8_t*>(w), sizeof w);
    // Eleven words for every slot: each must remove only its own.
    const uint32_t result =
        Call(e.object, slot, {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]});
    if (slot >= 6 && slot <= 9) {
      const int32_t code = slot % 2 == 0 ? vad::RequestSignal129 : vad::RequestSignal130;
      ExpectRequests(host_, e.object, SlotNames[slot], {{code, 0, nullptr}});
      EXPECT(int32_t(result) == host_.answer, "%s did not return the host's answer",
             SlotNames[slot]);
      return;
    }
    ExpectRequests(host_, e.object, SlotNames[slot], {});
    const bool returnsOne = slot == 15 || slot == 16;
    const bool returnsNothing = slot >= 17 && slot <= 21;
    EXPECT(returnsNothing || result == (returnsOne ? 1u : 0u), "%s returned %u", SlotNames[slot],
           result);
  }

  Input& in_;
  RecordingHost host_;
  std::vector<Effect> effects_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  setting = DefaultSetting;
  Session session(in);
  session.Run();
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hostLocale = std::setlocale(LC_ALL, nullptr);
  TheModule();
  if (!vadhost::AllocationCounter::Supported())
    Fail("allocation counting is not available in this build");
  return 0;
}
