#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the code's layout
# (scripts/check-format.sh), cross-compiles both Windows widths,
# then builds and tests the ThreadSanitizer, the AddressSanitizer+UBSan and the
# plain native tree (whose ctest also runs the Windows builds under Wine, both
# widths), and, where the machine runs 32-bit x86 code, the 32-bit Linux tree.
#
# Every tree runs even when an earlier one failed; the run ends with one line
# per tree (PASSED or FAILED and at which step) and exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
scripts/install-deps.sh || { echo "installing what this machine lacks failed"; exit 1; }

section() { printf '\n=== %s ===\n' "$*"; }

# The 32-bit checks (the 32-bit driver under 32-bit Wine, the linux-i686 tree)
# need a kernel that runs 32-bit code. Where it does they are part of the run
# and must pass (MX_REQUIRE_WINE32 turns a missing 32-bit Wine into a failure);
# where it does not, the Wine checks run with the 64-bit builds and the summary
# says that the 32-bit ones did not run.
if scripts/runs-i386.sh; then
  run32=1
  export MX_REQUIRE_WINE32=1
else
  run32=0
fi

summary=()
failed=0
record() { # tree, verdict
  summary+=("$(printf '%-14s %s' "$1" "$2")")
  [[ $2 == PASSED* ]] || failed=1
}

section "layout: scripts/check-format.sh"
if scripts/check-format.sh; then
  record "format" "PASSED"
else
  record "format" "FAILED (the files above differ from .clang-format)"
fi

for preset in mingw-i686 mingw-x86_64; do
  section "cross build: $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; then
    record "$preset" "PASSED (built)"
  else
    record "$preset" "FAILED (build)"
  fi
done

trees=(tsan asan native)
((run32)) && trees+=(linux-i686)
for preset in "${trees[@]}"; do
  section "build and test: $preset"
  if ! cmake --preset "$preset" >/dev/null; then
    record "$preset" "FAILED (configure)"
  elif ! cmake --build --preset "$preset" -j "$jobs"; then
    record "$preset" "FAILED (build)"
  elif ! ctest --preset "$preset" -j "$jobs"; then
    record "$preset" "FAILED (tests: see the list above)"
  else
    record "$preset" "PASSED"
  fi
done

section "summary"
((run32)) || summary+=("$(printf '%-14s %s' "32-bit" "NOT RUN: this machine cannot run 32-bit x86 code (the Wine checks ran with the 64-bit builds)")")
printf '%s\n' "${summary[@]}"
exit "$failed"
