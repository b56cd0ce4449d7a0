#!/bin/sh
# The long fuzzing run of the ASIO driver (docs/fuzzing.md).
#
#   tests/fuzz/long_run.sh [BUILD_DIR [MINUTES [SEED]]] [-- fuzz_asio options...]
#
# Runs build/<tree>/tests/fuzz/fuzz_asio for MINUTES (default 10) over seeds from
# SEED on (default: the current time), with two host threads per seed, and
# writes the log to fuzz-<tree>-<seed>.log in the current directory. Extra options
# after "--" go to fuzz_asio unchanged (for example --skip or --strict).
# Exit status: 0 with no finding, 1 with a finding (its seed and replay command
# are in the log), 2 when the program is missing.
set -u
build=${1:-build/asan}
minutes=${2:-10}
seed=${3:-$(date +%s)}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift

program="$build/tests/fuzz/fuzz_asio"
if [ ! -x "$program" ]; then
    echo "long_run: $program is missing; build it with: cmake --build $build --target fuzz_asio" >&2
    exit 2
fi
log="fuzz-$(basename "$build")-$seed.log"
seconds=$((minutes * 60))

# The sanitizers stop at their first report; ThreadSanitizer also reports the
# second stack of a deadlock.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"

echo "long_run: $program for $minutes min from seed $seed, log $log"
"$program" --seed "$seed" --seeds 100000000 --worlds 2 --steps 600 --seconds "$seconds" "$@" >"$log" 2>&1
status=$?
tail -n 20 "$log"
[ $status -eq 0 ] || echo "long_run: finding (exit $status); see $log"
exit $([ $status -eq 0 ] && echo 0 || echo 1)
