#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the Windows
# preset (VAD.dll and vadhost.exe) and runs vadhost under Wine against the
# real VAD.dll on the bundled example, writing labels, segments and a plot.
# VAD_DEMO_BUILD names another build directory (default build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export WINEDEBUG=-all
# The first Wine start makes its prefix; say so rather than look stuck.
[ -d "${WINEPREFIX:-$HOME/.wine}" ] || echo "demo: preparing Wine (first run only)" >&2
wineboot -i >/dev/null 2>&1 || true

build=${VAD_DEMO_BUILD:-build/windows}
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target vadhost

out=build/demo
mkdir -p "$out"
echo
echo "\$ wine $build/bin/vadhost.exe run examples/speech.wav --min-silence 0.25 \\"
echo "    --labels $out/speech.txt --segments $out/speech.csv --plot $out/speech.svg"
wine "$build/bin/vadhost.exe" run examples/speech.wav --min-silence 0.25 \
  --labels "$out/speech.txt" --segments "$out/speech.csv" --plot "$out/speech.svg"
echo
echo "Label track for Audacity (File > Import > Labels...): $out/speech.txt"
echo "Segments as CSV: $out/speech.csv"
echo "Plot (open in a browser): $out/speech.svg"
