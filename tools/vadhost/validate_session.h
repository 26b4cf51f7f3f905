// `vadhost validate`: a session of calls on live effects, every buffer
// guarded and poisoned, every output compared with the independent stream
// model. The streams group drives it with random call sequences; the
// targeted groups with signals built for one fault class each.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effect/sample_format.h"
#include "host/guarded_buffer.h"
#include "host/module.h"
#include "host/recording_host.h"
#include "host/stream_model.h"
#include "tools/vadhost/sample_scale.h"
#include "tools/vadhost/validate_checks.h"

namespace vadhost::streams {

using vad::PinBuffer;
using vad::SampleFormat;
using vad::VelmEffect;

// Runs generated calls against live effect objects and a reference model side by side, and logs
// each disagreement as a named check. A Session owns lanes, and a lane groups effects that get
// identical calls with the one model and bookkeeping that describe them. Calls go through one of
// two wrappers that set the floating-point state, make the slot call, restore the state and judge
// the outcome. A lane must be added first and must be initialised before Process. Within Process
// the model runs first, the outputs are judged against the lane's old position and delayed values,
// and those are advanced last.
constexpr int Frame = 512;

// Unwritten samples keep these: NaNs with a payload no conversion produces,
// and integers that the generated input never holds.
constexpr uint64_t PoisonDouble = 0x7FF4A5A5A5A5A5A5ull;
// Like the double pattern, this is a signaling NaN: the exponent bits are all set and the top
// mantissa bit is clear. Code that loads and stores it as a float may quiet it and so change its
// bits, which is why it is handled as an integer and moved with memcpy.
constexpr uint32_t PoisonFloat = 0x7FA5A5A5u;
// As a number this is 31323, an ordinary int16 value, so it marks an unwritten sample only as long
// as StoreIntegerSample keeps it out of the input.
constexpr uint16_t PoisonInt16 = 0x7A5B;
constexpr uint32_t PoisonInt32 = 0x7A5B3C4Du;

// `count` is in samples, and `data` must have room for that many of the format's size, or 8 bytes
// each when the format is none. A zero or negative count writes nothing, because the loop body is
// never entered.
inline void Poison(SampleFormat format, uint8_t* data, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    switch (format) {
      case vad::FormatDouble: std::memcpy(data + 8 * i, &PoisonDouble, 8); break;
      case vad::FormatFloat: std::memcpy(data + 4 * i, &PoisonFloat, 4); break;
      case vad::FormatInt16: std::memcpy(data + 2 * i, &PoisonInt16, 2); break;
      case vad::FormatInt32: std::memcpy(data + 4 * i, &PoisonInt32, 4); break;
      // The fill covers the whole buffer in the first pass, so the function returns instead of
      // looping. CheckOutputs looks for this same 0x5A byte, so the two must change together.
      case vad::FormatNone: std::memset(data, 0x5A, 8 * count); return;
    }
  }
}

// Compares bytes, not numbers, because a NaN never compares equal to itself. There is no
// per-sample pattern for the none format, so the answer there is false, and CheckOutputs scans the
// bytes of such a block itself.
inline bool IsPoison(SampleFormat format, const uint8_t* sample) {
  switch (format) {
    case vad::FormatDouble: return std::memcmp(sample, &PoisonDouble, 8) == 0;
    case vad::FormatFloat: return std::memcmp(sample, &PoisonFloat, 4) == 0;
    case vad::FormatInt16: return std::memcmp(sample, &PoisonInt16, 2) == 0;
    case vad::FormatInt32: return std::memcmp(sample, &PoisonInt32, 4) == 0;
    case vad::FormatNone: break;
  }
  return false;
}

// The pin type whose samples a format word's pattern stands for.
inline PinType PinTypeOf(SampleFormat format) {
  // The none format also falls into the default and comes back as Int32, so callers sort it out
  // beforehand, as CheckOutputs does by returning early when the model wrote nothing.
  switch (format) {
    case vad::FormatDouble: return PinType::Double;
    case vad::FormatFloat: return PinType::Float;
    case vad::FormatInt16: return PinType::Int16;
    default: return PinType::Int32;
  }
}

// A "VAD" sample as a number, whatever the pin's type (0/1 values only, so
// the double may travel by value).
inline double PinValue(SampleFormat format, const uint8_t* sample) {
  return LoadPinValue(PinTypeOf(format), sample);
}

// Format words for Process: each matches exactly one pattern (which type a
// word matching several stands for is not fixed), plus words matching none.
inline const uint32_t ProcessFormats[] = {2,    0x41, 0x43, 0x102, 0x12, 9, 0x19, 0x89, 5,
                                          0x15, 0x85, 0x21, 0xA1,  0x31, 0, 0x10, 0x40};

// Block lengths: the edges of the frame, primes, and random lengths up to 16384.
inline int32_t BlockLength(Random& random, int strictness) {
  // Zero and the negative lengths are meant to reach the effect: Process gives them empty buffers
  // and still makes the call. 511, 512 and 513 end a block just before, on and just after a frame
  // edge when it starts on one.
  static const int32_t lengths[] = {0,   1,   2,   3,   5,   7,    13,   31,   127, 160,
                                    257, 509, 511, 512, 513, 1021, 1024, 4093, -1,  -512};
  // Strictness must be at least 1 to keep the range valid. It scales the longest random block: 1
  // allows up to 2048 samples, and from 8 upwards the limit stays at 16384.
  if (random.OneIn(3)) return random.Between(1, std::min(16384, 2048 * strictness));
  return random.Pick(lengths);
}

