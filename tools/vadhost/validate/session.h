// `vadhost validate`: the host's session engine (host/session.h) with the
// group's check log for verdicts and the group's seeded numbers for choices.
// The streams group drives it with random call sequences; the targeted and
// robustness groups with signals built for one fault class each.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "host/session.h"
#include "tools/vadhost/validate/checks.h"

namespace vadhost::streams {

using vad::PinBuffer;
using vad::SampleFormat;
using vad::VelmEffect;
using Cohort = vadhost::SessionEngine::Cohort;

class RandomChoices : public Choices {
 public:
  explicit RandomChoices(GroupRandom& random) : random_(random) {}
  uint32_t Below(uint32_t n) override {
    return static_cast<uint32_t>(random_.Between(0, static_cast<int32_t>(n - 1)));
  }
  uint32_t Word() override { return random_.Word(); }

 private:
  GroupRandom& random_;
};

struct GroupSources {
  RandomChoices choices;
};

// The engine as a conforming module must pass it, blocks up to 2048 samples
// per strictness level.
class Session : private GroupSources, public vadhost::SessionEngine {
 public:
  Session(const ValidateOptions& options, CheckLog& log, GroupRandom& random, const Module& module,
          FloatSetting setting)
      : GroupSources{RandomChoices(random)},
        vadhost::SessionEngine(module, log.verdicts, choices, false,
                               std::min(16384, 2048 * options.strictness), setting) {}
  std::vector<uint8_t> RandomInput(uint32_t formatWord, int32_t count, bool subnormals) {
    return Samples(formatWord, count, subnormals);
  }
  void RandomOperation() { Step(); }
  std::string Totals() const {
    return std::to_string(calls) + " slot calls, " + std::to_string(samples) + " samples through " +
           std::to_string(effects) + " effect objects";
  }
};

}  // namespace vadhost::streams
