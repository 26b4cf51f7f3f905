#!/usr/bin/env bash
# Makes speech.wav, the bundled example: three spoken phrases with pauses of
# different lengths and a little pink noise under everything, 16 kHz, 16-bit
# mono, 6.7 s. Needs espeak-ng and sox (apt install espeak-ng sox); the
# result is committed, so nobody else needs them. sox -R makes the noise
# repeatable.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each phrase without espeak-ng's leading and trailing silence, at 16 kHz.
say() {
  espeak-ng -v en-us -s 165 -w "$work/$1.wav" "$2"
  sox -R "$work/$1.wav" -r 16000 -c 1 "$work/$1-16k.wav" \
    silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse
}
say one "Voice activity detection."
say two "It skips the pauses."
say three "Yes. No."

sox -R -n -r 16000 -c 1 "$work/gap-short.wav" trim 0 0.35
sox -R -n -r 16000 -c 1 "$work/gap-long.wav" trim 0 0.8
sox -R "$work/gap-long.wav" "$work/one-16k.wav" "$work/gap-long.wav" "$work/two-16k.wav" \
  "$work/gap-short.wav" "$work/three-16k.wav" "$work/gap-long.wav" "$work/speech-only.wav"
length=$(soxi -D "$work/speech-only.wav")
sox -R -n -r 16000 -c 1 "$work/noise.wav" synth "$length" pinknoise vol 0.015
sox -R -m -v 0.8 "$work/speech-only.wav" "$work/noise.wav" -b 16 speech.wav
soxi speech.wav