// An integer sample: an extreme where `special`, else random, but never the
// poison pattern, which marks an unwritten output sample.
template <typename Int, typename Bits>
inline void StoreIntegerSample(Random& random, bool special, Bits poison, uint8_t* at) {
  // The minimum and maximum of the type are the values where a conversion or a sign change is most
  // likely to overflow.
  Int value = special ? (random.OneIn(2) ? std::numeric_limits<Int>::min()
                                         : std::numeric_limits<Int>::max())
                      : static_cast<Int>(random.Word());
  // The cast to the unsigned type makes this a comparison of bit patterns. For int16 a drawn 31323
  // (0x7A5B) becomes 0; otherwise a correctly delayed copy of it would look like a sample nobody
  // wrote.
  if (static_cast<Bits>(value) == poison) value = 0;
  std::memcpy(at, &value, sizeof value);
}

// One input sample of `format`, with the extremes and special values mixed in.
inline void MakeSample(Random& random, SampleFormat format, uint8_t* at, bool subnormalsOnly) {
  // These mix NaN, infinities, subnormals, signed zeros and values beyond the integer ranges.
  // 3.0e9 does not fit an int32 and 70000.7 does not fit an int16, which matters when a later
  // block reads the delayed value through an integer pin.
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             INFINITY,
                             -INFINITY,
                             4.9e-324,
                             -2.2e-308,
                             DBL_MAX,
                             -DBL_MAX,
                             0.0,
                             -0.0,
                             1e300,
                             3.0e9,
                             -3.0e9,
                             70000.7,
                             -40000.2,
                             1e-310};
  // Drawn before the format is looked at, so about one sample in forty is special for the four
  // real formats. `subnormalsOnly` overrides it for double and float and has no effect on
  // integers.
  const bool special = random.OneIn(40);
  switch (format) {
    case vad::FormatDouble: {
      // Scaling a number below 1 by 2^-1023 lands under 2^-1022, the smallest normal double, so
      // the result is subnormal or zero. Ordinary samples instead spread over roughly -32768 to
      // 32768.
      double value = subnormalsOnly ? std::ldexp(random.Unit(), -1023) * (random.OneIn(2) ? 1 : -1)
                     : special      ? random.Pick(specials)
                                    : (random.Unit() - 0.5) * 65536.0;
      if (std::isnan(value)) {  // a quiet NaN with a payload of its own
        // Twenty random payload bits make NaNs distinguishable, so a bitwise comparison can notice
        // one NaN delivered in place of another. The quiet bit is set here and clear in the
        // poison, so the two can never be confused.
        const uint64_t bits = 0x7FF8000000000000ull | (random.Word() & 0xFFFFF);
        std::memcpy(&value, &bits, 8);
      }
      std::memcpy(at, &value, 8);
      break;
    }
    case vad::FormatFloat: {
      const float floats[] = {std::numeric_limits<float>::quiet_NaN(),
                              INFINITY,
                              -INFINITY,
                              FLT_MAX,
                              -FLT_MAX,
                              1e-45f,
                              -1.1e-38f,
                              0.0f,
                              -0.0f,
                              16777217.0f};
      float value = special ? random.Pick(floats) : static_cast<float>((random.Unit() - 0.5) * 2.0);
      // Replaces whatever was chosen above. The limit for float is 2^-126, so the exponent is -127
      // here, and unlike the double case the values are not given a random sign.
      if (subnormalsOnly) value = static_cast<float>(std::ldexp(random.Unit(), -127));
      std::memcpy(at, &value, 4);
      break;
    }
    case vad::FormatInt16: StoreIntegerSample<int16_t>(random, special, PoisonInt16, at); break;
    case vad::FormatInt32: StoreIntegerSample<int32_t>(random, special, PoisonInt32, at); break;
    // Any byte other than 0x5A would do: the outputs are filled with 0x5A, so input copied to them
    // under an unmatched format word shows up as a change.
    case vad::FormatNone: std::memset(at, 0x7F, 8); break;
  }
}

// A host buffer of `bytes` against an inaccessible page, the slack in front
// guarded, holding a copy of `content` (or poison).
inline std::unique_ptr<GuardedBuffer> HostBuffer(const uint8_t* content, size_t bytes) {
  // A size of zero is legal and occurs for empty and negative blocks. The copy is then skipped,
  // since the data pointer of an empty vector may be null and memcpy must not be given one.
  auto buffer = std::make_unique<GuardedBuffer>(bytes);
  if (content && bytes) std::memcpy(buffer->data(), content, bytes);
  return buffer;
}

// Pairs an effect object with the host that records its requests. Freeing this struct does not
// destroy the object behind `effect`; Session::Destroy has to do that first, while the host is
// still alive.
struct Effect {
  RecordingHost host;
  VelmEffect* effect = nullptr;
};

