// Host side: a session of host calls on live effects, every call made under
// the host's floating-point setting and judged, every buffer guarded and
// poisoned, every output compared with the independent stream model. The
// validator drives it from a seeded strictness level, the fuzzer from its
// input bytes, the soak for a long run; each supplies where the choices come
// from and where the verdicts go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect/boundary.h"
#include "effect/sample_format.h"
#include "host/boundary_expectations.h"
#include "host/guarded_buffer.h"
#include "host/module.h"
#include "host/raw_call.h"
#include "host/recording_host.h"
#include "host/stream_model.h"

namespace vadhost {

// The floating-point settings a host may call with, the first the default:
// x87 at 24-bit precision and other rounding, SSE with flush-to-zero,
// denormals-are-zero, other rounding, sticky flags already set. Unmasked
// exceptions are left out: they would be the host's own faults.
struct FloatSetting {
  const char* name;  // for messages
  uint16_t x87;
  uint32_t mxcsr;
};
extern const FloatSetting FloatSettings[14];
constexpr FloatSetting DefaultSetting{"default", 0x037F, 0x1F80};

// Where a session's choices come from: a seeded generator or fuzz bytes.
class Choices {
 public:
  virtual ~Choices() = default;
  // Uniform in [0, n) as far as the source allows; n >= 1.
  virtual uint32_t Below(uint32_t n) = 0;
  virtual uint32_t Word() = 0;
  uint64_t Word64() { return Word() | uint64_t{Word()} << 32; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  int32_t Between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(Below(static_cast<uint32_t>(high - low) + 1));
  }
  template <typename T, size_t N>
  const T& Pick(const T (&choices)[N]) {
    return choices[Below(N)];
  }
};

// Where a session's verdicts go: the validator's check log, the fuzzer's trap
// with one line, the soak's failure count. A check is a name that is
// evaluated any number of times.
class Verdicts {
 public:
  virtual ~Verdicts() = default;
  virtual void Passed(const char* /*check*/) {}
  virtual void Failed(const char* check, const std::string& detail) = 0;
  // Once per key: a line that is no verdict (status flags a call raised).
  virtual void Note(const std::string& /*key*/, const std::string& /*text*/) {}
  // Around every call into the module, for a crash or hang report.
  virtual void BeginCall(const char* /*label*/, int32_t /*blockLength*/) {}
  virtual void EndCall() {}
  // Counts the module's heap allocations; by default through AllocationCounter.
  virtual bool CountsAllocations();
  virtual void StartCounting();
  virtual long StopCounting();
};

// Unwritten samples keep these: NaNs with a payload no conversion produces,
// and integers that the generated input rarely holds; 0x5A bytes where the
// format word matches no pattern.
void Poison(vad::SampleFormat format, uint8_t* data, int32_t count);

// Format words for Process: each of the four patterns, words with several
// patterns, words matching none.
extern const uint32_t FormatWords[30];

class SessionEngine {
 public:
  struct Effect {
    RecordingHost host;
    vad::VelmEffect* effect = nullptr;
  };
  // A cohort: effects that receive the same calls with the same host answers
  // and buffer contents; the first is checked against the model, the others
  // byte for byte against the first.
  struct Cohort {
    std::vector<std::unique_ptr<Effect>> effects;
    bool started = false;
    StreamModel model;
    uint32_t format = 2;       // what the host last adopted for the input pin
    int32_t decisionRead = 0;  // GetParameter(0) after the latest Process
  };

  // `exact` judges this module's documented choices too, beyond what every
  // conforming module must do: Process before Init touches nothing, a second
  // Init starts afresh, saturation of delayed values on integer pins, the
  // ratio's NaN bits and the noise level at its offset in the object.
  // `longestBlock` bounds the random block lengths.
  SessionEngine(const Module& module, Verdicts& verdicts, Choices& choices, bool exact,
                int32_t longestBlock, FloatSetting setting = DefaultSetting);
  ~SessionEngine();
  SessionEngine(const SessionEngine&) = delete;
  SessionEngine& operator=(const SessionEngine&) = delete;

