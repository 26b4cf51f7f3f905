// `vadhost validate`, the decisions and locale groups: signals built so that one class of
// fault changes a decision or a sample, whatever the seed. The seed only
// picks the host's answers, the ratio and the pin type around them.
//
// - decisions: frame energies exactly at threshold × noiseLevel and at
//   0.625 × threshold × noiseLevel and one step to the other side of each,
//   rising and falling noise updates, and a frame whose in-order sum differs
//   from every reordering; each followed by probe frames whose decisions
//   tell the noise levels apart that the right and a wrong update leave.
// - locale: the same under a locale with a decimal comma.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/guarded_buffer.h"
#include "tools/vadhost/core/sample_scale.h"
#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/session.h"

namespace vadhost {

using namespace streams;

namespace {

// The energy of a frame as the detector sums it: in order, in 64-bit floats.
double InOrderEnergy(const std::vector<double>& frame) {
  double energy = 0.0;
  for (double x : frame) energy = energy + x * x;
  return energy;
}

// The same squares summed in other orders that a vectorised or reassociated
// loop would use; the smallest of them.
double SmallestReorderedEnergy(const std::vector<double>& frame) {
  double smallest = INFINITY;
  for (size_t cohorts : {2, 4, 8, 16, 32}) {
    std::vector<double> cohort(cohorts, 0.0);
    for (size_t i = 0; i < frame.size(); ++i)
      cohort[i % cohorts] = cohort[i % cohorts] + frame[i] * frame[i];
    double energy = 0.0;
    for (double each : cohort) energy = energy + each;
    smallest = std::min(smallest, energy);
  }
  double backwards = 0.0;
  for (size_t i = frame.size(); i-- > 0;) backwards = backwards + frame[i] * frame[i];
  std::vector<double> pairs(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) pairs[i] = frame[i] * frame[i];
  for (size_t width = 1; width < pairs.size(); width *= 2) {
    for (size_t i = 0; i + width < pairs.size(); i += 2 * width)
      pairs[i] = pairs[i] + pairs[i + width];
  }
  return std::min({smallest, backwards, pairs[0]});
}

// A pin type for targeted frames: samples are multiples of a power of two
// with at most `units` steps, so that every square and every partial sum is
// exact, and no larger than `largest`.
struct PinKind {
  const char* name;
  uint32_t word;
  SampleFormat format;
  uint64_t units;
  double largest;
  bool integers;
};
const PinKind PinKinds[] = {
    {"64-bit float pins", 2, vad::FormatDouble, 1ull << 26, 1e300, false},
    {"32-bit float pins", 0x21, vad::FormatFloat, 1ull << 24, 1e30, false},
    {"32-bit integer pins", 5, vad::FormatInt32, 1ull << 26, 2147483647.0, true},
    {"16-bit integer pins", 9, vad::FormatInt16, 32767, 32767.0, true},
};

uint64_t SquareRoot(uint64_t value) {
  uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(value)));
  while (root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return root;
}

// A frame whose in-order energy is exactly `energy`: the greedy sum of
// squares of multiples of 2^(e/2), largest first, signs alternating. False
// when the pin type cannot carry such a frame. `step` is 2^e, the smallest
// change of energy the construction can make.
bool ExactFrame(double energy, const PinKind& pin, std::vector<double>* frame, double* step) {
  frame->assign(StreamModel::Frame, 0.0);
  *step = 1.0;
  if (!(energy >= 0.0) || energy > 1e300) return false;
  if (energy == 0.0) return true;
  // The finest even step at which the energy is a whole number of steps
  // below 2^53, so that every partial sum is exact too; failing that, one
  // below 2^54.
  int exponent;
  std::frexp(energy, &exponent);
  int e = exponent - 53;
  if (e & 1) e += 1;
  if (pin.integers && e < 0) e = 0;
  double units = energy / std::ldexp(1.0, e);
  if (units != std::floor(units) && !(pin.integers && e == 0)) {
    e -= 2;
    units = energy / std::ldexp(1.0, e);
  }
  *step = std::ldexp(1.0, e);
  if (units != std::floor(units) || units >= 18014398509481984.0) return false;  // 2^54
  uint64_t rest = static_cast<uint64_t>(units);
  const double unit = std::ldexp(1.0, e / 2);
  const double limit = std::floor(pin.largest / unit);
  const uint64_t most =
      limit >= static_cast<double>(pin.units) ? pin.units : static_cast<uint64_t>(limit);
  if (most == 0) return false;
  double sign = 1.0;
  for (size_t i = 0; rest > 0; ++i) {
    if (i == frame->size()) return false;
    const uint64_t root = std::min(SquareRoot(rest), most);
    rest -= root * root;
    (*frame)[i] = sign * static_cast<double>(root) * unit;
    sign = -sign;
  }
  return InOrderEnergy(*frame) == energy;
}

// The pin type whose samples a format stands for.
PinType PinTypeOf(SampleFormat format) {
  switch (format) {
    case vad::FormatDouble: return PinType::Double;
    case vad::FormatFloat: return PinType::Float;
    case vad::FormatInt16: return PinType::Int16;
    default: return PinType::Int32;
  }
}

// The frame's samples as the pin type carries them.
std::vector<uint8_t> PinBytes(const PinKind& pin, const std::vector<double>& frame) {
  const int size = vad::BytesPerSample(pin.format);
  std::vector<uint8_t> bytes(frame.size() * size);
  for (size_t i = 0; i < frame.size(); ++i)
    StorePinValue(PinTypeOf(pin.format), frame[i], bytes.data() + i * size);
  return bytes;
}

// The checks of the decisions group; `where` is appended to every name
// (the locale group runs the same cases under another locale).
struct DecisionChecks {
  explicit DecisionChecks(const std::string& where) {
    auto name = [&](const char* text) { return names.emplace_back(text + where).c_str(); };
    atThreshold = name("a frame whose energy equals threshold x noiseLevel is active");
    belowThreshold = name("a frame one step below threshold x noiseLevel is not active");
    atUpdate =
        name("a frame whose energy equals 0.625 x threshold x noiseLevel updates the noise level");
    aboveUpdate =
        name("a frame one step above 0.625 x threshold x noiseLevel leaves the noise level");
    rising =
        name("a rising noise update moves the level a quarter of the way to the frame's energy");
    falling =
        name("a falling noise update moves the level a quarter of the way to the frame's energy");
    inOrder = name(
        "the frame energy is summed in order from sample 0 to 511 (one large value, then many "
        "small ones)");
    built = name("targeted frame");
  }
  std::deque<std::string> names;
  const char *atThreshold, *belowThreshold, *atUpdate, *aboveUpdate, *rising, *falling, *inOrder,
      *built;
};

// Feeds frames, one per 512 samples in one or two blocks, to one cohort.
class TargetedFrames {
 public:
  TargetedFrames(Session& session, Cohort& cohort, const PinKind& pin, CheckLog& log,
                 GroupRandom& random, const DecisionChecks& checks)
      : session_(session),
        cohort_(cohort),
        pin_(pin),
        log_(log),
        random_(random),
        checks_(checks) {}

