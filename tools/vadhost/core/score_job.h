// vadhost score as a function: compares detected speech segments (label
// tracks or CSV, as run writes them) with reference labels, per file and
// pooled.
#pragma once

#include <string>
#include <vector>

namespace vadhost {

struct ScoreOptions {
  std::vector<std::string> detected;  // label tracks or CSV files; "-" for standard input
  std::string reference;              // with {name} for several files
  std::string report;                 // R.json or R.csv, or empty
  bool quiet = false;
};

// Checks the options, scores every file and prints the table; returns the
// exit status.
int Score(const ScoreOptions& options);

}  // namespace vadhost
