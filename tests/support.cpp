#include "tests/support.h"

#include <cstdlib>
#include <memory>

namespace vadtest {

const vadhost::Module& TheModule() {
  static std::unique_ptr<vadhost::Module> module = [] {
    const char* named = std::getenv("VAD_MODULE");
    const std::string path = named && *named ? named : vadhost::Module::DefaultPath();
    std::string error;
    auto loaded = vadhost::Module::Open(path, &error);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *module;
}

uint32_t Call(VelmEffect* effect, int slot, std::initializer_list<uint32_t> words) {
  const SlotOutcome outcome = vadhost::CallSlot(effect, slot, words);
  EXPECT_TRUE(outcome.Clean()) << "slot " << slot << ": " << outcome.Problems();
  return outcome.result;
}

void EffectTest::SetUp() {
  effect = host.Create(TheModule());
  ASSERT_NE(effect, nullptr);
}

void EffectTest::TearDown() {
  if (!effect) return;
  Call(effect, vad::SlotRelease, {});
  host.Forget(effect);
  EXPECT_EQ(TheModule().unloadEffect(effect), 1);
}

void EffectTest::Start(int32_t blockLength, int32_t sampleType) {
  host.blockLength = blockLength;
  host.sampleType = sampleType;
  Call(effect, vad::SlotInit, {});
  host.requests.clear();
}

}  // namespace vadtest
