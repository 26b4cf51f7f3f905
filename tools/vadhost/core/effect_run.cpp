/*
 * Cuts samples of any piece length into host blocks, passes each block through one effect by raw
 * slot calls, and hands the resulting pins to a sink. Start must succeed before anything else,
 * since it creates the session, settles the pin format and sizes the buffers. Feed then fills the
 * input buffers and runs a block whenever they are full, and Finish pushes out what is left. The
 * sink runs inside these calls, on buffers that the next block overwrites. A false return carries
 * its reason in the error string.
 */
#include "tools/vadhost/core/effect_run.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/raw_call.h"
#include "host/recording_host.h"
#include "tools/vadhost/core/block_forms.h"

namespace vadhost {
namespace {

const char* SlotName(int slot) {
  switch (slot) {
    case vad::SlotInit: return "Init";
    case vad::SlotProcess: return "Process";
    case vad::SlotRelease: return "Release";
    case vad::SlotSetParameter: return "SetParameter";
    case vad::SlotGetParameter: return "GetParameter";
    case vad::SlotApplyPinFormat: return "ApplyPinFormat";
    case vad::SlotDeclareParameters: return "DeclareParameters";
    default: return "a slot";
  }
}

}  // namespace

// The effect from LoadEffect to UnLoadEffect; the destructor releases and
// destroys it whatever path the run takes.
struct EffectStream::Session {
  // The block length and sample type go into the host before Create, so they are in place for
  // whatever the effect asks from its creation on.
  Session(const Module& module, const HostSettings& settings) : module(module) {
    host.blockLength = settings.blockLength;
    host.sampleType = PinSampleType(settings.pinType);
    effect = host.Create(module);
  }
  // Release comes first, and only if Init was called; then the host forgets the effect while its
  // pointer still stands, and the module unloads it last.
  ~Session() {
    if (!effect) return;
    if (started) CallSlot(effect, vad::SlotRelease, {});
    host.Forget(effect);
    module.unloadEffect(effect);
  }
  const Module& module;
  RecordingHost host;
  vad::VelmEffect* effect = nullptr;
  bool started = false;
};

EffectStream::EffectStream(const Module& module, const HostSettings& settings, BlockSink sink)
    : module_(module), settings_(settings), sink_(std::move(sink)) {}

// Defined here because the header only declares Session, and unique_ptr needs the complete type to
// delete it.
EffectStream::~EffectStream() = default;

bool EffectStream::Call(int slot, std::initializer_list<uint32_t> words, std::string* error,
                        uint32_t* result) {
  const SlotOutcome outcome = CallSlot(session_->effect, slot, words);
  if (result) *result = outcome.result;
  // Set even when the outcome is not clean: an Init that ran but broke a rule is still paired with
  // a Release by the destructor.
  if (slot == vad::SlotInit) session_->started = true;
  if (outcome.Clean()) return true;
  *error = module_.Path() + ": " + SlotName(slot) + " (slot " + std::to_string(slot) +
           "): " + outcome.Problems();
  return false;
}

bool EffectStream::Start(std::string* error) {
  session_ = std::make_unique<Session>(module_, settings_);
  if (!session_->effect) {
    *error = module_.Path() + ": LoadEffect returned no effect";
    return false;
  }
  // What a host does before it starts an effect: learn its parameters, set
  // the ratio, read it back, and agree on the pin format.
  if (!Call(vad::SlotDeclareParameters, {}, error)) return false;
  if (settings_.setThreshold) {
    const double ratio = settings_.threshold;
    if (!Call(vad::SlotSetParameter, {Word(vad::ParamThreshold), Word(&ratio), 0}, error))
      return false;
  }
  // Read whether or not a ratio was set, so Threshold() also reports the module's own default.
  if (!Call(vad::SlotGetParameter, {Word(vad::ParamThreshold), Word(&threshold_)}, error))
    return false;

  const PinType type = settings_.pinType;
  vad::PinBuffer offer{};
  offer.format = PinFormatWord(type);
  offer.isInput = 1;
  offer.sampleCount = offer.blockLength = settings_.blockLength;
  // Cleared so that the search below finds only a request made during ApplyPinFormat, not one left
  // from an earlier call.
  session_->host.requests.clear();
  if (!Call(vad::SlotApplyPinFormat, {0, 0, Word(&offer)}, error)) return false;
  const auto& requests = session_->host.requests;
  const auto handedBack =
      std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) {
        return r.code == vad::RequestSetInputFormat && r.record.size() == sizeof(vad::PinBuffer);
      });
  if (handedBack == requests.end()) {
    *error = module_.Path() + ": ApplyPinFormat refused the " + PinTypeName(type) + " format word";
    return false;
  }
  // The host runs its pins in the format the module handed back.
  vad::PinBuffer adopted;
  // The size test in the search guarantees that the record holds exactly one PinBuffer.
  std::memcpy(&adopted, handedBack->record.data(), sizeof adopted);
  adopted_ = adopted.format;

  if (!Call(vad::SlotInit, {}, error)) return false;
  const size_t block = static_cast<size_t>(settings_.blockLength);
  const size_t bytes = block * PinBytes(type);
  inputPin_.assign(bytes, 0);
  outputPin_.assign(bytes, 0);
  vadPin_.assign(block, 0.0);  // at least `bytes`: no pin type is wider than a double
  inputValues_.assign(block, 0);
  outputValues_.assign(settings_.keepOutputPin ? block : 0, 0);
  vadValues_.assign(block, 0);
  return true;
}

