// The 26-slot table: argument removal, register and FP discipline per slot,
// the VelmEffect defaults, and the PlugIn overrides of the boundary itself.
#include "tests/support.h"

namespace vadtest {
namespace {

// Harmless arguments for every slot, so each can be called on a live effect.
struct SlotArguments {
  char name[16] = {};
  int32_t value[16] = {};
  vad::PinBuffer pin{};
  uint8_t samples[64] = {};
  Pins pins{9, 0, samples, nullptr, nullptr};       // 16-bit samples, zero of them
  static constexpr int32_t pinFormatDirection = 2;  // one GetPinFormat does not know

  std::vector<uint32_t> For(int slot) {
    switch (slot) {
      case vad::SlotGetName: return {Word(name)};
      case vad::SlotProcess: return {Word(pins.inputs), Word(pins.outputs), 0};
      case vad::SlotGetPinName: return {0, 0, Word(name)};
      case vad::SlotHook8:
      case vad::SlotHook9: return {5, 9};
      case vad::SlotSetParameter: return {99, Word(value), 0};
      case vad::SlotGetParameter: return {99, Word(value)};
      case vad::SlotGetPinFormat: return {0, Word(pinFormatDirection), Word(&pin)};
      case vad::SlotApplyPinFormat: return {0, 0, Word(&pin)};
      default: return std::vector<uint32_t>(vadhost::ExpectedArgumentWords[slot], 0x1234);
    }
  }
};

// A VelmEffect that overrides nothing, built from the same base source.
VelmEffect* NewBareEffect(RecordingHost& host) {
  auto* effect = new VelmEffect(RecordingHost::Callback(), 0, 0);
  host.Adopt(effect);
  return effect;
}

class EverySlot : public ::testing::TestWithParam<int> {};

TEST_P(EverySlot, PlugInRemovesExactlyItsArgumentsKeepsRegistersAndFloatStateAndReturnsItsResult) {
  RecordingHost host;
  host.answer = 77;
  VelmEffect* effect = host.Create(TheModule());
  SlotArguments args;
  const SlotOutcome outcome = vadhost::CallSlot(effect, GetParam(), args.For(GetParam()));
  EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
  EXPECT_EQ(outcome.bytesRemoved, 4 + 4 * vadhost::ExpectedArgumentWords[GetParam()]);
  EXPECT_TRUE(vadhost::IsExpectedResult(vadhost::PlugInSlotResults[GetParam()], outcome.result,
                                        host.answer, effect, args.pinFormatDirection))
      << "returned " << int32_t(outcome.result);
  Call(effect, vad::SlotRelease, {});
  host.Forget(effect);
  TheModule().unloadEffect(effect);
}

TEST_P(EverySlot, DefaultRemovesExactlyItsArguments) {
  RecordingHost host;
  VelmEffect* effect = NewBareEffect(host);
  SlotArguments args;
  const SlotOutcome outcome = vadhost::CallSlot(effect, GetParam(), args.For(GetParam()));
  EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
  host.Forget(effect);
  vadhost::CallSlot(effect, vad::SlotDestroy, {1});
}

INSTANTIATE_TEST_SUITE_P(Slots1To25, EverySlot, ::testing::Range(1, int(vad::SlotCount)));

TEST(Defaults, ResultsOfAnEffectThatOverridesNothing) {
  RecordingHost host;
  host.answer = 77;
  VelmEffect* effect = NewBareEffect(host);
  SlotArguments args;
  // Hooks 6 to 9 forward to the host: the next test.
  for (int slot = 1; slot < vad::SlotCount; ++slot) {
    const vadhost::ExpectedSlotResult& expected = vadhost::DefaultSlotResults[slot];
    if (expected.kind == vadhost::ResultHostAnswer) continue;
    const SlotOutcome outcome = vadhost::CallSlot(effect, slot, args.For(slot));
    EXPECT_TRUE(vadhost::IsExpectedResult(expected, outcome.result, host.answer, effect,
                                          args.pinFormatDirection))
        << "slot " << slot << " returned " << int32_t(outcome.result);
  }
  EXPECT_EQ(args.name[0], 0) << "GetName default wrote a name";
  EXPECT_TRUE(host.requests.empty());
  host.Forget(effect);
  vadhost::CallSlot(effect, vad::SlotDestroy, {1});
}

TEST(Defaults, HooksSixToNineForwardToTheHostAndReturnItsAnswer) {
  RecordingHost host;
  host.answer = -12345;
  VelmEffect* effect = NewBareEffect(host);
  EXPECT_EQ(Call(effect, vad::SlotHook6, {}), uint32_t(-12345));
  EXPECT_EQ(Call(effect, vad::SlotHook7, {}), uint32_t(-12345));
  EXPECT_EQ(Call(effect, vad::SlotHook8, {5, 9}), uint32_t(-12345));
  EXPECT_EQ(Call(effect, vad::SlotHook9, {5, 9}), uint32_t(-12345));
  ASSERT_EQ(host.Codes(), (std::vector<int32_t>{129, 130, 2, 3}));
  for (int i : {0, 1}) {
    EXPECT_EQ(host.requests[i].index, 0);
    EXPECT_EQ(host.requests[i].pointer, nullptr);
  }
  for (int i : {2, 3}) {
    EXPECT_EQ(host.requests[i].index, 5);
    EXPECT_EQ(host.requests[i].pointer, reinterpret_cast<void*>(9));
  }
  for (const auto& request : host.requests) EXPECT_EQ(request.effect, effect);
  host.Forget(effect);
  vadhost::CallSlot(effect, vad::SlotDestroy, {1});
}

TEST(Defaults, DestructorWithoutBitZeroLeavesTheMemoryToTheCaller) {
  RecordingHost host;
  VelmEffect* effect = NewBareEffect(host);
  host.Forget(effect);
  const SlotOutcome outcome = vadhost::CallSlot(effect, vad::SlotDestroy, {0});
  EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
  EXPECT_EQ(outcome.result, Word(effect));
  ::operator delete(effect);  // a double free if flags 0 had freed it
}

TEST(PlugInDestructor, RemovesItsFlagsWordAndReturnsTheObject) {
  RecordingHost host;
  VelmEffect* effect = host.Create(TheModule());
  Call(effect, vad::SlotInit, {});
  host.requests.clear();
  host.Forget(effect);
  const SlotOutcome outcome = vadhost::CallSlot(effect, vad::SlotDestroy, {1});
  EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
  EXPECT_EQ(outcome.bytesRemoved, 4);
  EXPECT_EQ(outcome.result, Word(effect));
  EXPECT_TRUE(host.requests.empty());
}

class PlugInSlots : public EffectTest {};

TEST_F(PlugInSlots, GetNameWritesVadAndNineZerosAndSendsNothing) {
  uint8_t name[16];
  std::memset(name, 0xFF, sizeof name);
  Call(effect, vad::SlotGetName, {Word(name)});
  EXPECT_EQ(0, std::memcmp(name, vadhost::EffectName, 12));
  EXPECT_EQ(0, std::memcmp(name + 12, "\xFF\xFF\xFF\xFF", 4));
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(PlugInSlots, HooksSendTheirSignalsWhateverTheirArguments) {
  host.answer = 4242;
  for (uint32_t word : {0u, 5u, ~0u, 0x80000000u}) {
    const std::vector<uint32_t> words(11, word);
    for (const vadhost::ExpectedSignal& signal : vadhost::HookSignals) {
      host.requests.clear();
      const SlotOutcome outcome = vadhost::CallSlot(
          effect, signal.slot,
          vadhost::ArgumentWords(words.data(), vadhost::ExpectedArgumentWords[signal.slot]));
      EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
      EXPECT_EQ(outcome.result, 4242u) << "slot " << signal.slot;
      ASSERT_EQ(Sent(host, effect), (std::vector<vadhost::ExpectedRequest>{{signal.code, 0}}))
          << "slot " << signal.slot;
      EXPECT_EQ(host.requests[0].pointer, nullptr);
    }
    for (int slot : vadhost::SilentHooks) {
      host.requests.clear();
      vadhost::CallSlot(effect, slot,
                        vadhost::ArgumentWords(words.data(), vadhost::ExpectedArgumentWords[slot]));
      EXPECT_TRUE(host.requests.empty()) << "slot " << slot << " sent a request";
    }
  }
}

// A host may give an object a table of its own (the table reference is part
// of the object's layout). The module's calls of its own operations must then
// reach what that table holds: stand-ins count their calls and tell apart
// which slot ran by their results.
struct StandIns {
  static inline int hook6Calls = 0, hook7Calls = 0, destroyCalls = 0;
  static inline uint32_t destroyFlags = 0;
  static inline VelmEffect* seen = nullptr;

  static int32_t VAD_STDCALL Hook6(VelmEffect* effect) {
    ++hook6Calls;
    seen = effect;
    return 0x6006;
  }
  static int32_t VAD_STDCALL Hook7(VelmEffect* effect) {
    ++hook7Calls;
    seen = effect;
    return 0x7007;
  }
};

// Slot 0's stand-in: a member function, so that the object travels in ECX as
// slot 0 expects. It counts and leaves the object alive.
struct CountingDestroy {
  VelmEffect* VAD_THISCALL Destroy(uint32_t flags) {
    ++StandIns::destroyCalls;
    StandIns::destroyFlags = flags;
    StandIns::seen = reinterpret_cast<VelmEffect*>(this);
    return StandIns::seen;
  }
  static const void* Address() {
    auto member = &CountingDestroy::Destroy;
    const void* address;
    std::memcpy(&address, &member, sizeof address);  // a non-virtual member: its code address
    return address;
  }
};

// The effect's table with some entries replaced, installed at offset 0.
class TableCopy {
 public:
  TableCopy(VelmEffect* effect, std::initializer_list<std::pair<int, const void*>> standIns)
      : effect_(effect),
        original_(At<const void* const*>(effect, 0)),
        copy_(original_, original_ + vad::SlotCount) {
    for (auto [slot, function] : standIns) copy_[slot] = function;
    Install(copy_.data());
    StandIns::hook6Calls = StandIns::hook7Calls = StandIns::destroyCalls = 0;
    StandIns::seen = nullptr;
  }
  void Restore() { Install(original_); }

 private:
  void Install(const void* const* table) {
    std::memcpy(static_cast<void*>(effect_), &table, sizeof table);
  }
  VelmEffect* effect_;
  const void* const* original_;
  std::vector<const void*> copy_;
};

TEST_F(PlugInSlots, Hook8AndHook9CallSlotsSixAndSevenOfTheObjectsOwnTable) {
  TableCopy table(effect, {{vad::SlotHook6, reinterpret_cast<const void*>(&StandIns::Hook6)},
                           {vad::SlotHook7, reinterpret_cast<const void*>(&StandIns::Hook7)}});
  EXPECT_EQ(Call(effect, vad::SlotHook8, {5, 9}), 0x6006u);
  EXPECT_EQ(StandIns::hook6Calls, 1);
  EXPECT_EQ(StandIns::hook7Calls, 0);
  EXPECT_EQ(StandIns::seen, effect);
  EXPECT_EQ(Call(effect, vad::SlotHook9, {5, 9}), 0x7007u);
  EXPECT_EQ(StandIns::hook6Calls, 1);
  EXPECT_EQ(StandIns::hook7Calls, 1);
  EXPECT_EQ(StandIns::seen, effect);
  EXPECT_TRUE(host.requests.empty()) << "a request from the module's own Hook6 or Hook7";
  table.Restore();
}

TEST(UnLoadEffect, DestroysThroughSlotZeroOfTheObjectsOwnTable) {
  RecordingHost host;
  VelmEffect* effect = host.Create(TheModule());
  ASSERT_NE(effect, nullptr);
  host.Forget(effect);
  TableCopy table(effect, {{vad::SlotDestroy, CountingDestroy::Address()}});
  const auto unload = reinterpret_cast<const void*>(TheModule().unloadEffect);
  const SlotOutcome outcome = vadhost::CallExport(unload, {Word(effect)});
  EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
  EXPECT_EQ(outcome.result, 1u);
  EXPECT_EQ(StandIns::destroyCalls, 1);
  EXPECT_EQ(StandIns::destroyFlags, 1u);
  EXPECT_EQ(StandIns::seen, effect);
  table.Restore();
  vadhost::CallSlot(effect, vad::SlotDestroy, {1});
}

}  // namespace
}  // namespace vadtest
