// vadhost sweep as a function: files at a grid of ratios and shapings,
// scored against reference labels when there are some, so a user can choose
// a setting on their own material.
#pragma once

#include <string>
#include <vector>

#include "tools/vadhost/core/host_options.h"
#include "tools/vadhost/core/sidechain.h"

namespace vadhost {

// A voice band's edges in Hz.
struct Band {
  double lowHz = 0, highHz = 0;
};

struct SweepOptions {
  HostOptions host;  // its shaping is not used: the lists below are
  std::vector<std::string> inputs;
  std::vector<double> thresholds;
  // The grid's shaping axes; an empty list stands for 0.
  std::vector<double> minSilence, minSpeech, pad;
  // The side-chain's axes: start levels and bands (empty: its default),
  // whitener orders and frames averaged (empty: the default preset's at
  // each input's rate, as run uses). Or raw: the module's own decisions on
  // the input, as run --preset raw.
  std::vector<double> startLevels;
  std::vector<Band> bands;
  std::vector<int> whiten, average;
  bool raw = false;
  std::string reference;    // with {name} for several inputs
  std::string rank = "f1";  // f1, recall or precision
  std::string report;       // R.csv or R.json: the whole grid
  std::string writePreset;  // P.toml: the best setting
  int top = 10;
};

// Checks the options, sweeps and prints the table; returns the exit status.
int Sweep(const SweepOptions& options);

}  // namespace vadhost
