/*
 * Routes each request an effect makes to the RecordingHost that owns it, which logs a copy and
 * replies from its public fields. The callback carries no host argument, so a process-wide table
 * maps effect pointers to hosts: Create and Adopt add entries, Forget and the destructor remove
 * them. The table lock covers only the lookup and the edits; Answer runs without it.
 */
#include "host/recording_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace vadhost {
namespace {

// Which host serves which effect. Effects on different threads may call in at
// once, so the table is guarded; a spin lock needs no threading runtime.
std::atomic_flag registryLock = ATOMIC_FLAG_INIT;
// Created under the first lock and never deleted, so it stays usable while other static objects
// are being destroyed.
std::vector<std::pair<vad::VelmEffect*, RecordingHost*>>* registry;
std::atomic<int> strayRequests{0};

struct RegistryGuard {
  RegistryGuard() {
    while (registryLock.test_and_set(std::memory_order_acquire)) {
    }
    if (!registry) registry = new std::vector<std::pair<vad::VelmEffect*, RecordingHost*>>;
  }
  ~RegistryGuard() { registryLock.clear(std::memory_order_release); }
};

// The lock is released on return, so a host must outlive any request still being answered through
// the pointer.
RecordingHost* Owner(vad::VelmEffect* effect) {
  RegistryGuard guard;
  for (auto& [known, host] : *registry) {
    if (known == effect) return host;
  }
  return nullptr;
}

std::vector<uint8_t> Bytes(const void* start, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(start);
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

RecordingHost::~RecordingHost() {
  // Walks a copy because Forget erases from effects_, which would invalidate the loop's iterators.
  for (vad::VelmEffect* effect : std::vector<vad::VelmEffect*>(effects_)) Forget(effect);
}

vad::VelmEffect* RecordingHost::Create(const Module& module, int32_t valueA, int32_t valueB) {
  vad::VelmEffect* effect = module.loadEffect(Callback(), valueA, valueB);
  // A request made inside loadEffect comes before this entry exists, so Dispatch counts it as
  // stray and answers 0.
  if (effect) Adopt(effect);
  return effect;
}

void RecordingHost::Adopt(vad::VelmEffect* effect) {
  RegistryGuard guard;
  registry->emplace_back(effect, this);
  effects_.push_back(effect);
}

void RecordingHost::Forget(vad::VelmEffect* effect) {
  RegistryGuard guard;
  // Matches the effect and this host together, so one host cannot drop another's entry; an unknown
  // effect is ignored.
  auto entry = std::find(registry->begin(), registry->end(), std::pair{effect, this});
  if (entry != registry->end()) registry->erase(entry);
  effects_.erase(std::remove(effects_.begin(), effects_.end(), effect), effects_.end());
}

vad::HostCallback RecordingHost::Callback() { return &RecordingHost::Dispatch; }

int32_t RecordingHost::Dispatch(vad::VelmEffect* effect, int32_t code, int32_t index,
                                void* pointer) {
  RecordingHost* host = Owner(effect);
  if (!host) {
    ++strayRequests;
    return 0;
  }
  if (host->around) host->around(true);
  const int32_t reply = host->Answer(effect, code, index, pointer);
  if (host->around) host->around(false);
  return reply;
}

int32_t RecordingHost::Answer(vad::VelmEffect* effect, int32_t code, int32_t index, void* pointer) {
  RecordedRequest request{effect, code, index, pointer, {}, {}};
  int32_t reply = answer;
  switch (code) {
    case vad::RequestGetBlockLength: reply = blockLength; break;
    case vad::RequestGetSampleType: reply = sampleType; break;
    case vad::RequestGetPinFormat:
      // Must come before the copy below, so that the recorded bytes include what the host wrote.
      if (pointer) std::memcpy(pointer, pinFormat.data(), pinFormat.size());
      [[fallthrough]];
    case vad::RequestSetInputFormat:
    case vad::RequestSetOutputFormat:
      if (pointer) request.record = Bytes(pointer, sizeof(vad::PinBuffer));
      break;
    case vad::RequestDeclareParameter:
      if (pointer) {
        request.record = Bytes(pointer, sizeof(vad::ParameterDecl));
        const auto* decl = static_cast<const vad::ParameterDecl*>(pointer);
        if (decl->descriptor) {
          int32_t size;
          std::memcpy(&size, static_cast<const uint8_t*>(decl->descriptor) + 4, sizeof size);
          // A sane descriptor is small; never read past a broken one's end.
          if (size >= 8 && size <= 4096) request.descriptor = Bytes(decl->descriptor, size);
        }
      }
      break;
    default: break;
  }
  requests.push_back(std::move(request));
  // The reference points into `requests` and lasts only until that vector grows or is cleared. The
  // reply is already chosen, so answer fields changed here affect later requests only.
  if (during) during(requests.back());
  return reply;
}

std::vector<int32_t> RecordingHost::Codes() const {
  std::vector<int32_t> codes;
  for (const RecordedRequest& request : requests) codes.push_back(request.code);
  return codes;
}

int StrayRequestCount() { return strayRequests.load(); }

}  // namespace vadhost