  Cohort& AddCohort(int effects);
  Cohort& First() { return *cohorts_[0]; }
  // One operation, chosen, on a cohort, chosen.
  void Step();

  void Init(Cohort& cohort, int32_t blockLength, int32_t sampleType);
  // One block through every effect of the cohort, checked against the model.
  // `vadCheck` names the check that "VAD" carries the model's decision: the
  // property that the previous frame's decision tests.
  void Process(Cohort& cohort, int32_t count, uint32_t formatWord,
               const std::vector<uint8_t>& input, const char* vadCheck = nullptr);
  void SetRatio(Cohort& cohort, double value);
  void Release(Cohort& cohort);
  // `count` input samples for `formatWord` from one of the generators, or
  // only subnormals.
  std::vector<uint8_t> Samples(uint32_t formatWord, int32_t count, bool subnormals = false);

  // Targeted signals need both outputs written to buffers of their own.
  void UsePlainBuffers() { plainBuffers_ = true; }
  // Names the check that "Output" matches the model, for a case of its own.
  void NameOutputCheck(const char* name) { outputCheck_ = name; }
  // Also judges delayed values that no integer pin can hold (saturated, NaN
  // as 0), which random streams leave unjudged.
  void JudgeSaturation() { judgeSaturation_ = true; }

  long long calls = 0, samples = 0, effects = 0;
  long long blocks = 0, activeBlocks = 0;  // blocks after which the decision was 1

 private:
  struct Expected {
    int32_t code, index;
    const void* pointer = nullptr;
    bool anyPointer = true;
  };
  template <typename Detail>
  bool Expect(bool ok, const char* check, Detail&& detail);

  std::unique_ptr<Effect> Create();
  void Destroy(Effect& e);
  SlotOutcome Call(Effect& e, int slot, ArgumentWords words, bool counted = false,
                   int32_t blockLength = -1, const char* context = "");
  void Judge(int label, const SlotOutcome& outcome, const char* context);
  void Requests(Effect& e, const std::vector<Expected>& expected, const char* check);
  // One of the boundary tables; `record` is what the Record pointers must be.
  template <size_t N>
  void Requests(Effect& e, const ExpectedRequest (&table)[N], const char* check,
                const void* record = nullptr) {
    std::vector<Expected> expected;
    for (const ExpectedRequest& r : table) expected.push_back(FromTable(r, record));
    Requests(e, expected, check);
  }
  static Expected FromTable(const ExpectedRequest& request, const void* record);
  void FillBytes(uint8_t* bytes, size_t count);

  void Init(Cohort& cohort);
  void Process(Cohort& cohort);
  void CheckPins(Cohort& cohort, vad::SampleFormat format, int32_t count, const uint8_t* out,
                 const uint8_t* vad, bool vadShared, const StreamModel::Block& expected,
                 const char* vadCheck);
  void State(Cohort& cohort, Effect& e, bool afterProcess);
  void SetRatio(Cohort& cohort);
  void ReadParameters(Cohort& cohort);
  void SetOther(Cohort& cohort);
  void OfferFormat(Cohort& cohort, bool viaParameter);
  void GetPinFormat(Cohort& cohort);
  void GetPinName(Cohort& cohort);
  void DeclareParameters(Cohort& cohort);
  void GetName(Cohort& cohort);
  void Hooks(Cohort& cohort);

  const Module& module_;
  Verdicts& verdicts_;
  Choices& choices_;
  const bool exact_;
  const int32_t longestBlock_;
  FloatSetting setting_;
  std::string locale_;  // the host's C locale: no call may change it
  uint32_t noted_ = 0;  // the calls whose changed status flags have been noted
  std::vector<std::unique_ptr<Cohort>> cohorts_;
  // Process's input, "Output", "VAD", the three records, the two pointer arrays.
  GuardedBuffer buffers_[6] = {GuardedBuffer(0), GuardedBuffer(0), GuardedBuffer(0),
                               GuardedBuffer(0), GuardedBuffer(0), GuardedBuffer(0)};
  bool plainBuffers_ = false, judgeSaturation_ = false;
  const char* outputCheck_ = nullptr;
};

}  // namespace vadhost
