#!/bin/sh
# The test program for Windows (the session tool) under Wine, against the
# virtual-unit build of the driver registered as hosts find it: regsvr32 of
# that width writes the entry "Calvera (virtual unit)", and the program, given
# no library, finds the entry in its width's registry view and creates the
# driver through CoCreateInstance. The unit runs on the paced clock (Wine's
# scheduling can delay periods, never lose one), so every verdict is fixed.
#
#  - facts: the entry, class and file the driver came from, the unit's units
#    as asked for, Wine named in the machine facts.
#  - click check: a second of streaming with exact audio.
#  - a short sweep with its report file: every size holds, the smallest is
#    the answer; the file holds what the console showed.
#  - latency check on the unit's loopback: measured equals reported (the unit
#    reads its output as far ahead as the driver counts on).
#  - bad input: an unknown option (64), a buffer size and a rate the driver
#    refuses (3, naming its limits), no unit (2, the driver's message), no such
#    entry (2, naming the entries there are), no loopback (6).
#
#  - an unplug during the run (4, UNIT GONE) and a driver call that never
#    returns (5, the call named): the virtual-unit build keeps its unit to
#    itself, so the unit text handed to it carries the misbehaviour (the
#    unit unplugs itself after some periods, asked for in --units; it never
#    answers the stream's stop, asked for with --hold-request).
#
# Usage: test_program.sh 64|32 MINGW_BUILD_DIR_OF_THAT_WIDTH [ARTIFACT_DIR]
# Writes the sweep's report to ARTIFACT_DIR when given. Exits 77 (skipped)
# when the cross-built programs or Wine (for 32: 32-bit Wine) are missing.
set -u

width=${1:?usage: test_program.sh 64|32 MINGW_BUILD_DIR [ARTIFACT_DIR]}
build=${2:?usage: test_program.sh 64|32 MINGW_BUILD_DIR [ARTIFACT_DIR]}
artifacts=${3:-}
. "$(dirname "$0")/wine_loaders.sh"
. "$(dirname "$0")/checks.sh"
case $width in
  64) vu=Mxsb4410-vu.dll preset=mingw-x86_64 regsvr32='C:\windows\system32\regsvr32.exe' ;;
  32) vu=Mxsa4410-vu.dll preset=mingw-i686 regsvr32='C:\windows\syswow64\regsvr32.exe' ;;
  *) echo "usage: test_program.sh 64|32 MINGW_BUILD_DIR [ARTIFACT_DIR]"; exit 2 ;;
esac
tool=$build/tools/session/mxsession.exe
dll=$build/asio/$vu

for file in "$tool" "$dll"; do
  [ -f "$file" ] || { echo "SKIPPED: $file is not built (build the $preset preset first)"; exit 77; }
done
[ -n "$WINE64" ] || { echo "SKIPPED: wine is not installed"; exit 77; }
if [ "$width" = 64 ]; then
  run=$WINE64
else
  mx_require_wine32 "the 32-bit test program"
  run=$WINE32
fi

mx_fresh_prefix
unset MX_VIRTUAL_UNITS

"$WINE64" wineboot -i >/dev/null 2>&1
folder=$WINEPREFIX/drive_c/Calvera
mkdir -p "$folder"
cp "$tool" "$folder/CalveraTest.exe"
cp "$dll" "$folder/$vu"
"$run" "$regsvr32" /s "C:\\Calvera\\$vu" >/dev/null 2>&1 || { echo "FAIL: regsvr32 of $vu"; exit 1; }

log=$WINEPREFIX/run.log
# program ARGS...: runs the test program with the entry of the virtual-unit
# build (never waiting for a key: its input is not a console); its exit status
# in $rc, what it printed in $log.
program() {
  timeout 300 "$run" 'C:\Calvera\CalveraTest.exe' --entry 'Calvera (virtual unit)' --no-progress "$@" \
    </dev/null >"$log" 2>&1
  rc=$?
  tr -d '\r' <"$log" >"$log.txt"
}
has() { grep -qF -- "$1" "$log.txt"; }
status_is() {
  [ "$rc" -eq "$1" ] && return 0
  echo "  exit status $rc, expected $1; the program printed:"
  sed 's/^/  | /' "$log.txt"
  return 1
}

