// `vadhost validate`: a conformance run against any module with the Tessal
// effect interface, as a library that the command calls. Every group of
// checks runs in a child process of the calling program, so a crash in one
// group becomes one failed check and the other groups still run.
#pragma once

#include <cstdint>
#include <string>

namespace vadhost {

struct ValidateOptions {
  std::string module;
  int strictness = 3;
  uint64_t seed = 0;
  // Timing checks (the subnormal cost) give a note instead of a verdict: for
  // the test suite, which asserts no wall-clock figure.
  bool timingAsNote = false;
  // Within a group of several cases, each in a child of its own: this one.
  int caseIndex = 0;
  // Promises beyond the interface fail the run, instead of warning.
  bool promises = false;
};

// The whole run: each group in a child of this program, started as
// `<self> validate ... --group NAME --results FILE --case N`; prints the
// report and returns the number of failed checks.
int Validate(const ValidateOptions& options);
// The child's side: runs one group (one case of it) and writes its results
// to `resultsPath`; returns the child's exit status (2 for an unknown group).
int RunGroup(const ValidateOptions& options, const std::string& group,
             const std::string& resultsPath);

}  // namespace vadhost
