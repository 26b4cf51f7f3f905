#!/usr/bin/env bash
# Installs what the builds need on Debian and does nothing when all is there.
set -euo pipefail

packages=(
  wine wine32:i386
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-multilib cmake ninja-build
  googletest libbenchmark-dev:i386 libcli11-dev
  clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev libexpat1-dev:i386 sox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "setup: installing ${missing[*]}" >&2
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
