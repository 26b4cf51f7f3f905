// `vadhost validate`, the address-space group: beside the heap walk, the
// address space the process holds after many effect lives equals what it
// held after a warm-up, so that a module which maps memory of its own and
// never gives the addresses back (decommitting pages only) fails long before
// a host runs out of addresses. The heap's own growth (natively: the
// sanitizer's allocator, whose quarantine keeps freed blocks for a while) is
// taken out.
#include "host/address_space.h"

#include <cstdint>
#include <string>
#include <vector>

#include "host/module.h"
#include "tools/vadhost/validate/checks.h"

#ifndef _WIN32
extern "C" size_t __sanitizer_get_heap_size() __attribute__((weak));
#endif

namespace vadhost {

using vad::PinBuffer;
using vad::VelmEffect;

namespace {

// Bytes the heap itself holds from the system, where they can be told
// apart from the rest; 0 where they cannot.
long long HeapMapped() {
#ifndef _WIN32
  if (__sanitizer_get_heap_size) return static_cast<long long>(__sanitizer_get_heap_size());
#endif
  return 0;
}

constexpr long long Allowed = 4 << 20;

}  // namespace

void ValidateAddressSpace(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  if (AddressSpaceInUse() < 0) return log.Note("the address space in use cannot be measured here");
  std::vector<double> input(4096), output(4096), decision(4096);
  for (double& x : input) x = (random.Unit() - 0.5) * 60000.0;
  PinBuffer in{input.data(), 2, 1, {}, 4096, 4096, {}},
      out{output.data(), 2, 0, {}, 4096, 4096, {}}, vad{decision.data(), 2, 0, {}, 4096, 4096, {}};
  PinBuffer* inputs[1] = {&in};
  PinBuffer* outputs[2] = {&out, &vad};
  // One life: created, started, a block, released and restarted, destroyed.
  auto life = [&](int round) {
    VelmEffect* effect;
    {
      WatchedCall watch("LoadEffect");
      effect = module->loadEffect(QuietHost, round, 0);
    }
    if (!effect) return;
    for (int start = 0; start < 2; ++start) {
      log.calls.Watched(effect, vad::SlotInit, {});
      log.calls.Watched(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, 4096);
      log.calls.Watched(effect, vad::SlotRelease, {});
    }
    WatchedCall watch("UnLoadEffect");
    module->unloadEffect(effect);
  };
  for (int round = 0; round < 8; ++round) life(round);
  const long long start = AddressSpaceInUse(), heapStart = HeapMapped();
  const int lives = 300 * options.strictness;
  for (int round = 0; round < lives; ++round) life(round);
  const long long grown = AddressSpaceInUse() - start - (HeapMapped() - heapStart);
  log.Note("address space in use: " + std::to_string(start >> 10) +
           " KiB after warm-up, grown by " + std::to_string(grown >> 10) +
           " KiB (outside the heap) over " + std::to_string(lives) + " more effect lives");
  log.Expect(
      grown <= Allowed, "the address space in use does not grow over many effect lives", [&] {
        return "grew by " + std::to_string(grown >> 10) + " KiB over " + std::to_string(lives) +
               " lives (" + std::to_string(grown / lives) + " bytes a life)";
      });
}

}  // namespace vadhost
