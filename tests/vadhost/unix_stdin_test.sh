#!/bin/sh
# The Windows vadhost under Wine, started from a Unix shell with a file on
# standard input: Wine hands it the shell's descriptor, whose volume Windows
# calls cannot name. An output that names the same file must still be
# refused before any work, and the file left as it was.
#
#   sh unix_stdin_test.sh VADHOST.EXE IN.WAV
set -eu
tool=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$2" "$folder/in.wav"
cd "$folder"
before=$(cksum <in.wav)
status=0
wine "$tool" run - --output in.wav <in.wav >out.txt 2>err.txt || status=$?
cat err.txt
[ "$status" -eq 2 ] || { echo "exit status $status, expected 2 (a usage error)"; exit 1; }
grep -q "the same file as the input - (standard input)" err.txt || {
  echo "no message naming standard input"
  exit 1
}
[ "$(cksum <in.wav)" = "$before" ] || { echo "the input was changed"; exit 1; }
