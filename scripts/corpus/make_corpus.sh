#!/usr/bin/env bash
# Builds the labelled corpus under build/corpus (about 2 GB, a few
# minutes): real recorded speech from two Debian packages, asterisk's
# en_US prompts (Allison Smith, CC-BY-SA-3.0, 8 kHz) and KTuberling's spoken
# words in many languages (GPL-2+, 44.1 kHz), plus espeak-ng phrases, mixed
# over white, pink, brown, mains hum and babble noise at 0-30 dB SNR and over
# a faint floor ("clean"), at 8, 16, 44.1 and 48 kHz, split into a tuning
# part and a held-out part. The packages are downloaded and unpacked under
# build/corpus/sources, not installed. The result is the same on every run.
# CORPUS_FILES=N makes N files per scene, rate and part (default 2).
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/corpus
src=$out/sources

need=()
for tool in sox espeak-ng python3; do command -v "$tool" >/dev/null || need+=("$tool"); done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    sox libsox-fmt-base espeak-ng python3 >/dev/null
fi

mkdir -p "$src"
fetch() {  # fetch NAME PACKAGE
  [ -d "$src/$1" ] && return
  (cd "$src" && apt-get download "$2" >/dev/null 2>&1)
  dpkg-deb -x "$src"/"$2"_*.deb "$src/$1.part"
  mv "$src/$1.part" "$src/$1"
}
fetch asterisk asterisk-core-sounds-en-wav
fetch ktuberling ktuberling-data

rm -rf "$out/tune" "$out/heldout"
python3 scripts/corpus/make_corpus.py "$src" "$out"
