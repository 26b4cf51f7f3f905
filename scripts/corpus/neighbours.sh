#!/usr/bin/env bash
# The neighbours' figures on the corpus's held-out part, beside vadhost's:
# WebRTC's voice activity detector from Debian's libwebrtc-audio-processing1
# (downloaded and unpacked under build/corpus/sources, not installed), at
# its four modes, 30 ms frames, through scripts/corpus/webrtc_vad.cpp.
# Needs the corpus (make_corpus.sh) and the bench build of vadhost (for
# vadhost score). Arguments go to measure.py (e.g. --rates 16000).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=build/corpus/sources
if [ ! -d "$src/webrtc" ]; then
  (cd "$src" && apt-get download libwebrtc-audio-processing1 >/dev/null 2>&1)
  dpkg-deb -x "$src"/libwebrtc-audio-processing1_*.deb "$src/webrtc.part"
  mv "$src/webrtc.part" "$src/webrtc"
fi
lib=$(find "$PWD/$src/webrtc" -name 'libwebrtc_audio_processing.so.1' | head -1)
g++ -O2 -o build/corpus/webrtc_vad scripts/corpus/webrtc_vad.cpp "$lib" -Wl,-rpath,"$(dirname "$lib")"
python3 scripts/corpus/measure.py eval webrtc-0:webrtc=0 webrtc-1:webrtc=1 webrtc-2:webrtc=2 \
  webrtc-3:webrtc=3 --part heldout "$@"