  // One frame; `check` names what its decision tests. The next frame's
  // "VAD" shows that decision, so it is checked under this name then.
  void Frame(const std::vector<double>& values, const char* check) {
    const std::vector<uint8_t> bytes = PinBytes(pin_, values);
    const int size = vad::BytesPerSample(pin_.format);
    const int32_t split = random_.OneIn(2) ? 512 : random_.Between(1, 511);
    for (int32_t from : {0, split}) {
      const int32_t to = from == 0 ? split : 512;
      if (to == from) continue;
      const std::vector<uint8_t> part(bytes.begin() + from * size, bytes.begin() + to * size);
      session_.Process(cohort_, to - from, pin_.word, part, shown_);
    }
    shown_ = check;
  }

  // A frame of exactly `energy`; false, with a note, when the pin type
  // cannot carry one (the case is then skipped).
  bool Energy(double energy, const char* check, double* step = nullptr) {
    std::vector<double> values;
    double unit;
    if (!ExactFrame(energy, pin_, &values, &unit)) {
      char text[160];
      std::snprintf(text, sizeof text, "no frame of energy %.17g on %s; that case is skipped",
                    energy, pin_.name);
      log_.NoteOnce(checks_.built, text);
      return false;
    }
    if (step) *step = unit;
    Frame(values, check);
    return true;
  }

