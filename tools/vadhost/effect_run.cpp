/*
 * Feeds one stream through one effect in blocks and gathers a decision per input sample, a level
 * per frame and, on request, the pin values. RunStream opens a Session, which owns the effect and
 * checks the slot calls made through it, then settles the ratio and the pin format before Init and
 * the block loop. The pins lag the input by one frame, so the loop runs 512 samples past the end
 * and shifts the decisions back. The first failed call ends the run, and the Session's destructor
 * cleans up from whatever point was reached.
 */
#include "tools/vadhost/effect_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/raw_call.h"
#include "host/recording_host.h"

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

// One effect from LoadEffect to UnLoadEffect; the destructor releases and
// destroys it whatever path the run takes.
class Session {
 public:
  // Keeps a reference to the module, which must outlive the session. The block length and sample
  // type are set before Create, so the host has its answers ready when the effect comes to life.
  Session(const Module& module, const HostSettings& settings) : module_(module) {
    host_.blockLength = settings.blockLength;
    host_.sampleType = PinSampleType(settings.pinType);
    effect_ = host_.Create(module);
  }
  // Release goes out only if Init was called, so a run that fails during the format exchange skips
  // it. The host forgets the effect while the pointer is still valid, and unloading comes last.
  ~Session() {
    if (!effect_) return;
    if (started_) CallSlot(effect_, vad::SlotRelease, {});
    host_.Forget(effect_);
    module_.unloadEffect(effect_);
  }
  vad::VelmEffect* effect() const { return effect_; }
  RecordingHost& host() { return host_; }

  // Calls a slot; false with a one-line error when the call broke the convention.
  bool Call(int slot, std::initializer_list<uint32_t> words, std::string* error,
            uint32_t* result = nullptr) {
    const SlotOutcome outcome = CallSlot(effect_, slot, words);
    if (result) *result = outcome.result;
    // Set even when Init broke the convention, so that the destructor still pairs it with a
    // Release.
    if (slot == vad::SlotInit) started_ = true;
    if (outcome.Clean()) return true;
    *error = module_.Path() + ": " + SlotName(slot) + " (slot " + std::to_string(slot) +
             "): " + outcome.Problems();
    return false;
  }

 private:
  const Module& module_;
  RecordingHost host_;
  vad::VelmEffect* effect_ = nullptr;
  bool started_ = false;
};

}  // namespace

