/*
 * Runs chosen host calls on cohorts of effects and judges each answer against a stream model. Step
 * draws a cohort and a weighted operation; the operation draws its arguments once, outside the
 * loop over the effects, so that one cohort's effects get the same call (LoadEffect's two values
 * aside). Calls on an effect go through Call, which clears the recorded requests, so Requests must
 * judge them before the next Call. The model moves once per cohort, not once per effect, and State
 * then reads an effect back and compares it with the model.
 */
#include "host/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "host/random.h"

namespace vadhost {

using vad::PinBuffer;
using vad::SampleFormat;

namespace {

constexpr uint8_t Untouched = 0xCD;  // host bytes the module must leave alone

// The operations of a step, in the order of their weights below.
enum Operation : uint8_t {
  ProcessEvenBeforeInit,  // in exact mode; otherwise as the next
  ProcessOnceStarted,     // Init first if the cohort has not started
  SecondInit,             // without Release in exact mode; otherwise Process once started
  SetTheRatio,
  ReadTheParameters,
  SetAnotherParameter,
  OfferAFormat,
  ProposeAFormat,
  NameAPin,
  Declare,
  NameTheEffect,
  CallAHook,
  ChangeTheFloatSetting,
  ReleaseOnly,
  ReleaseAndRecreate,
};
// How many of every 100 steps each operation takes. The order fixes which
// choice picks which operation, so a seed or a fuzz input replays.
constexpr uint8_t StepWeights[] = {4, 51, 3, 5, 4, 2, 4, 2, 2, 2, 1, 2, 2, 10, 6};
// The assert checks the number of weights, not their sum of 100. It relies on ReleaseAndRecreate
// staying the last enumerator: an operation added after it has to be named here and given a weight
// taken from the others.
static_assert(std::size(StepWeights) == ReleaseAndRecreate + 1, "one weight per operation");

}  // namespace

// The destructor still makes judged calls, so module and verdicts must outlive the engine.
// Saturation is judged from the start in exact mode; otherwise JudgeSaturation can turn it on
// later.
SessionEngine::SessionEngine(const Module& module, Verdicts& verdicts, Choices& choices, bool exact,
                             int32_t longestBlock, FloatSetting setting)
    : module_(module),
      verdicts_(verdicts),
      choices_(choices),
      exact_(exact),
      longestBlock_(longestBlock),
      calls_(verdicts, setting),
      judgeSaturation_(exact) {}

SessionEngine::~SessionEngine() {
  for (auto& cohort : cohorts_) {
    if (cohort->started) Release(*cohort);
    for (auto& e : cohort->effects) Destroy(*e);
  }
}

// Cohorts are held by pointer, so the reference returned stays valid when a later call makes the
// vector grow. The effects are loaded but have not had Init yet.
SessionEngine::Cohort& SessionEngine::AddCohort(int count) {
  auto cohort = std::make_unique<Cohort>();
  for (int i = 0; i < count; ++i) cohort->effects.push_back(Create());
  cohorts_.push_back(std::move(cohort));
  return *cohorts_.back();
}

void SessionEngine::Step() {
  Cohort& cohort = *cohorts_[choices_.Below(static_cast<uint32_t>(cohorts_.size()))];
  // The flag is read once, here. An Init in this step clears it in the cohort, but the step's
  // remaining checks still run as beyond the letter; a Process inside the step only raises the
  // depth count.
  const BeyondScope beyond(*this, cohort.beyondTheLetter);
  const auto operation = static_cast<Operation>(choices_.Weighted(StepWeights));
  switch (operation) {
    case ProcessEvenBeforeInit:
      // Only this module promises that Process before Init touches nothing.
      return cohort.started || exact_ ? Process(cohort) : Init(cohort);
    case ProcessOnceStarted: return cohort.started ? Process(cohort) : Init(cohort);
    case SecondInit:
      // A second Init without Release starts afresh: this module's promise.
      return cohort.started && !exact_ ? Process(cohort) : Init(cohort);
    case SetTheRatio: return SetRatio(cohort);
    case ReadTheParameters: return ReadParameters(cohort);
    case SetAnotherParameter: return SetOther(cohort);
    case OfferAFormat: return OfferFormat(cohort, choices_.OneIn(2));
    case ProposeAFormat: return GetPinFormat(cohort);
    case NameAPin: return GetPinName(cohort);
    case Declare: return DeclareParameters(cohort);
    case NameTheEffect: return GetName(cohort);
    case CallAHook: return Hooks(cohort);
    case ChangeTheFloatSetting:
      calls_.setting = FloatSettings[choices_.Below(HostSettingCount)];
      return;
    case ReleaseOnly:
    case ReleaseAndRecreate: break;
  }
  if (cohort.started) Release(cohort);
  if (operation != ReleaseAndRecreate) return;
  // Unloads each object before its replacement is loaded. Release alone does not reset the model,
  // so after ReleaseOnly the ratio and the decision must still read as before.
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
  // The object is adopted only after the call, so a request sent while it loads has no host to be
  // recorded in and shows as a change in the stray count.
  const int strays = StrayRequestCount();
  const SlotOutcome outcome =
      calls_.Export(LoadEffectLabel, reinterpret_cast<const void*>(module_.loadEffect),
                    {Word(RecordingHost::Callback()), Word(a), Word(b)});
  e->effect = reinterpret_cast<vad::VelmEffect*>(static_cast<uintptr_t>(outcome.result));
  // Later calls all go through this pointer, so a failed load ends the process even when Expect
  // returns.
  if (!Expect(e->effect != nullptr, "LoadEffect returns an object", "null")) std::abort();
  Expect(StrayRequestCount() == strays, "LoadEffect sends no request", "it sent one");
  e->host.Adopt(e->effect);
  ++effects;
  return e;
}

// Forgets the object before unloading it, the reverse of Create, so a request sent during the
// unload counts as stray. The caller has to send Release first if the cohort has started, as Step
// and the destructor do.
void SessionEngine::Destroy(Effect& e) {
  e.host.Forget(e.effect);
  const int strays = StrayRequestCount();
  const SlotOutcome outcome = calls_.Export(
      UnLoadEffectLabel, reinterpret_cast<const void*>(module_.unloadEffect), {Word(e.effect)});
  Expect(outcome.result == 1, "UnLoadEffect returns 1",
         [&] { return "returned " + std::to_string(outcome.result); });
  Expect(StrayRequestCount() == strays, "UnLoadEffect sends no request", "it sent one");
  e.effect = nullptr;
}

// Clearing the requests first lets Requests compare the whole list with what one call should send.
// Init and Release are called without counting allocations; the other slots are called with it.
SlotOutcome SessionEngine::Call(Effect& e, int slot, ArgumentWords words, bool countAllocations,
                                int32_t blockLength, const char* context) {
  e.host.requests.clear();
  ++calls;
  if (!countAllocations) return calls_.Slot(e.effect, slot, words, blockLength, context);
  long allocations = 0;
  const SlotOutcome outcome =
      calls_.CountedSlot(e.host, e.effect, slot, words, &allocations, blockLength, context);
  calls_.Allocations(slot, allocations);
  return outcome;
}

// Host-owned bytes the module must pass on or leave alone: zeros, all ones,
// or random bits.
void SessionEngine::FillBytes(uint8_t* bytes, size_t count) {
  // Kinds 2 and 3 both mean random bits. Those bytes grow from one further choice, so a long
  // record takes no more of the choice stream than a short one.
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
  // One draw in 16 takes any 32-bit word, three take 1 to 20000, and twelve come from the table
  // with its zero, negative and extreme lengths.
  const int32_t blockLength = kind == 0  ? static_cast<int32_t>(choices_.Word())
                              : kind < 4 ? choices_.Between(1, 20000)
                                         : choices_.Pick(lengths);
  const int32_t sampleType =
      choices_.OneIn(16) ? static_cast<int32_t>(choices_.Word()) : choices_.Pick(types);
  Init(cohort, blockLength, sampleType);
}

// Init carries no arguments: the module learns the block length and the sample type from the
// host's answers, so both must be set before the call.
void SessionEngine::Init(Cohort& cohort, int32_t blockLength, int32_t sampleType) {
  for (auto& e : cohort.effects) {
    e->host.blockLength = blockLength;
    e->host.sampleType = sampleType;
    Call(*e, vad::SlotInit, {});
    Requests(*e, InitRequests, "Init sends 29/NotifyInit, 11, 17");
  }
  // State compares with the restarted model, so it waits for a loop of its own after this line.
  // started must be set before it too, or State would skip the noise level in exact mode.
  cohort.model.Init(blockLength, sampleType);
  cohort.started = true;
  cohort.beyondTheLetter = false;
  cohort.decisionRead = 0;
  for (auto& e : cohort.effects) State(cohort, *e, false);
}

void SessionEngine::Release(Cohort& cohort) {
  for (auto& e : cohort.effects) {
    Call(*e, vad::SlotRelease, {});
    Requests(*e, {}, "Release sends nothing");
  }
  // From here on Process is expected to change nothing. The model keeps its decision and ratio,
  // and GetParameter is still held to them.
  cohort.started = false;
}

void SessionEngine::SetRatio(Cohort& cohort) {
  // Kind 0 takes any 64 bits, 1 and 2 a multiple of 12 / 2^20 from 0 to 12 (a draw of 524288 gives
  // 6.0), and 3 to 5 one of the special values.
  const uint32_t kind = choices_.Below(6);
  const uint64_t bits = kind == 0  ? choices_.Word64()
                        : kind < 3 ? Bits(choices_.Between(0, 1 << 20) * (12.0 / (1 << 20)))
                                   : choices_.Pick(SpecialDoubles);
  double value;
  std::memcpy(&value, &bits, 8);
  SetRatio(cohort, value);
}

void SessionEngine::SetRatio(Cohort& cohort, double value) {
  // Decided before the model takes the new value. NaN is unequal to itself, so NaN over NaN is a
  // change and must notify, while -0.0 over 0.0 is none.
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
  // State compares with the new ratio, so the model has to take it first and the reads wait for a
  // second loop.
  cohort.model.SetThreshold(value);
  for (auto& e : cohort.effects) State(cohort, *e, false);
}

// SetParameter with the decision's id or an unknown id.
void SessionEngine::SetOther(Cohort& cohort) {
  static const int32_t ids[] = {vad::ParamVadStatus, 3, -1, 255, INT32_MIN};
  const int32_t id = choices_.OneIn(8) ? static_cast<int32_t>(choices_.Word()) : choices_.Pick(ids);
  // A random word can hit the ratio's or the pin type's id. Those can be set and have operations
  // of their own, so the step then ends without a call.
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
  // State makes calls itself, so a caller must have judged its own requests before coming here.
  // Each value lands in a prefilled buffer, and the first byte behind it, value[4] or value[8],
  // shows whether the write ran over.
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
  // Keeps the first effect's value for the next block's comparison with the "VAD" pin. Reads after
  // other calls leave it alone.
  if (afterProcess && &e == cohort.effects[0].get()) cohort.decisionRead = decision;
  if (afterProcess && !exact_) return;
  std::memset(value, Untouched, sizeof value);
  Call(e, vad::SlotGetParameter, {vad::ParamThreshold, Word(value)}, true);
  Requests(e, {}, "GetParameter for ids other than the pin type sends nothing");
  double ratio;
  std::memcpy(&ratio, value, 8);
  const double& stored = cohort.model.Threshold();
  // Exact mode wants the same 64 bits, so a NaN must keep its payload; otherwise any NaN answers
  // for a stored NaN. Comparing bytes also tells -0.0 from 0.0.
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
    std::memcpy(&noise, reinterpret_cast<const uint8_t*>(e.effect) + vad::NoiseLevelOffset, 8);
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
    // The value's size by id; an unknown id has none. For id 1 the bytes from 8 on must be
    // untouched, and the 8 spare bytes of the buffer leave some to check behind a pin record too.
    const size_t written = id == 0 ? 4 : id == 1 ? 8 : id == 2 ? sizeof(PinBuffer) : 0;
    Expect(std::all_of(value + written, std::end(value), [](uint8_t b) { return b == Untouched; }),
           "GetParameter writes exactly the value's size, nothing for an unknown id",
           [&] { return "id " + std::to_string(id); });
    if (id == vad::ParamPinType) {
      Requests(*e, PinTypeRequests,
               "GetParameter(Pin Type) sends 8 only, with a record of the effect's own", value);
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
  // Both words are drawn whichever way the offer goes, so the route does not shift the choices
  // that follow.
  const uint32_t words[2] = {choices_.Word(), choices_.Word()};
  for (auto& e : cohort.effects) {
    PinBuffer offer = offered;
    if (viaParameter) {
      Call(*e, vad::SlotSetParameter, {vad::ParamPinType, Word(&offer), words[0]}, true);
    } else {
      const SlotOutcome outcome =
          Call(*e, vad::SlotApplyPinFormat, {words[0], words[1], Word(&offer)}, true);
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
    // Requests has already reported a wrong number of requests; here it also keeps the loop from
    // indexing past the end.
    bool handed = e->host.requests.size() == std::size(AcceptedFormatRequests);
    PinBuffer want = offered;
    // Each recorded request holds the offer as it stood at that moment: isInput 1 for the first, 0
    // for the next two. So want ends with 0, the state the offer itself is compared with below.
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

}  // namespace vadhost
