// Shared by the test files: the module under test, loaded once as the host
// loads it, a fixture holding one effect with a recording host, the pin
// records of one Process call, and calls under the host's floating-point settings.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "effect/boundary.h"
#include "host/boundary_expectations.h"
#include "host/float_settings.h"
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

// Equal bits, or both not a number: a NaN's payload in the noise level never
// reaches a pin, so only its being a NaN is part of the behaviour.
inline bool SameEnergy(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The requests the host recorded, by code and index, to compare with a
// table of host/boundary_expectations.h; any from another effect is a fault.
std::vector<vadhost::ExpectedRequest> Sent(const RecordingHost& host, const VelmEffect* effect);
template <size_t N>
std::vector<vadhost::ExpectedRequest> Requests(const vadhost::ExpectedRequest (&table)[N]) {
  return {table, table + N};
}

// Calls a slot through the raw table and fails the test unless the call left
// the stack, the callee-saved registers and the FP environment as they were.
uint32_t Call(VelmEffect* effect, int slot, std::initializer_list<uint32_t> words);

// The three pin records of one Process call and the two arrays that point to
// them, as a host builds them: the input's data, format word and count; the
// outputs' data, null for a pin the host does not want. The outputs carry
// the proposed format word and the same count, which the module never reads.
// The arrays point into the object, so it stays where it was made.
struct Pins {
  Pins(uint32_t format, int32_t count, const void* input, void* output, void* decision);
  Pins(const Pins&) = delete;
  Pins& operator=(const Pins&) = delete;
  // Slot 3 through the raw table, checked as Call() checks; its result.
  uint32_t Process(VelmEffect* effect) const;

  vad::PinBuffer input{}, output{}, vad{};
  vad::PinBuffer* inputs[1] = {&input};
  vad::PinBuffer* outputs[2] = {&output, &vad};
};

// Floating-point settings of the host's thread around a call: every row of
// host/float_settings.h, the tests-only ones too. A row's test name is its
// name with each word capitalised and all but letters and digits dropped
// ("SSE FTZ+DAZ": SSEFTZDAZ).
using vadhost::FloatSetting;
std::string TestName(const FloatSetting& settings);

// Calls a slot with `settings` in force for that call only, checked as Call()
// checks, and checks that the module found them in force.
SlotOutcome CallUnder(const FloatSetting& settings, VelmEffect* effect, int slot,
                      std::initializer_list<uint32_t> words);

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

namespace vadhost {
inline void PrintTo(const ExpectedRequest& request, std::ostream* os) {
  *os << request.code << "/" << request.index;
}
inline void PrintTo(const FloatSetting& settings, std::ostream* os) { *os << settings.name; }
}  // namespace vadhost
