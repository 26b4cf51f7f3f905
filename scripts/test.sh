#!/usr/bin/env bash
# Runs every test: the Windows build under Wine (the real VAD.dll) and the
# native i386 build with sanitizers. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export WINEDEBUG=-all
# The first Wine start makes its prefix; do it once, not in parallel tests.
wineboot -i >/dev/null 2>&1 || true
source scripts/wineserver.sh

werror=OFF
[ "${CI:-}" = true ] && werror=ON
status=0
log=$(mktemp)
trap 'rm -f "$log" "${run:-}"' EXIT

# Formatting is a check like any other: counted in the summary below.
echo "== format: clang-format --dry-run over every tracked C++ file"
format_failed=0
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror || { format_failed=1; status=1; }

for preset in linux windows; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" -DVAD_WERROR=$werror >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: tests"
  [ "$preset" = windows ] && start_wineserver
  run=$(mktemp)
  if ctest --preset "$preset" | tee "$run"; then
    cat "$run" >>"$log"
  elif [ "$preset" = windows ] && crashed=$(passed_then_crashed "$run" build/windows); then
    echo "== windows: Wine crashed these as they exited, after they passed; once more:"
    echo "$crashed"
    pattern=$(sed 's/[][\\.*^$()+?{}|]/\\&/g' <<<"$crashed" | paste -sd'|')
    if ctest --preset windows -R "^($pattern)\$"; then
      # Then every test passed: counted as the first run's total.
      awk '/tests failed out of/ { print "100% tests passed, 0 tests failed out of " $NF }' "$run" >>"$log"
    else
      cat "$run" >>"$log"
      status=1
    fi
  else
    cat "$run" >>"$log"
    status=1
  fi
  rm -f "$run"
done
# The One Definition Rule: the host-side programs built whole (link-time
# optimisation), where -Wodr reports a name given two definitions in one program.
echo "== odr: link-time build of the host-side programs"
odr_failed=0
cmake --preset bench -B build/odr -DVAD_LTO=ON -DVAD_WERROR=$werror >/dev/null
cmake --build build/odr --target vadhost vad_tests vadhost_tests || { odr_failed=1; status=1; }

echo "== fuzz: corpus replay, then ${FUZZ_SECONDS:-60} s per target"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}" | tee -a "$log" || status=1

# One closing line over every ctest run (linux, windows, fuzz replays), the
# format check and the link-time build.
awk -v format_failed=$format_failed -v odr_failed=$odr_failed '
     /tests failed out of/ { failed += $(NF-5); total += $NF }
     END { failed += format_failed + odr_failed; total += 2; printf "Summary: %d passed, %d failed\n", total - failed, failed }' "$log"
exit $status
