// vadhost run as a function: streams WAV files through one effect each and
// writes the pins, labels, segment lists and plots asked for.
#pragma once

#include <string>
#include <vector>

#include "tools/vadhost/core/host_options.h"
#include "tools/vadhost/core/sidechain.h"

namespace vadhost {

struct RunOptions {
  HostOptions host;
  std::vector<std::string> inputs;  // "-" for standard input
  double threshold = 4.0;
  bool thresholdGiven = false;
  // Output paths, empty for none, "-" for standard output, {name} for the
  // input's file name.
  std::string output, vad, labels, segments, plot;
  bool vadFullScale = false;  // --vad with 1 at the encoding's full scale, not the pin's 0/1
  std::string sidechain;      // what the detector heard, as a WAV file
  std::string events;         // a line when speech starts and when it ends
  // The detection side-chain's edges and placement; the preset decides
  // whether it is used and its start level where the command line did not.
  SidechainSettings detection;
  bool bandGiven = false;
  bool startLevelGiven = false;
  bool whitenGiven = false;
  bool averageGiven = false;
  std::string speechAudio;  // the speech segments joined, `gap` seconds apart
  double gap = 0;
  std::string split;          // one file per segment, {n} for its number
  std::string reference;      // reference labels to score against (with {name})
  std::string presetName;     // a built-in preset or a preset file; empty: DefaultPreset
  bool shapingGiven[3] = {};  // --min-speech, --min-silence, --pad given (they win over the preset)
};

// Checks the options, runs every input and prints the report; returns the
// exit status. Usage problems are printed as "vadhost run: ..." lines.
int Run(const RunOptions& options);

}  // namespace vadhost
