#!/usr/bin/env bash
# Runs every test: installs what is missing, cross-compiles both Windows widths,
# then builds and tests the ThreadSanitizer, the AddressSanitizer+UBSan and the
# plain native tree (whose ctest also runs the Windows builds under Wine, both
# widths), and, where the machine runs 32-bit x86 code, the 32-bit Linux tree.
# Ends with ctest's summary of the last tree.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
scripts/install-deps.sh

section() { printf '\n=== %s ===\n' "$*"; }

# The 32-bit checks (the 32-bit driver under 32-bit Wine, the linux-i686 tree)
# need a kernel that runs 32-bit code. Where it does they are part of the run
# and must pass (MX_REQUIRE_WINE32 turns a missing 32-bit Wine into a failure);
# where it does not, one loud line at the end says they did not run.
if scripts/runs-i386.sh; then
  run32=1
  export MX_REQUIRE_WINE32=1
else
  run32=0
  trap 'printf "\n!!!!! 32-BIT CHECKS DID NOT RUN: this machine cannot run 32-bit x86 code (no 32-bit Wine checks, no linux-i686 tree) !!!!!\n"' EXIT
fi

for preset in mingw-i686 mingw-x86_64; do
  section "cross build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

trees=(tsan asan native)
((run32)) && trees+=(linux-i686)
for preset in "${trees[@]}"; do
  section "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