// Effects that receive the same calls with the same host answers and buffer
// contents: the first is checked against the model, the others byte for byte
// against the first.
struct Lane {
  // Held by pointer so that an effect and its host keep their addresses when the vector grows.
  std::vector<std::unique_ptr<Effect>> effects;
  bool started = false;
  StreamModel model;
  double threshold = 4.0;  // as the module stores it
  // The frame value at each position of the previous frame, as the model
  // keeps them: what "Output" plays out next. Used to tell which delayed
  // values have a fixed conversion to an integer pin.
  double delayed[Frame] = {};
  // Samples since the last Init, not yet including the block being checked. Modulo Frame it gives
  // the position in the frame: after 600 samples the next one goes to position 88.
  int64_t samples = 0;
  // The format word for random Process calls. It stays in force from block to block, and through
  // Release and Init, until the random Process picks another.
  uint32_t format = 2;
  int32_t decisionRead = 0;  // GetParameter(0) before the latest Process
};

// The x87 control word and the SSE control register in force while the effect runs, so the same
// calls can be repeated under other rounding, precision or subnormal modes.
struct FloatSetting {
  uint16_t x87;
  uint32_t mxcsr;
};
// The usual power-on values: exceptions masked, round to nearest, extended precision for x87, and
// subnormals kept for SSE. The session returns to them after each slot call so that its own
// arithmetic does not depend on the setting under test.
constexpr FloatSetting DefaultSetting{0x037F, 0x1F80};

// Keeps references to the options, log, random source and module, all of which must outlive it;
// the module is still needed in the destructor, where the effects are destroyed. Random operations
// and targeted calls go through the same checking methods, so the bookkeeping in Lane stays right
// whichever way they are mixed.
class Session {
 public:
  Session(const ValidateOptions& options, CheckLog& log, Random& random, const Module& module,
          FloatSetting setting)
      : options_(options), log_(log), random_(random), module_(module), setting_(setting) {}

  // With one effect the lane is compared with the model alone; from two on, the extra ones are
  // also compared with the first byte for byte. The model's threshold is not set here, so it
  // relies on the model's own starting value agreeing with the lane's 4.0.
  void AddLane(int effects) {
    auto lane = std::make_unique<Lane>();
    for (int i = 0; i < effects; ++i) lane->effects.push_back(Create());
    lanes_.push_back(std::move(lane));
  }
  ~Session() {
    for (auto& lane : lanes_) Destroy(*lane);
  }

  // Makes one weighted step on a randomly chosen lane, so at least one lane must exist. Out of 100
  // draws, 60 go to Init on a stopped lane or to Process on a started one, which keeps Process
  // from ever running before Init. Ratio changes, reads, format offers and descriptions are made
  // in either state.
  void RandomOperation() {
    Lane& lane = *lanes_[random_.Between(0, static_cast<int32_t>(lanes_.size()) - 1)];
    const int choice = random_.Between(0, 99);
    if (!lane.started) {
      if (choice < 60) return Init(lane);
    } else if (choice < 60) {
      return Process(lane);
    }
    if (choice < 66) return SetRatio(lane);
    if (choice < 71) return ReadParameters(lane);
    if (choice < 76) return OfferFormat(lane);
    if (choice < 80) return Describe(lane);
    // Twelve draws in a hundred release the lane. On a lane that is already stopped they do
    // nothing, so Release is never sent twice in a row from here.
    if (choice < 92) {
      if (lane.started) Release(lane);
      return;
    }
    // The remaining eight draws replace the lane's objects. The order matters: release while the
    // effect is live, destroy it while its host exists, then overwrite the entry, which frees the
    // old host. The delayed values and sample count may stay stale because the lane is now stopped
    // and Init resets them.
    if (lane.started) Release(lane);
    Destroy(lane);
    for (auto& effect : lane.effects) effect = Create();
    lane.threshold = 4.0;  // a new object starts from the defaults
    lane.model.SetThreshold(4.0);
  }

  Lane& First() { return *lanes_[0]; }
  std::string Totals() const {
    return std::to_string(calls_) + " slot calls, " + std::to_string(samples_) +
           " samples through " + std::to_string(effects_) + " effect objects";
  }

  // The host's answers are set before the call because the effect may ask for them during it, and
  // the model then gets the same two values. The threshold is deliberately not reset here: a ratio
  // set earlier must survive a new Init.
  void Init(Lane& lane, int32_t blockLength, int32_t sampleType) {
    for (auto& e : lane.effects) {
      e->host.blockLength = blockLength;
      e->host.sampleType = sampleType;
      e->host.requests.clear();
      Call(*e, vad::SlotInit, {});
      Requests(*e, {{29, 0}, {11, 0}, {17, 0}}, "Init sends 29/NotifyInit, 11, 17");
    }
    lane.model.Init(blockLength, sampleType);
    std::fill(std::begin(lane.delayed), std::end(lane.delayed), 0.0);
    lane.samples = 0;
    lane.started = true;
    // The first frame after Init has no earlier decision, so the "VAD" pin is expected to begin
    // with 0.
    lane.decisionRead = 0;
  }

  // Targeted signals need both outputs written to buffers of their own.
  void UsePlainBuffers() { plainBuffers_ = true; }
  // Names the check that "Output" matches the model, for a case of its own.
  void NameOutputCheck(const char* name) { outputCheck_ = name; }
  // Also judges delayed values that no integer pin can hold (saturated, NaN
  // as 0), which random streams leave unjudged.
  void JudgeSaturation() { judgeSaturation_ = true; }

