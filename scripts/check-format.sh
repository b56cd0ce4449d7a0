#!/usr/bin/env bash
# Checks the layout of our C and C++ files against .clang-format and names every
# file that clang-format would change; exits non-zero if there is one.
#
#   scripts/check-format.sh [--fix] [file...]
#
# With no files, every C/C++ source and header the repository holds (tracked or
# new, not ignored: build trees are left out), except the third-party folders
# below. --fix rewrites the files in place instead of checking them.
# CLANG_FORMAT names the program (default: clang-format; CI installs Debian 12's,
# version 14, and another version may lay out a few lines differently).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi
if [[ ${1:-} == -* ]]; then
  echo "usage: $0 [--fix] [file...]" >&2
  exit 64
fi

clang_format=${CLANG_FORMAT:-clang-format}
style=$root/.clang-format
if ! command -v "$clang_format" >/dev/null; then
  echo "$clang_format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Code we hold but did not write keeps its own layout. None today; a folder of
# such code is added here.
third_party=(':!:third_party/' ':!:external/')
sources=('*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl')

files=()
if (($#)); then
  files=("$@")  # as the caller names them, from the caller's folder
else
  cd "$root"
  while IFS= read -r -d '' f; do
    [[ -f $f ]] && files+=("$f")  # not deleted in the working tree
  done < <(git ls-files -z --cached --others --exclude-standard -- "${sources[@]}" "${third_party[@]}" | sort -zu)
fi
if ((${#files[@]} == 0)); then
  echo "no C or C++ files to check" >&2
  exit 1
fi

if ((fix)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" "$clang_format" -i --style="file:$style"
  echo "format: laid out ${#files[@]} file(s) with $("$clang_format" --version)"
  exit 0
fi

# One clang-format per file, so that each differing file is named once; a file
# clang-format cannot read is named as well.
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" --dry-run --Werror --style="file:$1" "$2" >/dev/null 2>&1 || printf "%s\n" "$2"' \
    "$clang_format" "$style" | sort)
if ((${#differ[@]})); then
  printf '%s\n' "${differ[@]}"
  echo "format: ${#differ[@]} of ${#files[@]} file(s) differ from .clang-format (scripts/check-format.sh --fix rewrites them)"
  exit 1
fi
echo "format: ${#files[@]} file(s) laid out as .clang-format says"
