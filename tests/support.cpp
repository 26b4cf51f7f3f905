/*
 * Opens the module under test once per process and drives its effects through raw slot calls that
 * are checked for side effects. A fixture creates one effect per test, Start initialises it, and
 * Pins turns a block's buffers into the words of a Process call. Nearly all slot calls go through
 * Call, or through CallUnder when the floating-point settings matter; both report problems as
 * non-fatal failures and still return the outcome.
 */
#include "tests/support.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "effect/sample_format.h"

namespace vadtest {

// The local static is initialised once even when several threads arrive together, and every effect
// then comes from this one module. An empty VAD_MODULE counts as unset. A failed load aborts,
// since the reference returned must have a module behind it.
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

std::vector<vadhost::ExpectedRequest> Sent(const RecordingHost& host, const VelmEffect* effect) {
  std::vector<vadhost::ExpectedRequest> sent;
  for (const vadhost::RecordedRequest& request : host.requests) {
    // A mismatch is non-fatal and the request is still listed, so the caller's table comparison
    // sees it too.
    EXPECT_EQ(request.effect, effect) << "request " << request.code << " names another effect";
    sent.push_back({request.code, request.index});
  }
  return sent;
}

uint32_t Call(VelmEffect* effect, int slot, std::initializer_list<uint32_t> words) {
  const SlotOutcome outcome = vadhost::CallSlot(effect, slot, words);
  EXPECT_TRUE(outcome.Clean()) << "slot " << slot << ": " << outcome.Problems();
  return outcome.result;
}

Pins::Pins(uint32_t format, int32_t count, const void* in, void* out, void* decision) {
  input = {const_cast<void*>(in), format, 1, {}, count, count, {}};
  output = {out, vad::ProposedFormatWord, 0, {}, count, count, {}};
  vad = {decision, vad::ProposedFormatWord, 0, {}, count, count, {}};
}

uint32_t Pins::Process(VelmEffect* effect) const {
  return Call(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0});
}

namespace {
void LoadMxcsr(uint32_t value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }
void LoadX87ControlWord(uint16_t value) { __asm__ __volatile__("fldcw %0" : : "m"(value)); }
}  // namespace

std::string TestName(const FloatSetting& settings) {
  std::string name;
  bool wordStart = true;
  // A run of dropped characters starts just one new word, and a leading digit uses up the capital.
  for (const char* c = settings.name; *c; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      wordStart = true;
    } else {
      name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      wordStart = false;
    }
  }
  return name;
}

SlotOutcome CallUnder(const FloatSetting& settings, VelmEffect* effect, int slot,
                      std::initializer_list<uint32_t> words) {
  const uint32_t mxcsr = vadhost::ReadMxcsr();
  const uint16_t x87 = vadhost::ReadX87ControlWord();
  LoadMxcsr(settings.mxcsr);
  LoadX87ControlWord(settings.x87);
  const SlotOutcome outcome = vadhost::CallSlot(effect, slot, words);
  // The thread's own settings return before the checks below, so GoogleTest doesn't run under the
  // row's rounding or flushing modes.
  LoadMxcsr(mxcsr);
  LoadX87ControlWord(x87);
  EXPECT_TRUE(outcome.Clean()) << settings.name << ", slot " << slot << ": " << outcome.Problems();
  EXPECT_EQ(outcome.mxcsrBefore, settings.mxcsr) << settings.name;
  EXPECT_EQ(outcome.x87Before, settings.x87) << settings.name;
  return outcome;
}

void EffectTest::SetUp() {
  effect = host.Create(TheModule());
  ASSERT_NE(effect, nullptr);
}

void EffectTest::TearDown() {
  // GoogleTest runs TearDown even after SetUp's assertion fails, which leaves the effect null.
  if (!effect) return;
  Call(effect, vad::SlotRelease, {});
  host.Forget(effect);
  EXPECT_EQ(TheModule().unloadEffect(effect), 1);
}

void EffectTest::Start(int32_t blockLength, int32_t sampleType) {
  host.blockLength = blockLength;
  host.sampleType = sampleType;
  Call(effect, vad::SlotInit, {});
  // Drops what creation and Init sent, so tests see only later requests.
  host.requests.clear();
}

}  // namespace vadtest
