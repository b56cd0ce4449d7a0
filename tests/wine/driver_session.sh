#!/bin/sh
# The session tool for Windows streams through the virtual-unit build of the
# driver under Wine for about a second: the trial run, the real open and the
# loopback check must pass (mxsession's exit code 0). WIDTH 64 runs the 64-bit
# tool with Mxsb4410-vu.dll, WIDTH 32 the 32-bit tool (calling IASIO as 32-bit
# hosts do) with Mxsa4410-vu.dll. The unit asked for (four channels each way,
# 3-byte samples) differs from the library's default one, so the driver's
# answers also show that the units reached the library. The unit runs on the
# paced clock: a thread the machine delays late makes a period late, never a
# lost one, so the audio must come back exact however busy the machine is.
#
# Usage: driver_session.sh 64|32 MINGW_BUILD_DIR_OF_THAT_WIDTH
# Exits 77 (skipped) when the cross-built programs or Wine (for 32: 32-bit
# Wine) are missing.
set -u

width=${1:?usage: driver_session.sh 64|32 MINGW_BUILD_DIR}
build=${2:?usage: driver_session.sh 64|32 MINGW_BUILD_DIR}
. "$(dirname "$0")/wine_loaders.sh"
. "$(dirname "$0")/checks.sh"
case $width in
  64) vu=Mxsb4410-vu.dll preset=mingw-x86_64 ;;
  32) vu=Mxsa4410-vu.dll preset=mingw-i686 ;;
  *) echo "usage: driver_session.sh 64|32 MINGW_BUILD_DIR"; exit 2 ;;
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
  mx_require_wine32 "the 32-bit session"
  run=$WINE32
fi

mx_fresh_prefix
unset MX_VIRTUAL_UNITS

"$WINE64" wineboot -i >/dev/null 2>&1
folder=$WINEPREFIX/drive_c/session
mkdir -p "$folder"
cp "$tool" "$dll" "$folder/"
# The library by its path, as a host loads a driver it found in the registry.
log=$WINEPREFIX/session.log
# The paced clock: Wine's scheduling can delay periods but not lose one.
timeout 60 "$run" 'C:\session\mxsession.exe' --driver "C:\\session\\$vu" --seconds 1 \
  --inputs 4 --outputs 4 --width 3 --clock paced >"$log" 2>&1
rc=$?
tr -d '\r' <"$log"
echo "mxsession exit code $rc"
[ $rc -eq 0 ] || exit 1
tr -d '\r' <"$log" | grep -q 'channels *4 in, 4 out' || { echo "FAIL: the driver did not see the unit asked for"; exit 1; }
tr -d '\r' <"$log" | grep -q 'audio *intact: 4 looped' || { echo "FAIL: not every channel came back intact"; exit 1; }
echo "ok: streamed through $vu ($width-bit) with an intact loopback"
