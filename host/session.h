// Host side: a session of host calls on live effects, every call made under
// the host's floating-point setting and judged (host/judged_call.h), every
// buffer guarded and
// poisoned, every output compared with the independent stream model. The
// validator drives it from a seeded strictness level, the fuzzer from its
// input bytes, the soak for a long run; each supplies where the choices come
// from and where the verdicts go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect/boundary.h"
#include "effect/sample_format.h"
#include "host/boundary_expectations.h"
#include "host/choices.h"
#include "host/float_settings.h"
#include "host/guarded_buffer.h"
#include "host/judged_call.h"
#include "host/module.h"
#include "host/raw_call.h"
#include "host/recording_host.h"
#include "host/sample_values.h"
#include "host/stream_model.h"

namespace vadhost {

// Where a session's verdicts go (the validator's check log, the fuzzer's
// trap, the soak's count): Verdicts, host/judged_call.h. Its choices: Choices.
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
    uint32_t format = ProposedFormatWord;  // what the host last adopted for the input pin
    int32_t decisionRead = 0;              // GetParameter(0) after the latest Process
    // Since a block whose word matched several patterns, until the next
    // Init, the model's frames rest on the first of them.
    bool beyondTheLetter = false;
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
  std::vector<uint8_t> Samples(uint32_t formatWord, int32_t count, bool subnormals = false) {
    return RandomSamples(choices_, formatWord, count, subnormals);
  }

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
  template <typename Detail>
  bool Expect(bool ok, const char* check, Detail&& detail) {
    return verdicts_.Expect(ok, check, std::forward<Detail>(detail));
  }
  // Checks beyond the letter while one lives.
  class BeyondScope {
   public:
    BeyondScope(SessionEngine& engine, bool on) : engine_(on ? &engine : nullptr) {
      if (engine_ && engine_->beyondDepth_++ == 0) engine_->verdicts_.BeyondTheLetter(true);
    }
    ~BeyondScope() {
      if (engine_ && --engine_->beyondDepth_ == 0) engine_->verdicts_.BeyondTheLetter(false);
    }
    BeyondScope(const BeyondScope&) = delete;
    BeyondScope& operator=(const BeyondScope&) = delete;

   private:
    SessionEngine* engine_;
  };
  int beyondDepth_ = 0;

  std::unique_ptr<Effect> Create();
  void Destroy(Effect& e);
  // The effect's requests cleared, then the judged call; `counted` also
  // judges that the module allocates nothing in it.
  SlotOutcome Call(Effect& e, int slot, ArgumentWords words, bool counted = false,
                   int32_t blockLength = -1, const char* context = "");
  // The requests since the call: exactly `expected`, in order; `record` is
  // what the Record pointers must be.
  void Requests(Effect& e, const std::vector<ExpectedRequest>& expected, const char* check,
                const void* record = nullptr) {
    calls_.Requests(e.host, e.effect, expected, check, record);
  }
  template <size_t N>
  void Requests(Effect& e, const ExpectedRequest (&table)[N], const char* check,
                const void* record = nullptr) {
    calls_.Requests(e.host, e.effect, table, check, record);
  }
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
  JudgedCalls calls_;  // and the host's FP setting of the moment
  std::vector<std::unique_ptr<Cohort>> cohorts_;
  // Process's input, "Output", "VAD", the three records, the two pointer arrays.
  GuardedBuffer buffers_[6] = {GuardedBuffer(0), GuardedBuffer(0), GuardedBuffer(0),
                               GuardedBuffer(0), GuardedBuffer(0), GuardedBuffer(0)};
  bool plainBuffers_ = false, judgeSaturation_ = false;
  const char* outputCheck_ = nullptr;
};

}  // namespace vadhost
