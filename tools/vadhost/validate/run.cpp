// `vadhost validate`, the run: the groups, each started in a child of this
// same program (the hidden --group option). A group writes one line per
// check to a results file; this parent gathers them into the report.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/vadhost/validate/checks.h"
#include "tools/vadhost/validate/platform.h"

namespace vadhost {

namespace {

const ValidateGroup Groups[] = {
    {"exports", ValidateExports},    // export table, ordinals, version resource, the three exports
    {"loading", ValidateLoading},    // FP settings and locale across LoadLibrary/FreeLibrary
    {"slots", ValidateSlots},        // all 26 slots: stack, registers, FP, locale, results
    {"requests", ValidateRequests},  // documented requests; unknown ids write and send nothing
    // Each Process call against an in-order pass. A module that fails it
    // would keep the groups after it busy for many minutes: the run ends.
    {"real-time", ValidateRealTime, 1, false, true},
    {"streams", ValidateStreams},               // random call sequences over several live effects
    {"float-settings", ValidateFloatSettings},  // unusual x87/SSE settings: still bit-exact
    {"heap", ValidateHeap},                     // no growth, no allocation on the audio path
    {"address-space", ValidateAddressSpace},    // no growth outside the heap either
    {"subnormals", ValidateSubnormalCost},      // subnormal input at most twice the cost
    {"decisions",
     ValidateDecisions},         // energies at both sides of both comparisons, the sum's order
    {"locale", ValidateLocale},  // the same under a decimal-comma locale
    {"parameters", ValidateParameters},  // the ratio inside its notification; no allocation
    {"records", ValidateRecords},        // host records sealed after the call that got them
    {"threads", ValidateThreads},        // two effects on two threads, as each alone
    {"thread-settings", ValidateThreadSettings},  // three threads, each its own FP settings
    // Past 2^31 and 2^32 samples: the longest group by far, after the
    // others so that their verdicts come sooner.
    {"long-stream", ValidateLongStream},
    // What a careless host needs: Process before Init, failed allocations,
    // words matching several patterns, saturation, leaks.
    {"robustness", ValidateRobustness, RobustnessCases, true, false, RobustnessCaseNames},
};

}  // namespace

// One group in this process: the child's side.
int RunGroup(const ValidateOptions& options, const std::string& name,
             const std::string& resultsPath) {
  EndWithParent();
  std::FILE* results = std::fopen(resultsPath.c_str(), "w");
  if (!results) return 2;
  InstallCrashReport(results);
  CheckLog log(results);
  StartWatchdog(log, CallLimitSeconds(options.strictness));
  for (const ValidateGroup& group : Groups) {
    if (name != group.name) continue;
    if (group.promises) log.AllPromises();
    if (group.cases > 1) platform::callsCountedIn = "the case";
    GroupRandom random(options.seed,
                       group.cases > 1 ? name + "#" + std::to_string(options.caseIndex) : name);
    group.run(options, log, random);
    log.Finish();
    std::fclose(results);
    return 0;
  }
  std::fclose(results);
  return 2;
}

namespace {

struct Tally {
  int passed = 0, failed = 0, warnings = 0;
  // Failed checks and hangs, without a crash or an exit status: what a
  // group that ends the run on failure goes by.
  int judged = 0;
  long evaluations = 0;
  double seconds = 0;
};

// One group in a child: the parent's side. Prints the failed checks.
void SuperviseCase(const ValidateOptions& options, const ValidateGroup& group, int caseIndex,
                   Tally& tally) {
  const std::string resultsPath = TemporaryPath(std::string(group.name) + ".txt");
  std::remove(resultsPath.c_str());
  const auto start = std::chrono::steady_clock::now();
  std::string ending;
  std::vector<std::string> arguments = {SelfPath(),     "validate",
                                        "--module",     options.module,
                                        "--strictness", std::to_string(options.strictness),
                                        "--seed",       std::to_string(options.seed),
                                        "--group",      group.name,
                                        "--results",    resultsPath,
                                        "--case",       std::to_string(caseIndex)};
  if (options.timingAsNote) arguments.push_back("--timing-as-note");
  if (options.promises) arguments.push_back("--promises");
  const int status = RunChild(arguments, 600 + 120 * options.strictness, &ending);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream file(resultsPath);
  std::string line, crash, hang;
  bool finished = false;
  int passed = 0, failed = 0, warnings = 0;
  long evaluations = 0;
  // A broken promise is a warning, unless --promises makes it a failure;
  // in a group of promises, so is a crash or a hang. Counted apart either way.
  auto report = [&](bool promise, const std::string& text) {
    ++(promise ? warnings : failed);
    std::cout << (promise && !options.promises ? "warning [" : "FAIL [") << group.name << "] "
              << text << "\n";
  };
  while (std::getline(file, line)) {
    if (line.rfind("PASS ", 0) == 0) {
      ++passed;
      const size_t open = line.rfind('(');
      if (open != std::string::npos) evaluations += std::atol(line.c_str() + open + 1);
    } else if (line.rfind("FAIL ", 0) == 0 || line.rfind("WARN ", 0) == 0) {
      report(line[0] == 'W', line.substr(5));
      ++tally.judged;
    } else if (line.rfind("NOTE ", 0) == 0) {
      std::cout << "note [" << group.name << "] " << line.substr(5) << "\n";
    } else if (line.rfind("CRASH ", 0) == 0) {
      crash = line.substr(6);
    } else if (line.rfind("HANG ", 0) == 0) {
      hang = line.substr(5);
    } else if (line == "DONE") {
      finished = true;
    }
  }
  file.close();
  std::remove(resultsPath.c_str());
  // In a group of cases, the case that crashed or hung.
  const std::string which = group.cases == 1 ? std::string()
                                             : "case " + std::to_string(caseIndex + 1) + " of " +
                                                   std::to_string(group.cases) + " (" +
                                                   group.caseNames[caseIndex] + ")";
  if (!hang.empty()) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.1f s", CallLimitSeconds(options.strictness));
    ++tally.judged;
    report(group.promises, std::string("every call returns within ") + limit + ": " +
                               (which.empty() ? "" : "in " + which + ", ") + hang +
                               " had not returned after " + limit + " (the " +
                               (which.empty() ? "group" : "case") +
                               "'s results up to that call are counted)");
  } else if (!finished || status != 0) {
    report(group.promises, (which.empty() ? "group" : which) + " ran to its end: it " +
                               (crash.empty() ? ending : "crashed, " + crash));
  }
  tally.passed += passed;
  tally.failed += failed;
  tally.warnings += warnings;
  tally.evaluations += evaluations;
  tally.seconds += seconds;
}

void Supervise(const ValidateOptions& options, const ValidateGroup& group, Tally& total) {
  Tally tally;
  for (int caseIndex = 0; caseIndex < group.cases; ++caseIndex)
    SuperviseCase(options, group, caseIndex, tally);
  std::printf("group %-15s %4d passed, %d failed, %d broken promises, %8ld evaluations, %.1f s\n",
              group.name, tally.passed, tally.failed, tally.warnings, tally.evaluations,
              tally.seconds);
  std::fflush(stdout);
  total.passed += tally.passed;
  total.failed += tally.failed;
  total.warnings += tally.warnings;
  total.judged += tally.judged;
  total.evaluations += tally.evaluations;
}

}  // namespace

int Validate(const ValidateOptions& options) {
  std::printf("vadhost validate: module %s, strictness %d\nseed %llu\n", options.module.c_str(),
              options.strictness, static_cast<unsigned long long>(options.seed));
  std::fflush(stdout);
  Tally tally;
  for (const ValidateGroup& each : Groups) {
    const int judgedBefore = tally.judged;
    Supervise(options, each, tally);
    if (each.endsRunOnFailure && tally.judged > judgedBefore) {
      std::printf(
          "note [%s] the groups after this one did not run: a module this slow would "
          "keep them busy for many minutes\n",
          each.name);
      break;
    }
  }
  // The interface decides the exit status; the promises beyond it only
  // with --promises.
  std::printf("%ld evaluations of passed checks\n", tally.evaluations);
  std::printf("%d passed, %d failed on the interface, %d broken promises beyond it (%s)\n",
              tally.passed, tally.failed, tally.warnings,
              options.promises ? "failures: --promises" : "warnings");
  std::fflush(stdout);
  return tally.failed + (options.promises ? tally.warnings : 0);
}

}  // namespace vadhost
