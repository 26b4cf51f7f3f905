#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`), replays their corpus and
# regression inputs, then fuzzes each target for a bounded time, printing one
# line per target. Non-zero when a replay fails or fuzzing finds a crash.
#
#   bash scripts/fuzz.sh [seconds per target, default 60]
#
# New corpus entries and crash inputs go to <build>/runs/<target>/, never into
# fuzz/corpus; a crash worth keeping is copied to fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
werror=OFF
[ "${CI:-}" = true ] && werror=ON

cmake --preset fuzz -B "$build" -DVAD_WERROR=$werror >/dev/null
# Every target, though the fuzz tests need only three: clang's build of the
# host tools fails on what gcc's lets pass (an atomic that needs libatomic).
cmake --build "$build"
status=0
ctest --test-dir "$build" --output-on-failure || status=1

for target in fuzz_calls fuzz_wav; do
  work=$build/runs/$target
  rm -rf "$work"
  mkdir -p "$work/corpus"
  if "$build/bin/$target" -max_total_time="$seconds" -timeout=30 -artifact_prefix="$work/" \
       "$work/corpus" "fuzz/corpus/$target" >"$work/log" 2>&1; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$work/log")
    coverage=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1)
    echo "$target: $runs, $coverage, corpus $(ls "$work/corpus" | wc -l) new inputs, no crash"
  else
    status=1
    reason=$(grep -m1 -E "^fuzz_|ERROR:" "$work/log" || true)
    echo "$target: CRASH: $reason; input: $(ls "$work"/crash-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | head -1)"
    tail -n 30 "$work/log"
  fi
done
exit $status