  // Two frames whose decisions tell the noise level apart from any other:
  // one at exactly threshold x noiseLevel (active), one a step below (not).
  void Probe(const char* check) {
    const double target = Threshold() * cohort_.model.NoiseLevel();
    double step = 0;
    if (!Energy(target, check, &step)) return;
    Energy(Below(target, step), check);
  }

  double Threshold() const { return cohort_.model.Threshold(); }
  static double Below(double energy, double step) {
    const double below = energy - step;
    return below < energy ? below : energy - 2 * step;
  }
  static double Above(double energy, double step) {
    const double above = energy + step;
    return above > energy ? above : energy + 2 * step;
  }

 private:
  Session& session_;
  Cohort& cohort_;
  const PinKind& pin_;
  CheckLog& log_;
  GroupRandom& random_;
  const DecisionChecks& checks_;
  const char* shown_ = nullptr;
};

// A large sample and then small ones whose squares each fall below half a
// unit in the last place of the running sum: added in order they change
// nothing, added in any other order they add up. Empty for 16-bit pins,
// whose exact integer sums no order can change.
std::vector<double> LargeThenSmall(const PinKind& pin) {
  double large, small;
  switch (pin.format) {
    case vad::FormatDouble:
    case vad::FormatFloat: large = 1048576.0, small = 0.0078125; break;  // 2^20, 2^-7
    case vad::FormatInt32: large = 268435456.0, small = 2.0; break;      // 2^28
    default: return {};
  }
  std::vector<double> frame(StreamModel::Frame, small);
  frame[0] = large;
  for (size_t i = 2; i < frame.size(); i += 2) frame[i] = -small;
  return frame;
}

// The cases for one pin type, from one Init.
void DecisionCases(Session& session, const PinKind& pin, CheckLog& log, GroupRandom& random,
                   const DecisionChecks& checks) {
  Cohort& cohort = session.First();
  static const int32_t lengths[] = {512, 160, 1024, 441, 256, 100};
  static const double ratios[] = {4.0, 2.5, 3.0, 6.0, 10.0, 2.0};
  // Sample type 1: a starting noise level of N x 2^20, so that every energy
  // below stays a whole number that the narrowest pins can carry.
  session.SetRatio(cohort, random.Pick(ratios));
  session.Init(cohort, random.Pick(lengths), 1);
  TargetedFrames frames(session, cohort, pin, log, random, checks);

  // The decision's comparison, both sides.
  double step = 0;
  const double atThreshold = frames.Threshold() * cohort.model.NoiseLevel();
  if (!frames.Energy(atThreshold, checks.atThreshold, &step)) return;
  frames.Energy(TargetedFrames::Below(atThreshold, step), checks.belowThreshold);

  // The noise update's comparison, both sides, each followed by probes.
  const double atUpdate = frames.Threshold() * 0.625 * cohort.model.NoiseLevel();
  if (!frames.Energy(atUpdate, nullptr)) return;
  frames.Probe(checks.atUpdate);
  double updateStep = 0;
  const double update = frames.Threshold() * 0.625 * cohort.model.NoiseLevel();
  std::vector<double> ignored;
  ExactFrame(update, pin, &ignored, &updateStep);
  if (!frames.Energy(TargetedFrames::Above(update, updateStep), nullptr)) return;
  frames.Probe(checks.aboveUpdate);

  // Rising (between the level and the update bound) and falling updates.
  const double level = cohort.model.NoiseLevel();
  const double bound = frames.Threshold() * 0.625 * level;
  double rising = std::floor((level + bound) / 2);
  if (rising > level && rising <= bound && frames.Energy(rising, nullptr)) {
    frames.Probe(checks.rising);
  }
  const double falling = std::floor(cohort.model.NoiseLevel() / 2);
  if (frames.Energy(falling, nullptr)) frames.Probe(checks.falling);

  // The order of the sum: a ratio that puts the decision between the
  // in-order energy and every reordered one.
  const std::vector<double> largeThenSmall = LargeThenSmall(pin);
  if (!largeThenSmall.empty()) {
    const double inOrder = InOrderEnergy(largeThenSmall);
    const double ratio =
        (inOrder + 16 * (std::nextafter(inOrder, INFINITY) - inOrder)) / cohort.model.NoiseLevel();
    const double decisionAt = ratio * cohort.model.NoiseLevel();
    if (inOrder < decisionAt && decisionAt <= SmallestReorderedEnergy(largeThenSmall)) {
      const double kept = frames.Threshold();
      session.SetRatio(cohort, ratio);
      frames.Frame(largeThenSmall, checks.inOrder);
      session.SetRatio(cohort, kept);
    }
  }
  frames.Frame(std::vector<double>(StreamModel::Frame, 0.0), nullptr);
  frames.Frame(std::vector<double>(StreamModel::Frame, 0.0), nullptr);
  session.Release(cohort);
}

void RunDecisions(const ValidateOptions& options, CheckLog& log, GroupRandom& random,
                  const Module& module, const std::string& where) {
  const DecisionChecks checks(where);
  Session session(options, log, random, module, DefaultSetting);
  session.UsePlainBuffers();
  session.AddCohort(1);
  const int rounds = 1 + options.strictness / 4;
  for (int round = 0; round < rounds; ++round) {
    for (const PinKind& pin : PinKinds) DecisionCases(session, pin, log, random, checks);
  }
}

}  // namespace