  // One block through every effect of the lane, checked against the model.
  // `vadCheck` names the check that "VAD" carries the model's decision: the
  // property that the previous frame's decision tests.
  void Process(Lane& lane, int32_t count, uint32_t formatWord, const std::vector<uint8_t>& input,
               const char* vadCheck = nullptr) {
    // The input pin's word alone decides the sample type used for all three buffers.
    const SampleFormat format = vad::ClassifyFormat(formatWord);
    const int size = format == vad::FormatNone ? 8 : vad::BytesPerSample(format);
    // A negative count must become an empty buffer, because converting it to size_t would ask for
    // an enormous one.
    const size_t bytes = count > 0 ? static_cast<size_t>(count) * size : 0;
    bool nullOutput = random_.OneIn(10), nullVad = random_.OneIn(10);
    int inPlace =
        random_.OneIn(6) ? random_.Between(1, 2) : 0;  // 1: Output, 2: VAD shares the input
    // The random draws above are made even when their results are dropped here, so plain buffers
    // do not shift the random sequence that follows.
    if (plainBuffers_) nullOutput = nullVad = false, inPlace = 0;
    // Random content for record fields the effect has no reason to use. It is drawn once, outside
    // the effect loop, so that effects which wrongly depended on it would still get equal input.
    // The copy into the records relies on a PinBuffer being 60 bytes.
    uint8_t hostBytes[3][60];
    for (auto& record : hostBytes)
      for (uint8_t& b : record) b = static_cast<uint8_t>(random_.Word());
    // The output pins carry unrelated format words while the results are judged in the input's
    // format, so an effect that obeyed an output pin's word would be noticed.
    const uint32_t outputFormats[2] = {random_.Word() & 0x7F, random_.Word() & 0x7F};
    const uint32_t unused = random_.Word();

    // This advances the model past the block, so it must run exactly once per block and not once
    // per effect. Its Decision() afterwards is the one to expect after the call.
    StreamModel::Block expected = lane.model.Process(format, input.data(), count);
    std::vector<uint8_t> firstOutput, firstVad;
    for (size_t which = 0; which < lane.effects.size(); ++which) {
      Effect& e = *lane.effects[which];
      // Fresh buffers for each effect, because an in-place call overwrites its input and the next
      // effect must see the original samples.
      auto in = HostBuffer(input.data(), bytes);
      auto out = HostBuffer(nullptr, bytes);
      auto vad = HostBuffer(nullptr, bytes);
      Poison(format, out->data(), std::max(count, 0));
      Poison(format, vad->data(), std::max(count, 0));
      // Sharing the input takes precedence over a null pointer, so a block drawn as both in place
      // and without that output still gets a buffer.
      uint8_t* outData = inPlace == 1 ? in->data() : nullOutput ? nullptr : out->data();
      uint8_t* vadData = inPlace == 2 ? in->data() : nullVad ? nullptr : vad->data();
      // Records and pointer arrays are host buffers too, guarded the same way.
      GuardedBuffer records(3 * sizeof(PinBuffer)), inputs(4), outputs(8);
      PinBuffer* pins = reinterpret_cast<PinBuffer*>(records.data());
      std::memcpy(pins, hostBytes, sizeof hostBytes);
      pins[0].data = in->data();
      pins[0].format = formatWord;
      pins[0].isInput = 1;
      pins[0].sampleCount = pins[0].blockLength = count;
      for (int pin = 1; pin < 3; ++pin) {
        pins[pin].data = pin == 1 ? outData : vadData;
        pins[pin].format = outputFormats[pin - 1];
        pins[pin].isInput = 0;
        pins[pin].sampleCount = pins[pin].blockLength = count;
      }
      // Taken once the records are complete, so a later difference can only come from the call.
      const std::vector<uint8_t> recordsBefore(records.data(), records.data() + records.size());
      PinBuffer* inputList = &pins[0];
      PinBuffer* outputList[2] = {&pins[1], &pins[2]};
      std::memcpy(inputs.data(), &inputList, 4);
      std::memcpy(outputs.data(), outputList, 8);

      e.host.requests.clear();
      // Stays 0 where allocations cannot be counted, and the allocation check then passes without
      // having tested anything.
      long allocations = 0;
      char context[120];
      // Built before the call, since formatting it later, inside the counted stretch, could add
      // allocations of its own.
      std::snprintf(context, sizeof context,
                    " (format word %s, %d samples, %s%s%s, x87 %s, MXCSR %s)",
                    Hex(formatWord).c_str(), count, inPlace ? "in place" : "out of place",
                    outData ? "" : ", no Output", vadData ? "" : ", no VAD",
                    Hex(setting_.x87).c_str(), Hex(setting_.mxcsr).c_str());
      const SlotOutcome outcome =
          CountedCall(e, vad::SlotProcess, {Word(inputs.data()), Word(outputs.data()), unused},
                      &allocations, context, count);
      log_.Expect(allocations == 0, "Process allocates nothing",
                  [&] { return std::to_string(allocations) + " allocations in one call"; });
      log_.Expect(outcome.result == 1, "Process returns 1",
                  [&] { return "returned " + std::to_string(outcome.result); });
      log_.Expect(e.host.requests.empty(), "Process sends no request",
                  [&] { return std::to_string(e.host.requests.size()) + " requests"; });
      // The guards catch writes in front of a buffer. Writes past the end need no check here,
      // because they hit the inaccessible page and fault during the call.
      log_.Expect(in->GuardsIntact() && out->GuardsIntact() && vad->GuardsIntact() &&
                      records.GuardsIntact() && inputs.GuardsIntact() && outputs.GuardsIntact(),
                  "Process writes nothing in front of a host buffer",
                  "the guard bytes before a buffer changed");
      log_.Expect(std::memcmp(records.data(), recordsBefore.data(), records.size()) == 0,
                  "Process writes no field of a pin record", "a PinBuffer record changed");
      if (!inPlace) {
        log_.Expect(bytes == 0 || std::memcmp(in->data(), input.data(), bytes) == 0,
                    "Process leaves the input unchanged when processing out of place",
                    "the input samples changed");
      }
      if (which == 0) {
        // Only the first effect is compared with the model. The others are held to its bytes, so
        // an error they all share is reported once.
        CheckOutputs(lane, format, count, outData, vadData, inPlace, expected, vadCheck);
        if (outData) firstOutput.assign(outData, outData + bytes);
        if (vadData) firstVad.assign(vadData, vadData + bytes);
      } else {
        // When a pin was null its saved vector is empty, so the pointer is tested before the
        // comparison. The buffer layout was drawn once for the lane, which means a pin is null for
        // all effects or for none.
        log_.Expect(
            bytes == 0 || ((!outData || std::memcmp(outData, firstOutput.data(), bytes) == 0) &&
                           (!vadData || std::memcmp(vadData, firstVad.data(), bytes) == 0)),
            "two effects fed the same calls give identical bytes", "their outputs differ");
      }
      // Neither decision is -1, so a call that leaves the destination untouched fails the check
      // instead of passing by luck.
      int32_t decision = -1;
      long parameterAllocations = 0;
      CountedCall(e, vad::SlotGetParameter, {0u, Word(&decision)}, &parameterAllocations);
      log_.Expect(parameterAllocations == 0, "GetParameter and SetParameter allocate nothing", [&] {
        return std::to_string(parameterAllocations) + " allocations in GetParameter";
      });
      log_.Expect(decision == lane.model.Decision(),
                  "GetParameter(VAD Status) gives the latest frame's decision", [&] {
                    return "read " + std::to_string(decision) + ", model " +
                           std::to_string(lane.model.Decision()) + " after " +
                           std::to_string(lane.samples + std::max(count, 0)) + " samples";
                  });
      // Stored after CheckOutputs has used the previous value. What is read after this block is
      // what the first "VAD" sample of the next block must show.
      if (which + 1 == lane.effects.size()) lane.decisionRead = decision;
    }
    // Advance the delay positions as the model does.
    for (int32_t i = 0; i < count; ++i) {
      // Starts from the old value so that a format word matching no pattern leaves the position as
      // it was while the sample count still moves on. In a block longer than 512 the later samples
      // overwrite the earlier ones, so the last 512 remain.
      double value = lane.delayed[(lane.samples + i) % Frame];
      const uint8_t* at = input.data() + static_cast<size_t>(i) * size;
      switch (format) {
        case vad::FormatDouble: std::memcpy(&value, at, 8); break;
        case vad::FormatFloat: {
          float f;
          std::memcpy(&f, at, 4);
          value = f;
          break;
        }
        case vad::FormatInt16: {
          int16_t v;
          std::memcpy(&v, at, 2);
          value = v;
          break;
        }
        case vad::FormatInt32: {
          int32_t v;
          std::memcpy(&v, at, 4);
          value = v;
          break;
        }
        case vad::FormatNone: break;
      }
      lane.delayed[(lane.samples + i) % Frame] = value;
    }
    if (count > 0) {
      // Comes after the loop above, which indexes from the old count. Blocks of zero or negative
      // length leave it unchanged.
      lane.samples += count;
      samples_ += static_cast<long long>(count) * static_cast<long long>(lane.effects.size());
    }
  }