unit='--inputs 4 --outputs 4 --width 3 --clock paced'

program --mode facts $unit
check "facts: exit status 0" status_is 0
check "facts: found through the ASIO entry and CoCreateInstance ($width-bit)" \
  has "driver: ASIO entry \"Calvera (virtual unit)\" -> class {"
check "facts: created in its own width" has "created through CoCreateInstance ($width-bit)"
check "facts: the unit asked for reached the driver" has "channels        4 in, 4 out"
check "facts: the unit's settings record" has "unit settings   unit 1: buffer position 5"
check "facts: the machine says it is Wine" has "NOTE            Wine"

program --seconds 1 $unit
check "click check: exit status 0" status_is 0
check "click check: every channel came back intact" has "audio           intact: 4 looped"
check "click check: the probe's timer is named" has "probe timer"

report='C:\Calvera\sweep report.txt'
program --mode sweep --seconds 0.3 --max 512 --report "$report" $unit
check "sweep: exit status 0" status_is 0
check "sweep: largest first" has "Sweep at 48000 Hz, 0.3 s per size, largest first"
check "sweep: the smallest size without fault" has "smallest size, no fault:          64 frames (1.33 ms)"
check "sweep: the smallest size without loss" has "smallest size, no lost period:    64 frames (1.33 ms)"
unix_report=$folder/sweep\ report.txt
check "sweep: the report file holds the verdict" grep -qF "smallest size, no fault:" "$unix_report"
check "sweep: the report file holds the machine" grep -qF "Machine" "$unix_report"
if [ -n "$artifacts" ] && [ -f "$unix_report" ]; then
  mkdir -p "$artifacts"
  tr -d '\r' <"$unix_report" >"$artifacts/sweep-report-$width.txt"
fi

program --mode latency $unit
check "latency: exit status 0" status_is 0
check "latency: measured equals reported" has "measured - reported: 0 frames (0.00 ms)"

program --frobnicate
check "unknown option: exit status 64" status_is 64
check "unknown option: named" has "unknown option '--frobnicate'"

program --buffer 17 $unit
check "a refused buffer size: exit status 3" status_is 3
check "a refused buffer size: the driver's limits" has "does not offer buffers of 17 frames (its buffer sizes: min 64"

program --set-rate 32000 $unit
check "a refused rate: exit status 3" status_is 3
check "a refused rate: the rates it takes" has "the driver does not take 32000 Hz"

program --no-unit
check "no unit: exit status 2" status_is 2
check "no unit: the driver's message" has "Can not found a device"

timeout 300 "$run" 'C:\Calvera\CalveraTest.exe' --entry 'Nothing' --no-progress </dev/null >"$log" 2>&1
rc=$?
tr -d '\r' <"$log" >"$log.txt"
check "no such entry: exit status 2" status_is 2
check "no such entry: the entries there are" has "entries there: \"Calvera (virtual unit)\""

program --mode latency --units '1:source=silence,clock=paced'
check "no loopback: exit status 6" status_is 6
check "no loopback: said so" has "no loopback found"

# About a second of periods at 256 frames, then the unit is gone.
program --seconds 30 --no-trial --units '1:source=loop,clock=paced,unplugafter=200'
check "unplug during the run: exit status 4" status_is 4
check "unplug during the run: the unit went away" has "UNIT GONE       the unit went away during the run"
check "unplug during the run: what was measured until then" has "periods         processed "

program --seconds 0.5 --no-trial --call-timeout 2 --units '1:source=loop,clock=paced' --hold-request IOCTL_STOP_STREAM
check "a driver that does not answer: exit status 5" status_is 5
check "a driver that does not answer: the call named" has "the driver did not answer stop within"

mx_summary "test program wine check ($width-bit)"
