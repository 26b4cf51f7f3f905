#!/usr/bin/env bash
# Prints how much speech vadhost finds in a long pause: ten minutes of pink
# noise with one spoken phrase at 300 s, at 8, 16, 44.1 and 48 kHz, read as
# a file (two-pass placement) and through a pipe (live placement). A
# setting that keeps a long pause a pause finds about the phrase itself
# (printed beside it, trimmed at -42 dB from its peak as the corpus's labels
# are); more is noise heard as speech once the detector has settled.
#
#   scripts/corpus/long_pause.sh [VADHOST RUN OPTIONS...]
#
# VADHOST (default build/bench/bin/vadhost) is the tool run; the files are
# made once under build/corpus/longpause with sox and espeak-ng.
set -euo pipefail
cd "$(dirname "$0")/../.."
vadhost=${VADHOST:-build/bench/bin/vadhost}
dir=build/corpus/longpause
mkdir -p "$dir"
phrase="The weather tomorrow will be cloudy, with some rain in the afternoon."
if [ ! -f "$dir/phrase.wav" ]; then
  espeak-ng -v en-us -w "$dir/phrase.part.wav" "$phrase"
  # Its own silence trimmed, so that the phrase's length is its sound.
  sox -V1 "$dir/phrase.part.wav" "$dir/phrase.trim.wav" silence 1 0.01 -42d reverse \
    silence 1 0.01 -42d reverse
  mv "$dir/phrase.trim.wav" "$dir/phrase.wav"
  rm "$dir/phrase.part.wav"
fi
phraseSeconds=$(soxi -D "$dir/phrase.wav")

# Seconds of speech in a label file (start, end, text per line).
found() { awk -F'\t' '{ s += $2 - $1 } END { printf "%.1f", s }' "$1"; }

printf 'phrase %.1f s; speech found (s):\n' "$phraseSeconds"
printf '%8s %10s %8s\n' rate two-pass live
for rate in 8000 16000 44100 48000; do
  wav=$dir/pink-$rate.wav
  if [ ! -f "$wav" ]; then
    sox -V1 -n -r "$rate" -b 16 "$dir/noise-$rate.wav" synth 600 pinknoise vol 0.05
    sox -V1 "$dir/phrase.wav" -r "$rate" -b 16 "$dir/speech-$rate.wav" pad 300 rate "$rate"
    sox -V1 -m "$dir/noise-$rate.wav" "$dir/speech-$rate.wav" "$wav.part.wav"
    mv "$wav.part.wav" "$wav"
    rm "$dir/noise-$rate.wav" "$dir/speech-$rate.wav"
  fi
  "$vadhost" run "$wav" -q "$@" --labels "$dir/two-$rate.txt"
  "$vadhost" run - -q "$@" --labels "$dir/live-$rate.txt" <"$wav"
  printf '%8d %10s %8s\n' "$rate" "$(found "$dir/two-$rate.txt")" "$(found "$dir/live-$rate.txt")"
done
