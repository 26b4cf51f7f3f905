#!/usr/bin/env bash
# What `vadhost run` costs beside decoding the same file: a 10-minute 48 kHz
# stereo 24-bit WAV made by sox, then rounds that each run, in turn,
#   sox IN.wav -t raw -e floating-point -b 32 /dev/null   (the decode alone)
#   vadhost run IN.wav --labels L.txt                      (a default run)
#   wine vadhost.exe run IN.wav --labels L.txt             (the Windows build)
# and, when BEFORE / BEFORE_EXE name older builds, those too. Prints per
# command the median, best and worst wall time and CPU time (user + system)
# of the rounds, each median as a multiple of sox's median, and the load
# average before and after the rounds.
#
#   bash scripts/bench_pipeline.sh                 # builds the bench and windows presets
#   ROUNDS=9 SECONDS_OF_AUDIO=60 bash scripts/bench_pipeline.sh
#   BEFORE=old/vadhost BEFORE_EXE=old/vadhost.exe bash scripts/bench_pipeline.sh
#   VADHOST=build/bench/bin/vadhost VADHOST_EXE=build/windows/bin/vadhost.exe ...  # no build
#   RUN_OPTIONS="--preset raw" bash scripts/bench_pipeline.sh   # options for every vadhost run
#
# The machine is shared: compare figures within one run, as ratios; the CPU
# times move less than the wall times when other work competes for cores.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in sox wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench_pipeline: needs $tool (apt-get install sox wine)" >&2
    exit 1
  fi
done
export WINEDEBUG=-all
if [ -z "${VADHOST:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target vadhost VAD >/dev/null
  VADHOST=build/bench/bin/vadhost
fi
if [ -z "${VADHOST_EXE:-}" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target vadhost VAD >/dev/null
  VADHOST_EXE=build/windows/bin/vadhost.exe
fi
rounds=${ROUNDS:-5}
read -r -a options <<<"${RUN_OPTIONS:-}"
seconds=${SECONDS_OF_AUDIO:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Noise with a slow swell, so that there are segments to write.
sox -n -t wav -r 48000 -c 2 -b 24 "$work/in.wav" synth "$seconds" pinknoise tremolo 0.3 90 \
  2>/dev/null

names=(sox vadhost "vadhost.exe (Wine)")
[ -n "${BEFORE:-}" ] && names+=("before: vadhost")
[ -n "${BEFORE_EXE:-}" ] && names+=("before: vadhost.exe (Wine)")
run() { # index into names
  local in=$work/in.wav
  case ${names[$1]} in
    sox) sox "$in" -t raw -e floating-point -b 32 /dev/null ;;
    vadhost) "$VADHOST" run "$in" "${options[@]}" --labels "$work/l.txt" ;;
    "vadhost.exe (Wine)") wine "$VADHOST_EXE" run "$in" "${options[@]}" --labels "$work/lw.txt" ;;
    "before: vadhost") "$BEFORE" run "$in" "${options[@]}" --labels "$work/lb.txt" ;;
    "before: vadhost.exe (Wine)") wine "$BEFORE_EXE" run "$in" "${options[@]}" --labels "$work/lbw.txt" ;;
  esac
}

# One run of each first: the file into the page cache, Wine's server started.
for i in "${!names[@]}"; do run "$i" >/dev/null; done
TIMEFORMAT='%3R %3U %3S'
# The machine's load average over the last minute, 5 and 15 minutes.
load() { cut -d' ' -f1-3 /proc/loadavg; }
loadBefore=$(load)
for ((round = 1; round <= rounds; round++)); do
  for i in "${!names[@]}"; do
    { time run "$i" >/dev/null 2>"$work/stderr"; } 2>>"$work/times$i"
  done
done
cmp -s "$work/l.txt" "$work/lw.txt" || echo "bench_pipeline: the two builds' labels differ" >&2

# median best worst of column `field` (1 wall, 2 CPU) of file $1.
stats() {
  awk -v field="$2" '{ print field == 1 ? $1 : $2 + $3 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
read -r soxWall _ _ <<<"$(stats "$work/times0" 1)"
read -r soxCpu _ _ <<<"$(stats "$work/times0" 2)"
echo "$seconds s of 48 kHz stereo 24-bit, $rounds rounds, vadhost run ${RUN_OPTIONS:-(defaults)}; seconds: median (best-worst)"
echo "load average $loadBefore before the rounds, $(load) after"
printf '%-28s %-24s %-24s %s\n' "" "wall" "CPU" "median ÷ sox: wall, CPU"
for i in "${!names[@]}"; do
  read -r wall wallBest wallWorst <<<"$(stats "$work/times$i" 1)"
  read -r cpu cpuBest cpuWorst <<<"$(stats "$work/times$i" 2)"
  printf '%-28s %.3f (%.3f-%.3f)      %.3f (%.3f-%.3f)      %.2f, %.2f\n' "${names[$i]}" \
    "$wall" "$wallBest" "$wallWorst" "$cpu" "$cpuBest" "$cpuWorst" \
    "$(echo "$wall / $soxWall" | bc -l)" "$(echo "$cpu / $soxCpu" | bc -l)"
done