// The block length must be at least 1, or the loop below would never advance. On false, `result`
// may hold the part gathered before the failure.
bool RunStream(const Module& module, const std::vector<double>& samples,
               const HostSettings& settings, std::atomic<uint64_t>* progress, StreamResult* result,
               std::string* error) {
  Session session(module, settings);
  if (!session.effect()) {
    *error = module.Path() + ": LoadEffect returned no effect";
    return false;
  }
  // What a host does before it starts an effect: learn its parameters, set
  // the ratio, read it back, and agree on the pin format.
  if (!session.Call(vad::SlotDeclareParameters, {}, error)) return false;
  if (settings.setThreshold) {
    const double ratio = settings.threshold;
    if (!session.Call(vad::SlotSetParameter, {Word(vad::ParamThreshold), Word(&ratio), 0}, error))
      return false;
  }
  // Read back even when no ratio was set, so the result then shows the module's own default.
  if (!session.Call(vad::SlotGetParameter, {Word(vad::ParamThreshold), Word(&result->threshold)},
                    error))
    return false;

  const PinType type = settings.pinType;
  vad::PinBuffer offer{};
  offer.format = PinFormatWord(type);
  offer.isInput = 1;
  offer.sampleCount = offer.blockLength = settings.blockLength;
  // Drops what earlier calls recorded, so a match below can only come from ApplyPinFormat.
  session.host().requests.clear();
  if (!session.Call(vad::SlotApplyPinFormat, {0, 0, Word(&offer)}, error)) return false;
  const auto& requests = session.host().requests;
  const auto handedBack =
      std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) {
        // The size check is what makes the fixed-size memcpy below stay within the record.
        return r.code == vad::RequestSetInputFormat && r.record.size() == sizeof(vad::PinBuffer);
      });
  // A call that kept the convention but handed no format back counts as a refusal.
  if (handedBack == requests.end()) {
    *error = module.Path() + ": ApplyPinFormat refused the " + PinTypeName(type) + " format word";
    return false;
  }
  // The host runs its pins in the format the module handed back.
  vad::PinBuffer adopted;
  // Copied out before Init, as later calls may add to the requests the iterator points into.
  std::memcpy(&adopted, handedBack->record.data(), sizeof adopted);
  result->adoptedFormat = adopted.format;

  if (!session.Call(vad::SlotInit, {}, error)) return false;

  const int width = PinBytes(type);
  const int64_t inputLength = static_cast<int64_t>(samples.size());
  const int64_t total = inputLength + FrameSamples;
  const int64_t block = settings.blockLength;
  // Sized for a full block and reused; a shorter last block uses only the front. The local `vad`
  // does not hide the namespace in vad::PinBuffer, because lookup before :: ignores variables.
  std::vector<uint8_t> input(block * width), output(block * width), vad(block * width);
  vad::PinBuffer inputPin{}, outputPin{}, vadPin{};
  inputPin.data = input.data();
  inputPin.format = adopted.format;
  inputPin.isInput = 1;
  outputPin.data = output.data();
  outputPin.format = adopted.format;
  vadPin.data = vad.data();
  vadPin.format = adopted.format;
  vad::PinBuffer* inputs[] = {&inputPin};
  vad::PinBuffer* outputs[] = {&outputPin, &vadPin};

  result->decision.assign(samples.size(), 0);
  result->frameLevelDb.clear();
  if (settings.keepOutputPin) result->outputPin.assign(total, 0);
  if (settings.keepVadPin) result->vadPin.assign(total, 0);
  const double fullScale = PinFullScale(type, settings.unscaled);
  // Levels are kept for the frames that hold input, the last one padded.
  const int64_t framedLength = (inputLength + FrameSamples - 1) / FrameSamples * FrameSamples;
  double frameEnergy = 0;

  for (int64_t start = 0; start < total; start += block) {
    const int64_t count = std::min(block, total - start);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t n = start + i;
      const double value =
          n < inputLength ? IntegerToPin(samples[n], type, settings.unscaled) : 0.0;
      StorePinValue(type, value, &input[i * width]);
      if (n < framedLength) {
        frameEnergy += value * value;
        // Frames are counted in stream positions, not blocks, so the energy carries over when a
        // block ends inside a frame.
        if ((n + 1) % FrameSamples == 0) {
          const double meanSquare = frameEnergy / FrameSamples / (fullScale * fullScale);
          // The floor keeps the logarithm off zero and meets the formula at its limit: a mean
          // square of 1e-12 is -120 dB. A steady half of full scale gives 0.25, about -6 dB.
          result->frameLevelDb.push_back(meanSquare > 1e-12 ? 10 * std::log10(meanSquare) : -120.0);
          frameEnergy = 0;
        }
      }
    }
    inputPin.sampleCount = inputPin.blockLength = static_cast<int32_t>(count);
    if (!session.Call(vad::SlotProcess, {Word(inputs), Word(outputs), 0}, error)) return false;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t n = start + i;
      const double decision = LoadPinValue(type, &vad[i * width]);
      // Position 512 decides sample 0. As n stays below `total`, the index stays below the input
      // length, and the first 512 pin values are left out of the decisions.
      if (n >= FrameSamples) result->decision[n - FrameSamples] = decision != 0;
      if (settings.keepVadPin) result->vadPin[n] = decision;
      if (settings.keepOutputPin) {
        result->outputPin[n] =
            PinToInteger(LoadPinValue(type, &output[i * width]), type, settings.unscaled);
      }
    }
    // Added rather than stored, so several runs can share one counter. The flush is counted too:
    // 1000 samples end at 1512.
    if (progress) *progress += static_cast<uint64_t>(count);
  }
  return true;
}

}  // namespace vadhost
