// Shared by the test files: the module under test, loaded once as the host
// loads it, and a fixture holding one effect with a recording host.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "effect/boundary.h"
#include "host/module.h"
#include "host/raw_call.h"
#include "host/recording_host.h"

namespace vadtest {

using vad::VelmEffect;
using vadhost::RecordingHost;
using vadhost::SlotOutcome;
using vadhost::Word;

// VAD_MODULE names another module; by default the one beside the test program.
const vadhost::Module& TheModule();

// Reads a value of type T at a byte offset of an object (the layout is fixed).
template <typename T>
T At(const void* object, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(object) + offset, sizeof value);
  return value;
}

// Member offsets of a PlugIn, as the host-side tests see them.
namespace offsets {
constexpr size_t noiseLevel = 48, noiseFloor = 56, vadFlag = 64, smoothing = 72, threshold = 80,
                 frameBuffer = 88, delayBuffer = 92, readPos = 96, frameFill = 100;
}

// Calls a slot through the raw table and fails the test unless the call left
// the stack, the callee-saved registers and the FP environment as they were.
uint32_t Call(VelmEffect* effect, int slot, std::initializer_list<uint32_t> words);

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs Init with the host's current answers and forgets its requests.
  void Start(int32_t blockLength = 512, int32_t sampleType = vad::SampleTypeInt16);

  RecordingHost host;
  VelmEffect* effect = nullptr;
};

}  // namespace vadtest
