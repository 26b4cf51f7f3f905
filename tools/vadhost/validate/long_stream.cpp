// `vadhost validate`, the long-stream group: one effect driven past the
// points where a module's own counters could wrap — frames since Init at
// 2^15, 2^16 and 2^24 (16-bit and 24-bit frame counts, a float's exact
// integers), samples at 2^31 and 2^32 (32-bit sample counts, signed and
// not) — and judged against the stream model around each point: 16 frames
// of loud, quiet and silent signal in blocks of every length, from 8 frames
// before the point on, sounding in the frames next to it. Between the
// points the stream is zeros, which keep the detector at its quiet fixed
// point: the module runs them at memory speed in blocks of 8192 samples,
// each checked to give zeros, and the model counts them without keeping
// them. Frames since Init at 2^31 would take 2^40 samples, half an hour at
// memory speed: not driven.
#include <cstring>
#include <string>
#include <vector>

#include "host/guarded_buffer.h"
#include "host/stream_model.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/session.h"

namespace vadhost {

using namespace streams;

namespace {

constexpr int32_t Block = 8192;

struct Point {
  int64_t sample;
  const char* check;
};
const Point Points[] = {
    {int64_t{1} << 24,
     "a stream around frame 2^15 since Init delays by one frame and decides "
     "every frame"},
    {int64_t{1} << 25,
     "a stream around frame 2^16 since Init delays by one frame and decides "
     "every frame"},
    {int64_t{1} << 31,
     "a stream around sample 2^31 since Init delays by one frame and decides "
     "every frame"},
    {int64_t{1} << 32,
     "a stream around sample 2^32 since Init delays by one frame and decides "
     "every frame"},
    {int64_t{1} << 33,
     "a stream around frame 2^24 since Init delays by one frame and decides "
     "every frame"},
};

// 16-bit samples of `frames` frames, each loud, quiet or silent, but for
// the two frames each side of the point's: a fault that silences the frame
// a counter wraps at must not hide behind silence that was there anyway.
std::vector<uint8_t> Window(int frames, int point, GroupRandom& random) {
  static const int amplitudes[] = {0, 60, 3000, 20000, 30000};
  static const int sounding[] = {3000, 20000, 30000};
  std::vector<uint8_t> samples(static_cast<size_t>(frames) * StreamModel::Frame * 2);
  for (int frame = 0; frame < frames; ++frame) {
    const int amplitude =
        frame >= point - 2 && frame < point + 2 ? random.Pick(sounding) : random.Pick(amplitudes);
    for (int i = 0; i < StreamModel::Frame; ++i) {
      const auto value = static_cast<int16_t>(random.Between(-amplitude, amplitude));
      std::memcpy(&samples[(static_cast<size_t>(frame) * StreamModel::Frame + i) * 2], &value, 2);
    }
  }
  return samples;
}

}  // namespace

void ValidateLongStream(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  Session session(options, log, random, *module, DefaultSetting);
  session.UsePlainBuffers();
  session.AddCohort(1);
  Cohort& cohort = session.First();
  session.Init(cohort, Block, 1);
  const std::vector<uint8_t> zeros(Block * 2, 0);

  VelmEffect* effect = cohort.effects[0]->effect;
  GuardedBuffer in(Block * 2), out(Block * 2), vad(Block * 2);
  std::vector<uint8_t> poison(Block * 2);
  Poison(vad::FormatInt16, poison.data(), Block);
  PinBuffer pins[3] = {{in.data(), 9, 1, {}, Block, Block, {}},
                       {out.data(), 9, 0, {}, Block, Block, {}},
                       {vad.data(), 9, 0, {}, Block, Block, {}}};
  PinBuffer* inputs[1] = {&pins[0]};
  PinBuffer* outputs[2] = {&pins[1], &pins[2]};
  // Zeros up to `until`: whole blocks straight into the module, which the
  // model skips, then the rest through the session.
  auto skipTo = [&](int64_t until) {
    const int64_t from = cohort.model.Samples();
    const int64_t calls = until > from ? (until - from) / Block : 0;
    for (int64_t call = 0; call < calls; ++call) {
      std::memcpy(out.data(), poison.data(), poison.size());
      std::memcpy(vad.data(), poison.data(), poison.size());
      const SlotOutcome outcome =
          log.calls.Watched(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, Block);
      if (!outcome.Clean() || outcome.StatusFlagsChanged() || call % 4096 == 0)
        log.calls.Judge(vad::SlotProcess, outcome);
      const bool silent = std::memcmp(out.data(), zeros.data(), zeros.size()) == 0 &&
                          std::memcmp(vad.data(), zeros.data(), zeros.size()) == 0;
      if (!silent || call % 4096 == 0) {
        log.Expect(silent, "a long stream of zeros gives zeros on \"Output\" and \"VAD\"", [&] {
          return "block ending at sample " + std::to_string(from + (call + 1) * Block);
        });
      }
    }
    cohort.model.SkipQuietFrames(calls * Block / StreamModel::Frame);
    const int64_t rest = until - cohort.model.Samples();
    if (rest > 0) {
      session.Process(cohort, static_cast<int32_t>(rest), 9,
                      std::vector<uint8_t>(static_cast<size_t>(rest) * 2, 0));
    }
  };
  // Zeros through the session until the model is back at the quiet point.
  auto settle = [&](const char* check) {
    const int32_t rest =
        static_cast<int32_t>(StreamModel::Frame - cohort.model.Samples() % StreamModel::Frame);
    session.Process(cohort, rest, 9, std::vector<uint8_t>(rest * 2, 0), check);
    for (int frames = 0; !cohort.model.Quiet() && frames < 400; ++frames) {
      session.Process(cohort, StreamModel::Frame, 9,
                      std::vector<uint8_t>(StreamModel::Frame * 2, 0), check);
    }
  };
  settle("a long stream of zeros gives zeros on \"Output\" and \"VAD\"");
  for (const Point& point : Points) {
    skipTo(point.sample - 8 * StreamModel::Frame);
    session.NameOutputCheck(point.check);
    const std::vector<uint8_t> window = Window(16, 8, random);
    for (size_t at = 0; at < window.size();) {
      const int32_t count = std::min<int32_t>(random.Between(1, 2000),
                                              static_cast<int32_t>((window.size() - at) / 2));
      session.Process(cohort, count, 9,
                      std::vector<uint8_t>(window.begin() + at, window.begin() + at + 2 * count),
                      point.check);
      at += 2 * count;
    }
    settle(point.check);
    session.NameOutputCheck(nullptr);
  }
  log.Note(std::to_string(cohort.model.Samples()) + " samples (" +
           std::to_string(cohort.model.Samples() / StreamModel::Frame) +
           " frames) through one effect");
  session.Release(cohort);
}

}  // namespace vadhost