// Runs the filled_ samples waiting, which may be fewer than a block, and empties the buffer only
// after the sink returns.
bool EffectStream::ProcessBlock(std::string* error) {
  const PinType type = settings_.pinType;
  vad::PinBuffer inputPin{}, outputPin{}, vadPin{};
  inputPin.data = inputPin_.data();
  inputPin.format = adopted_;
  inputPin.isInput = 1;
  inputPin.sampleCount = inputPin.blockLength = static_cast<int32_t>(filled_);
  outputPin.data = outputPin_.data();
  outputPin.format = adopted_;
  vadPin.data = vadPin_.data();
  vadPin.format = adopted_;
  vad::PinBuffer* inputs[] = {&inputPin};
  vad::PinBuffer* outputs[] = {&outputPin, &vadPin};
  if (!Call(vad::SlotProcess, {Word(inputs), Word(outputs), 0}, error)) return false;
  // Only on double pins can the pin's storage serve directly as the sink's values; other types
  // must be widened first.
  const bool vadAsIs = settings_.decisionsOnly && type == PinType::Double;
  if (!vadAsIs)
    LoadPins(type, reinterpret_cast<const uint8_t*>(vadPin_.data()), filled_, vadValues_.data());
  if (settings_.keepOutputPin) {
    LoadPins(type, outputPin_.data(), filled_, outputValues_.data());
    for (size_t i = 0; i < filled_; ++i)
      outputValues_[i] = PinToInteger(outputValues_[i], type, settings_.unscaled);
  }
  PinBlock out;
  out.position = position_;
  out.count = filled_;
  out.inputLength = inputLength_;
  out.input = inputValues_.data();
  out.output = settings_.keepOutputPin ? outputValues_.data() : nullptr;
  out.vad = vadAsIs ? vadPin_.data() : vadValues_.data();
  out.rehearsal = rehearsing_;
  sink_(out);
  position_ += static_cast<int64_t>(filled_);
  filled_ = 0;
  return true;
}

// Null `samples` feeds zeros, which take up positions but do not count towards inputLength_. With
// blocks of 512 and 500 samples waiting, a piece of 100 gives 12 to the current block, which is
// processed, and 88 to the next.
bool EffectStream::Feed(const double* samples, size_t count, std::string* error) {
  const PinType type = settings_.pinType;
  const size_t width = static_cast<size_t>(PinBytes(type));
  const size_t block = inputValues_.size();
  while (count > 0) {
    const size_t take = std::min(count, block - filled_);
    double* values = &inputValues_[filled_];
    uint8_t* pin = &inputPin_[filled_ * width];
    if (samples) {
      StorePins(type, settings_.unscaled, samples, take, values, pin);
      samples += take;
      inputLength_ += static_cast<int64_t>(take);
    } else {
      std::fill(values, values + take, 0.0);
      std::memset(pin, 0, take * width);
    }
    count -= take;
    filled_ += take;
    if (filled_ == block && !ProcessBlock(error)) return false;
  }
  return true;
}

bool EffectStream::Finish(std::string* error) {
  // One frame of zeros completes the last, partial frame and brings every
  // input sample out on "Output" with its decision.
  if (!Feed(nullptr, FrameSamples, error)) return false;
  // With blocks of 512, 1000 samples leave 488 waiting; 24 zeros complete that block and the other
  // 488 go out here as a short one, at position 1024 with inputLength 1000.
  return filled_ == 0 || ProcessBlock(error);
}

bool EffectStream::Restart(std::string* error) {
  if (!Finish(error) || !Call(vad::SlotRelease, {}, error)) return false;
  session_->started = false;
  // Only Start reads what the effect asked; kept from every fresh start,
  // the requests would grow with the input.
  session_->host.requests.clear();
  if (!Call(vad::SlotInit, {}, error)) return false;
  position_ = inputLength_ = 0;
  return true;
}

// `count` must be a multiple of the block length: a remainder would stay in the buffer and come
// out later, unmarked, as the start of the stream.
bool EffectStream::Rehearse(const double* samples, size_t count, std::string* error) {
  rehearsing_ = true;
  const bool fed = Feed(samples, count, error);
  rehearsing_ = false;
  position_ = inputLength_ = 0;
  return fed;
}

// On failure `speech` is left as it was.
bool EffectStream::Decision(bool* speech, std::string* error) {
  int32_t flag = 0;
  if (!Call(vad::SlotGetParameter, {Word(vad::ParamVadStatus), Word(&flag)}, error)) return false;
  *speech = flag != 0;
  return true;
}

}  // namespace vadhost