  // Sized by the same rule as in Process, 8 bytes per sample for an unmatched word, so the result
  // can be passed straight to it. A count of zero or less gives an empty vector.
  std::vector<uint8_t> RandomInput(uint32_t formatWord, int32_t count, bool subnormals) {
    const SampleFormat format = vad::ClassifyFormat(formatWord);
    const int size = format == vad::FormatNone ? 8 : vad::BytesPerSample(format);
    std::vector<uint8_t> input(count > 0 ? static_cast<size_t>(count) * size : 0);
    for (int32_t i = 0; i < count; ++i)
      MakeSample(random_, format, input.data() + static_cast<size_t>(i) * size, subnormals);
    return input;
  }

  // Stops the lane without touching the model, threshold or delayed values. Init has to follow
  // before the next Process.
  void Release(Lane& lane) {
    for (auto& e : lane.effects) {
      e->host.requests.clear();
      Call(*e, vad::SlotRelease, {});
      Requests(*e, {}, "Release sends nothing");
    }
    lane.started = false;
  }

 private:
  // One host request as compared by Requests: both numbers must match.
  struct Expected {
    int32_t code, index;
  };

  std::unique_ptr<Effect> Create() {
    auto e = std::make_unique<Effect>();
    ++effects_;
    e->effect = vadhost::Create(e->host, module_);
    // Everything that follows would call through the pointer, so a failed load ends the run
    // instead of continuing.
    if (!log_.Expect(e->effect != nullptr, "LoadEffect returns an object", "null")) std::abort();
    return e;
  }

  // Destroys the objects but leaves the Effect entries in the lane with dangling pointers. The
  // caller must replace them or drop the lane afterwards.
  void Destroy(Lane& lane) {
    for (auto& e : lane.effects) vadhost::Destroy(e->host, module_, e->effect);
  }

