#!/usr/bin/env bash
# vadhost's memory on long inputs, as a user runs it: 48 kHz stereo 24-bit
# made on the fly by sox into a pipe (no large file is kept), through
# `vadhost run - --labels ... --plot ...`. Prints the peak resident memory
# for 1 minute, 1 hour and 10 hours, and for --jobs 8 over eight one-hour
# inputs (named pipes, one sox each); then the real-time factor on a
# 10-minute file, the median and worst of 3 runs, and the same for an older
# vadhost when BEFORE names one, in the same run.
#
#   bash scripts/bench_memory.sh                 # the bench preset's vadhost
#   VADHOST=build/bench/bin/vadhost BEFORE=/path/to/old/vadhost bash scripts/bench_memory.sh
#   MINUTES="1 60" bash scripts/bench_memory.sh  # shorter
#
# The machine is shared: compare figures within one run.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in sox /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench_memory: needs $tool (apt-get install sox time)" >&2
    exit 1
  fi
done
if [ -z "${VADHOST:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target vadhost VAD >/dev/null
  VADHOST=build/bench/bin/vadhost
fi
minutes=${MINUTES:-"1 60 600"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Noise with a slow swell, so that there are speech segments to write.
source_of() { # seconds
  sox -n -t wav -r 48000 -c 2 -b 24 - synth "$1" pinknoise tremolo 0.3 90 2>/dev/null
}
peak() { # label command...: runs it, prints its peak resident set and the time
  local label=$1
  shift
  /usr/bin/time -f "%M %e" -o "$work/time" "$@"
  read -r kb seconds <"$work/time"
  printf '%-34s %8.1f MB %9.1f s\n' "$label" "$(echo "$kb / 1024" | bc -l)" "$seconds"
}

echo "vadhost: $VADHOST"
echo "peak resident memory, 48 kHz stereo 24-bit from sox through a pipe:"
for m in $minutes; do
  source_of $((m * 60)) | peak "run, $m min" "$VADHOST" run - -q \
    --labels "$work/l.txt" --segments "$work/s.json" --plot "$work/p.svg"
done

fifos=()
for i in 1 2 3 4 5 6 7 8; do
  mkfifo "$work/in$i.wav"
  fifos+=("$work/in$i.wav")
  source_of 3600 >"$work/in$i.wav" &
done
peak "run --jobs 8, 8 x 60 min" "$VADHOST" run "${fifos[@]}" --jobs 8 -q \
  --labels "$work/{name}.txt" --plot "$work/{name}.svg"
wait

echo "real-time factor on 10 minutes (48 kHz stereo 24-bit file, --labels), 3 runs:"
source_of 600 >"$work/ten.wav"
# Runs alternate between the binaries, so that both see the same load.
binaries=("$VADHOST")
[ -n "${BEFORE:-}" ] && binaries+=("$BEFORE")
for round in 1 2 3; do
  for i in "${!binaries[@]}"; do
    /usr/bin/time -f "%e" -o "$work/time" "${binaries[$i]}" run "$work/ten.wav" -q \
      --labels "$work/t.txt"
    cat "$work/time" >>"$work/times$i"
  done
done
for i in "${!binaries[@]}"; do
  sorted=$(sort -n "$work/times$i")
  median=$(echo "$sorted" | sed -n 2p)
  printf '%-34s median %6.2f s (%4.0f x real time), best %6.2f s, worst %6.2f s\n' \
    "${binaries[$i]}" "$median" "$(echo "600 / $median" | bc -l)" "$(echo "$sorted" | sed -n 1p)" \
    "$(echo "$sorted" | sed -n 3p)"
done
