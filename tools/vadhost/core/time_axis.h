// The plot's time axis: ticks at a round step and labels a reader takes in
// at a glance on any length: seconds ("12.5") up to two minutes, then
// minutes and seconds ("12:30") up to two hours, then hours and minutes
// ("12:30" under "time (h:min)").
#pragma once

#include <string>

namespace vadhost {

struct TimeAxis {
  double step = 1;    // seconds between two ticks
  std::string title;  // "time (s)", "time (min:s)" or "time (h:min)"
  int unit = 1;       // 1: seconds, 60: min:s, 3600: h:min
  std::string Label(double seconds) const;
};

// About ten ticks over `duration` seconds (more than 0).
TimeAxis ChooseTimeAxis(double duration);

}  // namespace vadhost