  // The wrapper for calls whose allocations do not matter. The floating-point setting is applied
  // just before the slot call and undone before the outcome is judged, so logging and comparisons
  // run under the default setting.
  SlotOutcome Call(Effect& e, int slot, std::initializer_list<uint32_t> words) {
    SetX87ControlWord(setting_.x87);
    SetMxcsr(setting_.mxcsr);
    BeginCall(SlotLabel(slot));
    const SlotOutcome outcome = CallSlot(e.effect, slot, words);
    EndCall();
    ++calls_;
    SetX87ControlWord(DefaultSetting.x87);
    SetMxcsr(DefaultSetting.mxcsr);
    JudgeCall(log_, SlotLabel(slot), outcome);
    return outcome;
  }

  // A call during which the module's allocations are counted. Nothing of the
  // validator's own runs while counting: the natively counted hooks see the
  // whole process.
  SlotOutcome CountedCall(Effect& e, int slot, std::initializer_list<uint32_t> words,
                          long* allocations, const std::string& context = {},
                          int32_t blockLength = -1) {
    SetX87ControlWord(setting_.x87);
    SetMxcsr(setting_.mxcsr);
    BeginCall(SlotLabel(slot), blockLength);
    const bool counted = ModuleAllocations::Supported();
    // Started last and stopped first, with just the slot call between them, so the bookkeeping
    // around the call is not counted.
    if (counted) ModuleAllocations::Start();
    const SlotOutcome outcome = CallSlot(e.effect, slot, words);
    *allocations = counted ? ModuleAllocations::Stop() : 0;
    EndCall();
    ++calls_;
    SetX87ControlWord(DefaultSetting.x87);
    SetMxcsr(DefaultSetting.mxcsr);
    JudgeCall(log_, SlotLabel(slot), outcome, context);
    return outcome;
  }

  // Compares the requests recorded since the last clear, in order and in number, and also that
  // each came from this effect. Callers must clear the list before the call, or requests from an
  // earlier one are counted too.
  void Requests(Effect& e, std::initializer_list<Expected> expected, const char* check) {
    // A wrong length settles the result, and the loop then stops before it could index past the
    // recorded requests.
    bool same = e.host.requests.size() == expected.size();
    size_t i = 0;
    for (const Expected& each : expected) {
      if (!same) break;
      const RecordedRequest& got = e.host.requests[i++];
      same = got.effect == e.effect && got.code == each.code && got.index == each.index;
    }
    log_.Expect(same, check, [&] {
      std::string text = "sent";
      for (const RecordedRequest& r : e.host.requests)
        text += " " + std::to_string(r.code) + "/" + std::to_string(r.index);
      return e.host.requests.empty() ? std::string("sent nothing") : text;
    });
  }

  // Picks the host's answers at random, including lengths no real host would give, such as 0, -512
  // and INT32_MAX. Type 1 fills three of the eight entries and so comes up more often than the
  // others.
  void Init(Lane& lane) {
    const int32_t lengths[] = {0, -1, -512, 1, 160, 441, 512, 1024, 4096, 16384, INT32_MAX};
    const int32_t types[] = {1, 1, 1, 0, 2, 3, -1, 100};
    const int32_t blockLength =
        random_.OneIn(4) ? random_.Between(1, 20000) : random_.Pick(lengths);
    Init(lane, blockLength, random_.Pick(types));
  }

  void Process(Lane& lane) {
    // Changing the word in about one block out of eight gives runs of one type with occasional
    // switches. After a switch, samples that entered as one type leave the delay as another, which
    // exercises the conversions.
    if (random_.OneIn(8)) lane.format = random_.Pick(ProcessFormats);
    const int32_t count = BlockLength(random_, options_.strictness);
    const std::vector<uint8_t> input = RandomInput(lane.format, count, false);
    Process(lane, count, lane.format, input);
  }

