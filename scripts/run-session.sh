#!/usr/bin/env bash
# The main job: builds the session tool and the driver library in the native
# tree and runs the tool, a command-line ASIO host that loads the driver
# library, streams a test signal through a virtual unit's loopback beside a
# stall probe and reports what it measured, telling the driver's faults from
# the machine's stalls. Extra arguments go to the tool (--help lists them).
#
# Exit status (the tool's): 0 no fault (a clean run, or periods lost to machine
# stalls, reported with their figures); 1 a fault (the driver altered or lost
# audio in a period it processed on time, or lost periods the machine did not
# explain); 2 nothing could be streamed; 64 a bad command line.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target mxsession Mxsb4410 -j "$(nproc)" >/dev/null
exec build/native/tools/session/mxsession --driver build/native/asio/Mxsb4410.so "$@"
