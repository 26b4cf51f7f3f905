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
  # the scripts the docs name: the example and corpus (espeak-ng), the
  # memory and pipeline benchmarks (GNU time, bc)
  espeak-ng time bc
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The validator's locale group runs under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "setup: generating the de_DE.UTF-8 locale" >&2
  $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