  // Judges one block against the model's expected bytes. It must run before Process advances the
  // lane, because `samples` and `delayed` have to describe the moment the block began. A null
  // output pin is skipped, and a pin sharing the input is not expected to hold poison.
  void CheckOutputs(Lane& lane, SampleFormat format, int32_t count, const uint8_t* out,
                    const uint8_t* vad, int inPlace, const StreamModel::Block& expected,
                    const char* vadCheck) {
    if (count <= 0) return;
    if (!expected.written) {
      // A word that matches no pattern moves no samples: the pins keep what they held.
      log_.Expect((!out || inPlace == 1 ||
                   std::all_of(out, out + 8 * count, [](uint8_t b) { return b == 0x5A; })) &&
                      (!vad || inPlace == 2 ||
                       std::all_of(vad, vad + 8 * count, [](uint8_t b) { return b == 0x5A; })),
                  "Process with a format word that matches no pattern writes no sample",
                  "an output changed");
      return;
    }
    const int size = vad::BytesPerSample(format);
    const bool integer = format == vad::FormatInt16 || format == vad::FormatInt32;
    int32_t unwritten = -1, differs = -1;
    // Stops at the first bad sample, so a broken block gives one position to look at.
    for (int32_t i = 0; out && i < count && unwritten < 0 && differs < 0; ++i) {
      const double delayed = lane.delayed[(lane.samples + i) % Frame];
      // An integer pin has no fixed value for a NaN or an out-of-range value
      // left in the frame by an earlier sample type.
      if (integer && !judgeSaturation_ && !(delayed >= -2147483648.0 && delayed < 2147483648.0))
        continue;
      const uint8_t* got = out + static_cast<size_t>(i) * size;
      const uint8_t* want = expected.output.data() + static_cast<size_t>(i) * size;
      // Comparing bytes keeps NaN payloads and the sign of zero significant. A mismatch that still
      // holds poison is then reported as unwritten, any other as a wrong value.
      if (std::memcmp(got, want, size) == 0) continue;
      (IsPoison(format, got) && !IsPoison(format, want) ? unwritten : differs) = i;
    }
    if (out) {
      log_.Expect(unwritten < 0, "Process writes every sample of \"Output\"", [&] {
        return "sample " + std::to_string(unwritten) + " of a block of " + std::to_string(count) +
               " still holds the poison pattern";
      });
      log_.Expect(differs < 0,
                  outputCheck_ ? outputCheck_
                               : "\"Output\" is the input delayed by 512 samples, bit for bit",
                  [&] {
                    return "sample " + std::to_string(lane.samples + differs) +
                           " since Init (block of " + std::to_string(count) + ", position " +
                           std::to_string(differs) + ") differs from the input 512 samples earlier";
                  });
    }
    if (!vad) return;
    bool binary = true, constant = true, vadUnwritten = false;
    int32_t firstBad = -1;
    double chunkValue = 0;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* got = vad + static_cast<size_t>(i) * size;
      const double value = PinValue(format, got);
      if (IsPoison(format, got)) vadUnwritten = true;
      // The two allowed values are built as bytes in the pin's type, so -0.0 does not pass for 0.
      // For integers, setting the lowest byte makes 1 because the platform is little-endian.
      uint8_t zero[8] = {}, one[8] = {};
      switch (format) {
        case vad::FormatDouble: {
          const double d = 1.0;
          std::memcpy(one, &d, 8);
          break;
        }
        case vad::FormatFloat: {
          const float f = 1.0f;
          std::memcpy(one, &f, 4);
          break;
        }
        default: one[0] = 1; break;
      }
      if (std::memcmp(got, zero, size) != 0 && std::memcmp(got, one, size) != 0) binary = false;
      // A new chunk begins with the block and at each frame edge. With 500 samples since Init and
      // a block of 100, the edge is at i = 12, so samples 0 to 11 must agree and 12 to 99 must
      // agree, but the two groups may differ.
      if (i == 0 || (lane.samples + i) % Frame == 0)
        chunkValue = value;
      else if (value != chunkValue && constant)
        constant = false;
      if (firstBad < 0 &&
          std::memcmp(got, expected.vad.data() + static_cast<size_t>(i) * size, size) != 0)
        firstBad = i;
    }
    log_.Expect(!vadUnwritten, "Process writes every sample of \"VAD\"",
                "a sample still holds the poison pattern");
    log_.Expect(binary, "\"VAD\" is 0 or 1 in the pin's sample type", "another value");
    log_.Expect(constant, "\"VAD\" is constant within a chunk", "it changes inside a chunk");
    log_.Expect(
        firstBad < 0,
        vadCheck ? vadCheck : "\"VAD\" carries the decision of the frame leaving on \"Output\"",
        [&] {
          return "sample " + std::to_string(lane.samples + firstBad) +
                 " since Init: the model's decision is " +
                 std::to_string(static_cast<int>(
                     PinValue(format, expected.vad.data() + static_cast<size_t>(firstBad) * size)));
        });
    if (inPlace != 2) {
      const double first = PinValue(format, vad);
      // Ties the two ways of reading a decision together. At 600 samples since Init the latest
      // finished frame covers samples 0 to 511, and its decision is both what GetParameter
      // returned and what the pin carries up to sample 1023.
      log_.Expect(first == lane.decisionRead,
                  "the decision read through GetParameter matches the \"VAD\" pin", [&] {
                    return "read " + std::to_string(lane.decisionRead) + ", pin " +
                           std::to_string(first);
                  });
    }
  }

  void SetRatio(Lane& lane) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             0.0,
                             -0.0,
                             INFINITY,
                             -INFINITY,
                             1e300,
                             1e-300,
                             -3.0,
                             4.0,
                             2.5,
                             100.0,
                             1e6};
    // Half the draws come from the list of awkward values, the rest from the range 0 to 12 around
    // the default of 4.
    SetRatio(lane, random_.OneIn(2) ? random_.Pick(values) : random_.Unit() * 12.0);
  }

 public:
  void SetRatio(Lane& lane, double value) {
    // Compared before clamping and with floating-point equality. NaN therefore counts as a change
    // each time, -0.0 over a stored 0.0 does not, and -3.0 sent twice counts as a change twice,
    // because what is stored is 0.0.
    const bool changes = !(value == lane.threshold);
    for (auto& e : lane.effects) {
      e->host.requests.clear();
      long allocations = 0;
      CountedCall(*e, vad::SlotSetParameter, {1u, Word(&value), random_.Word()}, &allocations);
      // A change makes the host record a notification while counting is on, and growing that list
      // could itself allocate. The count is therefore judged only when nothing is sent.
      if (!changes) {
        log_.Expect(allocations == 0, "GetParameter and SetParameter allocate nothing",
                    [&] { return std::to_string(allocations) + " allocations in SetParameter"; });
      }
      if (changes)
        Requests(*e, {{29, 1}}, "SetParameter on the ratio notifies 29/1 when the value changes");
      else
        Requests(*e, {}, "SetParameter with the stored ratio sends nothing");
    }
    if (changes) {
      // Negative values are stored as 0. NaN fails the comparison and is kept as it is, and so is
      // -0.0.
      lane.threshold = value < 0.0 ? 0.0 : value;
      lane.model.SetThreshold(value);
    }
  }

 private:
  // Reads a known or unknown id in any state of the lane. The 0xCC fill shows how far the effect
  // wrote: 4 bytes for id 0, 8 for id 1, 60 for id 2 and none for the rest.
  void ReadParameters(Lane& lane) {
    const int32_t ids[] = {0, 1, 2, 3, -1, 77, INT32_MIN};
    const int32_t id = random_.Pick(ids);
    for (auto& e : lane.effects) {
      e->host.requests.clear();
      uint8_t destination[64];
      std::memset(destination, 0xCC, sizeof destination);
      Call(*e, vad::SlotGetParameter, {Word(id), Word(destination)});
      const size_t written = id == 0 ? 4 : id == 1 ? 8 : id == 2 ? 60 : 0;
      log_.Expect(
          std::all_of(destination + written, destination + 64, [](uint8_t b) { return b == 0xCC; }),
          "GetParameter writes exactly the value's size, nothing for an unknown id",
          [&] { return "id " + std::to_string(id); });
      if (id == 1) {
        double ratio;
        std::memcpy(&ratio, destination, 8);
        // The bits must match, so 0.0 and -0.0 are told apart. For NaN it is enough that both
        // sides are NaN, whatever the payload.
        log_.Expect(std::memcmp(&ratio, &lane.threshold, 8) == 0 ||
                        (std::isnan(ratio) && std::isnan(lane.threshold)),
                    "GetParameter(ratio) gives the stored ratio", [&] {
                      return std::to_string(ratio) + " vs " + std::to_string(lane.threshold);
                    });
      }
      if (id == 2)
        Requests(*e, {{8, 0}}, "GetParameter(Pin Type) sends 8 only");
      else
        Requests(*e, {}, "GetParameter for ids other than the pin type sends nothing");
    }
  }

  // Offers a format through either of two slots, which must accept the same words and send the
  // same requests. It leaves `lane.format` alone, so an accepted offer does not alter the word
  // later blocks carry.
  void OfferFormat(Lane& lane) {
    // Words within the low seven bits match a pattern more often than full 32-bit ones would,
    // which keeps both the accepted and the refused path in use.
    const uint32_t word = random_.OneIn(3) ? random_.Word() : random_.Word() & 0x7F;
    const bool accepted = vad::ClassifyFormat(word) != vad::FormatNone;
    const bool viaParameter = random_.OneIn(2);
    for (auto& e : lane.effects) {
      e->host.requests.clear();
      PinBuffer record{};
      record.format = word;
      if (viaParameter)
        Call(*e, vad::SlotSetParameter, {2u, Word(&record), 0u});
      else
        Call(*e, vad::SlotApplyPinFormat, {random_.Word(), random_.Word(), Word(&record)});
      if (accepted)
        Requests(*e, {{6, 0}, {7, 0}, {7, 1}, {29, 2}},
                 "an accepted format sends 6, 7/0, 7/1, 29/2");
      else
        Requests(*e, {}, "a refused format word sends nothing");
    }
  }

  void Describe(Lane& lane) {
    const int kind = random_.Between(0, 2);
    // Both ranges reach past the valid values on either side, so out-of-range directions and pins
    // are asked for as well. Drawn once, so the lane's effects get the same question.
    const int32_t direction = random_.Between(-1, 2), pin = random_.Between(-1, 3);
    for (auto& e : lane.effects) {
      e->host.requests.clear();
      uint8_t buffer[64] = {};
      PinBuffer record{};
      if (kind == 0) {
        Call(*e, vad::SlotDeclareParameters, {});
        Requests(*e, {{27, 1}, {27, 0}, {27, 0}}, "DeclareParameters sends 27 with index 1, 0, 0");
      } else if (kind == 1) {
        Call(*e, vad::SlotGetPinName, {Word(pin), Word(direction), Word(buffer)});
        Requests(*e, {}, "GetPinName sends nothing");
      } else {
        Call(*e, vad::SlotGetPinFormat, {random_.Word(), Word(direction), Word(&record)});
        if (direction == 0 || direction == 1)
          Requests(*e, {{11, 0}}, "GetPinFormat sends 11 for directions 0 and 1");
        else
          Requests(*e, {}, "GetPinFormat for another direction sends nothing");
      }
    }
  }

  const ValidateOptions& options_;
  CheckLog& log_;
  Random& random_;
  const Module& module_;
  FloatSetting setting_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  bool plainBuffers_ = false, judgeSaturation_ = false;
  // Keeps the pointer and not a copy of the text, so the name given must stay valid as long as the
  // session; a string literal does.
  const char* outputCheck_ = nullptr;
  // `samples_` adds a block once per effect in the lane, so 512 samples through two effects count
  // as 1024.
  long long calls_ = 0, samples_ = 0;
  // Counts objects created, including those that replaced destroyed ones, not the number alive.
  int effects_ = 0;
};

}  // namespace vadhost::streams
