// Effects share nothing: several effects running on different threads at the
// same time give exactly the bytes that each gives when it runs alone.
#include <atomic>
#include <thread>
#include <vector>

#include "effect/sample_format.h"
#include "tests/signal.h"
#include "tests/support.h"

namespace vadtest {
namespace {

// One effect's whole life: its own host, signal, sample formats, block
// lengths and ratio changes, all fixed by `seed`.
struct Life {
  uint32_t seed;
  std::vector<uint8_t> bytes;  // everything "Output" and "VAD" carried, plus the decisions read
  bool clean = true;           // every slot call kept stack, registers and FP state
  bool quiet = true;           // Process sent no request
};

void Live(Life& life, const std::atomic<bool>& go) {
  SpeechLikeSignal signal(life.seed);
  Random& random = signal.random();
  RecordingHost host;
  host.blockLength = 256 + static_cast<int32_t>(life.seed % 512);
  host.sampleType = life.seed % 2 ? vad::SampleTypeInt16 : 0;
  VelmEffect* effect = host.Create(TheModule());
  if (!effect) {
    life.clean = false;
    return;
  }
  auto call = [&](int slot, std::initializer_list<uint32_t> words) {
    const SlotOutcome outcome = vadhost::CallSlot(effect, slot, words);
    life.clean = life.clean && outcome.Clean();
    return outcome.result;
  };
  while (!go.load()) std::this_thread::yield();

  const uint32_t words[] = {2, 9, 5, 0x21};
  uint32_t format = words[life.seed % 4];
  call(vad::SlotInit, {});
  std::vector<uint8_t> input, output, decision;
  for (int block = 0; block < 400; ++block) {
    if (random.Between(0, 30) == 0) format = words[random.Between(0, 3)];
    if (random.Between(0, 50) == 0) {
      const double ratio = 1.0 + 6.0 * random.Unit();
      call(vad::SlotSetParameter, {vad::ParamThreshold, Word(&ratio), 0u});
    }
    const vad::SampleFormat type = vad::ClassifyFormat(format);
    const int size = vad::BytesPerSample(type);
    const int32_t count = random.Between(1, 1500);
    input.resize(static_cast<size_t>(count) * size);
    output.assign(input.size(), 0xEE);
    decision.assign(input.size(), 0xEE);
    FillBlock(Signal::Speech, type, input.data(), count, signal);
    const Pins pins(format, count, input.data(), output.data(), decision.data());
    const size_t before = host.requests.size();
    call(vad::SlotProcess, {Word(pins.inputs), Word(pins.outputs), 0u});
    life.quiet = life.quiet && host.requests.size() == before;
    int32_t status = -1;
    call(vad::SlotGetParameter, {vad::ParamVadStatus, Word(&status)});
    life.bytes.insert(life.bytes.end(), output.begin(), output.end());
    life.bytes.insert(life.bytes.end(), decision.begin(), decision.end());
    life.bytes.push_back(static_cast<uint8_t>(status));
  }
  call(vad::SlotRelease, {});
  host.Forget(effect);
  TheModule().unloadEffect(effect);
}

TEST(Threads, EffectsOnSeveralThreadsAtOnceGiveTheBytesEachGivesAlone) {
  constexpr int Effects = 6;
  std::vector<Life> alone(Effects);
  for (int i = 0; i < Effects; ++i) {
    alone[i].seed = 1001 + 7919 * i;
    std::atomic<bool> go{true};
    Live(alone[i], go);
    ASSERT_TRUE(alone[i].clean) << "effect " << i << " alone";
    ASSERT_TRUE(alone[i].quiet) << "effect " << i << " alone";
  }
  // Several rounds, so that the threads interleave differently each time.
  for (int round = 0; round < 3; ++round) {
    std::vector<Life> together(Effects);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < Effects; ++i) {
      together[i].seed = alone[i].seed;
      threads.emplace_back(Live, std::ref(together[i]), std::cref(go));
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // Checked here, on the test's thread: the Windows build's GoogleTest is not thread-safe.
    for (int i = 0; i < Effects; ++i) {
      EXPECT_TRUE(together[i].clean) << "round " << round << ", effect " << i;
      EXPECT_TRUE(together[i].quiet) << "round " << round << ", effect " << i;
      EXPECT_TRUE(together[i].bytes == alone[i].bytes)
          << "round " << round << ", effect " << i << ": its outputs differ from its run alone";
    }
  }
}

}  // namespace
}  // namespace vadtest
