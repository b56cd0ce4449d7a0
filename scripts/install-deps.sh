#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing (run as root).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
  wine wine64 xvfb xauth nsis libxml2-utils imagemagick fonts-ipafont-gothic fonts-wine
  googletest
)

# Where the machine runs 32-bit x86 code, the 32-bit checks need 32-bit Wine
# (the 32-bit driver, regsvr32 and hosts) and a 32-bit Linux toolchain (the
# -m32 tree; its GoogleTest is built from googletest's sources). Elsewhere they
# are left out and the test command says so.
foreign=()
if "$(dirname "$0")/runs-i386.sh"; then
  packages+=(g++-multilib wine32:i386)
  dpkg --print-foreign-architectures | grep -qx i386 || foreign+=(i386)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#foreign[@]})); then
  echo "Adding the architecture: ${foreign[*]}"
  dpkg --add-architecture "${foreign[@]}"
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
