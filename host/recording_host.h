// Host side: a HostCallback that answers like a real host and records every
// request, with a copy of any record passed (records live only during the
// request). One RecordingHost serves the effects it creates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "effect/boundary.h"
#include "host/module.h"

namespace vadhost {

struct RecordedRequest {
  vad::VelmEffect* effect = nullptr;
  int32_t code = 0;
  int32_t index = 0;
  void* pointer = nullptr;
  // Requests 6, 7, 8: the 60-byte PinBuffer as the module passed it (for 8,
  // after the host filled it). Request 27: the 300-byte ParameterDecl.
  std::vector<uint8_t> record;
  // Request 27: the RangeInfo or LabelList the declaration points to.
  std::vector<uint8_t> descriptor;
};

class RecordingHost {
 public:
  RecordingHost() = default;
  ~RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // LoadEffect with this host's callback; the effect's requests come here.
  vad::VelmEffect* Create(const Module& module, int32_t valueA = 0, int32_t valueB = 0);
  // Routes requests from an effect made elsewhere (with Callback()) to this host.
  void Adopt(vad::VelmEffect* effect);
  // Stops routing; call before the effect is destroyed.
  void Forget(vad::VelmEffect* effect);
  static vad::HostCallback Callback();

  // Answers. Request 11 gets blockLength, 17 sampleType, 8 writes pinFormat
  // into the module's record and answers `answer`, every other request `answer`.
  int32_t blockLength = 512;
  int32_t sampleType = vad::SampleTypeInt16;
  int32_t answer = 0;
  std::array<uint8_t, sizeof(vad::PinBuffer)> pinFormat{};
  // Runs inside each request, after it was recorded, with the module waiting.
  std::function<void(const RecordedRequest&)> during;
  // Runs as each answer starts (true) and ends (false), around the
  // recording: a caller counting the module's allocations pauses there.
  std::function<void(bool answering)> around;

  std::vector<RecordedRequest> requests;
  std::vector<int32_t> Codes() const;

 private:
  int32_t Answer(vad::VelmEffect* effect, int32_t code, int32_t index, void* pointer);
  static int32_t VAD_STDCALL Dispatch(vad::VelmEffect* effect, int32_t code, int32_t index,
                                      void* pointer);
  std::vector<vad::VelmEffect*> effects_;
};

// Requests that reached the callback from an effect no RecordingHost owns.
int StrayRequestCount();

}  // namespace vadhost