void ValidateDecisions(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
  auto module = OpenChecked(options, log);
  if (module) RunDecisions(options, log, random, *module, "");
}

// The decision cases again, under a locale whose decimal separator is a comma,
// set in this process the way a host's own code might set it.
void ValidateLocale(const ValidateOptions& options, CheckLog& log, GroupRandom& random) {
#ifdef _WIN32
  const char* const names[] = {"German_Germany.1252", "German", "deu", "French_France.1252"};
#else
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8",  "fr_FR.UTF-8", "fr_FR.utf8",
                               "nl_NL.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8"};
#endif
  std::string chosen;
  for (const char* name : names) {
    if (!std::setlocale(LC_ALL, name)) continue;
    char* end = nullptr;
    const double half = std::strtod("0,5", &end);
    if (std::strcmp(std::localeconv()->decimal_point, ",") == 0 && half == 0.5 && *end == '\0') {
      chosen = std::setlocale(LC_ALL, nullptr);
      break;
    }
  }
  if (chosen.empty()) {
    std::setlocale(LC_ALL, "C");
    log.Note(
        "no locale with a decimal comma is installed here (scripts/setup.sh installs de_DE.UTF-8); "
        "the locale cases did not run");
    return;
  }
  log.Note("locale set in the validator's process: " + chosen + " (decimal separator \",\")");
  auto module = OpenChecked(options, log);
  if (!module) return;
  RunDecisions(options, log, random, *module, " (under the locale " + chosen + ")");
  const char* now = std::setlocale(LC_ALL, nullptr);
  log.Expect(now && chosen == now, "the module leaves the host's locale " + chosen + " in place",
             [&] { return std::string("now ") + (now ? now : "(none)"); });
}

}  // namespace vadhost
