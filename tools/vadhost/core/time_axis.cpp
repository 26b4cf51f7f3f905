#include "tools/vadhost/core/time_axis.h"

#include <cmath>
#include <cstdio>

namespace vadhost {
namespace {

constexpr int MaxTicks = 10;

// A step of 1, 2 or 5 times a power of ten giving at most MaxTicks ticks.
double DecimalStep(double span) {
  const double raw = span / MaxTicks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= raw) return factor * power;
  }
  return 10 * power;
}

// The first of `steps` (seconds, rising) giving at most MaxTicks ticks;
// beyond the last, whole multiples of it by DecimalStep.
template <size_t N>
double RoundStep(double span, const double (&steps)[N]) {
  for (double step : steps)
    if (span / step <= MaxTicks) return step;
  const double last = steps[N - 1];
  return last * std::max(1.0, DecimalStep(span / last));
}

}  // namespace

std::string TimeAxis::Label(double seconds) const {
  char text[48];
  if (unit == 1) {
    std::snprintf(text, sizeof text, "%g", std::round(seconds * 1000) / 1000);
    return text;
  }
  const long long whole = std::llround(seconds);
  if (unit == 60) {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 3600, whole / 60 % 60);
  }
  return text;
}

TimeAxis ChooseTimeAxis(double duration) {
  if (duration < 120) return {DecimalStep(duration), "time (s)", 1};
  if (duration < 7200) {
    static const double steps[] = {15, 30, 60, 120, 300, 600, 900, 1200};
    return {RoundStep(duration, steps), "time (min:s)", 60};
  }
  static const double steps[] = {900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  return {RoundStep(duration, steps), "time (h:min)", 3600};
}

}  // namespace vadhost
