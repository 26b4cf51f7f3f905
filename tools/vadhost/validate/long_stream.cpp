// `vadhost validate`, the long-stream group: one effect through more than
// 2^32 samples, for sample or frame counters that overflow.
#include <cstring>
#include <string>
#include <vector>

#include "host/guarded_buffer.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/session.h"

namespace vadhost {

using namespace streams;

// One stream past 2^31 and 2^32 samples: blocks of 8192 zeros at memory
// speed, and after each boundary a loud frame that must come out one frame
// late with its decision. Zeros keep the noise level at its floor, so the
// model skips them.
void ValidateLongStream(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (!module) return;
  constexpr int32_t Block = 8192;
  Session session(options, log, random, *module, DefaultSetting);
  session.UsePlainBuffers();
  session.AddCohort(1);
  Cohort& cohort = session.First();
  session.Init(cohort, Block, 1);
  const std::vector<uint8_t> zeros(Block * 2, 0);
  for (int block = 0; block < 3; ++block) session.Process(cohort, Block, 9, zeros);

  VelmEffect* effect = cohort.effects[0]->effect;
  GuardedBuffer in(Block * 2), out(Block * 2), vad(Block * 2);
  std::vector<uint8_t> poison(Block * 2);
  Poison(vad::FormatInt16, poison.data(), Block);
  PinBuffer pins[3] = {{in.data(), 9, 1, {}, Block, Block, {}},
                       {out.data(), 9, 0, {}, Block, Block, {}},
                       {vad.data(), 9, 0, {}, Block, Block, {}}};
  PinBuffer* inputs[1] = {&pins[0]};
  PinBuffer* outputs[2] = {&pins[1], &pins[2]};
  int64_t samples = cohort.model.Samples();
  auto runTo = [&](int64_t until) {
    for (long call = 0; samples < until; ++call) {
      std::memcpy(out.data(), poison.data(), poison.size());
      std::memcpy(vad.data(), poison.data(), poison.size());
      const SlotOutcome outcome =
          log.calls.Watched(effect, vad::SlotProcess, {Word(inputs), Word(outputs), 0u}, Block);
      if (!outcome.Clean() || outcome.StatusFlagsChanged() || call % 4096 == 0)
        log.calls.Judge(vad::SlotProcess, outcome);
      const bool silent = std::memcmp(out.data(), zeros.data(), zeros.size()) == 0 &&
                          std::memcmp(vad.data(), zeros.data(), zeros.size()) == 0;
      if (!silent || call % 4096 == 0) {
        log.Expect(silent, "a long stream of zeros gives zeros on \"Output\" and \"VAD\"",
                   [&] { return "block ending at sample " + std::to_string(samples + Block); });
      }
      samples += Block;
    }
  };
  // A loud frame, then quiet ones: "Output" carries it one frame late and
  // "VAD" its decision, wherever the stream is.
  auto probe = [&](const char* check) {
    std::vector<uint8_t> loud(StreamModel::Frame * 2);
    for (size_t i = 0; i < loud.size(); i += 2) {
      const int16_t value = static_cast<int16_t>(random.Between(8000, 30000) * (i % 4 ? -1 : 1));
      std::memcpy(&loud[i], &value, 2);
    }
    const std::vector<uint8_t> quiet(StreamModel::Frame * 2, 0);
    session.Process(cohort, StreamModel::Frame, 9, loud, check);
    session.Process(cohort, StreamModel::Frame, 9, quiet, check);
    session.Process(cohort, StreamModel::Frame, 9, quiet, check);
    samples += 3 * StreamModel::Frame;
  };
  runTo(int64_t{1} << 31);
  probe("a stream past 2^31 samples still delays by one frame and decides every frame");
  runTo(int64_t{1} << 32);
  probe("a stream past 2^32 samples still delays by one frame and decides every frame");
  log.Note(std::to_string(samples) + " samples through one effect");
  session.Release(cohort);
}

}  // namespace vadhost
