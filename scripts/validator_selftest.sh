#!/usr/bin/env bash
# The validator's long self-test, beyond what CI runs (CI: every broken
# module once at strictness 2 with seed 1). Here every module in
# tests/broken_modules must be rejected with its own message at strictness
# 10 over five seeds (a fault against a promise beyond the interface with
# --promises), the conforming ones accepted on the interface, and the real
# module must pass at every strictness from 1 to 10 over three seeds, its
# promises included (--promises). The lists live in
# tests/broken_modules/CMakeLists.txt. A build of its own
# (build/selftest-<preset>), so that the normal builds keep their test lists.
#
#   bash scripts/validator_selftest.sh [windows|linux]   (default: windows, under Wine)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-windows}
build=build/selftest-$preset
export WINEDEBUG=-all
cmake --preset "$preset" -B "$build" -DVAD_VALIDATOR_SELFTEST=ON >/dev/null
cmake --build "$build"
if [ "$preset" = windows ]; then
  source scripts/wineserver.sh
  start_wineserver
fi
ctest --test-dir "$build" -L selftest -j "$(nproc)" --output-on-failure
