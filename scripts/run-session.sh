#!/usr/bin/env bash
# The main job: builds the session tool and the driver library in the native
# tree and runs the tool, a command-line ASIO host that loads the driver
# library, streams a test signal through a virtual unit's loopback beside a
# stall probe and reports what it measured, telling the driver's faults from
# the machine's stalls. Extra arguments go to the tool (--help lists them).
#
# The build shows its progress and, when it fails, its errors on stderr; stdout
# carries only the tool's report. A first build takes minutes.
#
# Exit status: the tool's (0 no fault: a clean run, or periods lost to machine
# stalls, reported with their figures; 1 a fault: the driver altered or lost
# audio in a period it processed on time, or lost periods the machine did not
# explain; 2 nothing could be streamed; 3 the driver refused the buffer size or
# sample rate asked for, or does not offer it, and the report names what it
# offers; 64 a bad command line), or this script's own:
#   70  the tool could not be built: installing the dependencies, configuring
#       or compiling failed (the errors are printed above).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 70

readonly kExitBuildFailed=70

built_nothing() {
    echo "run-session: $1; the tool was not run (exit status $kExitBuildFailed)" >&2
    exit "$kExitBuildFailed"
}

scripts/install-deps.sh >&2 || built_nothing "installing the dependencies failed"
if [ ! -f build/native/build.ninja ]; then
    echo "run-session: configuring the native build tree (build/native)" >&2
fi
# Configuring prints its errors on stderr; its notes on stdout are left out.
cmake --preset native >/dev/null || built_nothing "configuring the build failed"
echo "run-session: building the session tool and the driver library (a first build takes minutes)" >&2
# Every step and every compiler message shows; only the lines of a build
# that finds nothing to do are left out.
cmake --build --preset native --target mxsession Mxsb4410 -j "$(nproc)" 2>&1 |
    grep -v -e '^\[0/[0-9]*\] Re-checking globbed directories' -e '^ninja: no work to do' >&2
[ "${PIPESTATUS[0]}" -eq 0 ] || built_nothing "building the session tool or the driver library failed"

build/native/tools/session/mxsession --driver build/native/asio/Mxsb4410.so "$@"
status=$?
for arg in "$@"; do
    if [ "$arg" = "--help" ] || [ "$arg" = "-h" ]; then
        echo "  $kExitBuildFailed  (scripts/run-session.sh) the tool could not be built; the errors are printed above"
        break
    fi
done
exit "$status"
