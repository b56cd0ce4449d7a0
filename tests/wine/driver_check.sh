#!/bin/sh
# One width of the driver under Wine, in one fresh prefix and one virtual X
# server. WIDTH 64 checks Mxsb4410.dll with the prefix's 64-bit programs, WIDTH
# 32 checks Mxsa4410.dll with the 32-bit ones (regsvr32 from syswow64, a 32-bit
# host calling IASIO as 32-bit hosts do):
#
#  - regsvr32 of that width, of the driver copied into its system folder,
#    writes the class and the ASIO entry into that width's registry view and
#    nothing into the other one; a second registration rewrites the entry (a
#    value added by hand disappears); regsvr32 /u removes both and leaves
#    SOFTWARE\ASIO; a class registered to another file keeps pointing there
#    while the ASIO entry is still written.
#  - both widths registered side by side in the prefix; unregistering one
#    leaves the other's entries exactly as they were.
#  - mxasio_com_host of that width finds "Calvera" in the list and creates it
#    through CoCreateInstance: without a unit init fails with the no-device
#    message; DllCanUnloadNow follows the object's life; controlPanel starts the
#    settings program from the installation folder on the search path (the
#    32-bit driver through the launcher), whose no-device dialog mxwineprobe
#    finds by its title and closes.
#  - the virtual-unit build, registered with regsvr32 from a folder of its own
#    beside the installed driver, is listed under its own entry, loads from
#    that folder and streams through CoCreateInstance; unregistering it leaves
#    the driver's entries alone.
#  - 32: mxasio_driver_host (32-bit) loads the DLL by its exports, creates the
#    object through the class factory and registers through the exports.
#
# Usage: driver_check.sh 64|32 MINGW_X86_64_BUILD_DIR MINGW_I686_BUILD_DIR
# Exits 77 (skipped) when the cross-built programs, Wine (for 32: 32-bit Wine)
# or Xvfb are missing.
set -u

width=${1:?usage: driver_check.sh 64|32 MINGW_X86_64_BUILD_DIR MINGW_I686_BUILD_DIR}
build64=${2:?usage: driver_check.sh 64|32 MINGW_X86_64_BUILD_DIR MINGW_I686_BUILD_DIR}
build32=${3:?usage: driver_check.sh 64|32 MINGW_X86_64_BUILD_DIR MINGW_I686_BUILD_DIR}
. "$(dirname "$0")/wine_loaders.sh"
. "$(dirname "$0")/checks.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}

probe=$build64/tests/wine/mxwineprobe.exe
dll64=$build64/asio/Mxsb4410.dll
case $width in
  64)
    build=$build64 dll=$dll64 file=Mxsb4410.dll vu=Mxsb4410-vu.dll
    other_build=$build32 other_file=Mxsa4410.dll
    ;;
  32)
    build=$build32 dll=$build32/asio/Mxsa4410.dll file=Mxsa4410.dll vu=Mxsa4410-vu.dll
    other_build=$build64 other_file=Mxsb4410.dll
    ;;
  *) echo "usage: driver_check.sh 64|32 ..."; exit 2 ;;
esac
host=$build/asio/mxasio_com_host.exe
loader_host=$build/asio/mxasio_driver_host.exe
settings=$build/settings/Mxcp4410.exe
launcher=$build32/package/launcher/Mxlh4410.dat

if [ -z "${MX_WINE_CHECK_INNER:-}" ]; then
  for f in "$dll" "$build/asio/$vu" "$host" "$settings" "$probe" "$other_build/asio/$other_file"; do
    [ -f "$f" ] || skip "$f is not built (build the mingw-x86_64 and mingw-i686 presets first)"
  done
  [ "$width" = 64 ] || for f in "$launcher" "$loader_host"; do
    [ -f "$f" ] || skip "$f is not built (build the mingw-i686 preset first)"
  done
  [ -n "$WINE64" ] || skip "wine is not installed"
  command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is not installed (package xvfb)"
  # Both widths are registered side by side, so the 64-bit check needs 32-bit
  # Wine too where it can run; without it that part is left out.
  [ "$width" = 64 ] || mx_require_wine32 "the 32-bit driver check"
  MX_WINE_CHECK_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi

# --- inside the virtual X server ---

mx_fresh_prefix


# This width's loader and registry view, and the other width's.
if [ "$width" = 64 ]; then
  run=$WINE64 view=64 other_view=32 other_run=$WINE32
  regsvr32='C:\windows\system32\regsvr32.exe' other_regsvr32='C:\windows\syswow64\regsvr32.exe'
else
  run=$WINE32 view=32 other_view=64 other_run=$WINE64
  regsvr32='C:\windows\syswow64\regsvr32.exe' other_regsvr32='C:\windows\system32\regsvr32.exe'
fi

clsid='{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}'
class_key="HKCR\\CLSID\\$clsid"
server_key="$class_key\\InprocServer32"
asio_key='HKLM\SOFTWARE\ASIO'
entry_key="$asio_key\\Calvera"
vu_entry_key="$asio_key\\Calvera (virtual unit)"

# Registry reads go through the 64-bit reg, told which view to read.
# query VIEW KEY [reg options]
query() {
  v=$1
  shift
  "$WINE64" reg query "$@" "/reg:$v" 2>/dev/null
}
# A reg process that Wine fails to start on a loaded machine prints nothing and
# fails, so a read that finds nothing is taken again before it counts; a value
# or key that is really missing reads the same every time.
# The data of one value ("" for the default), or nothing when it is missing.
# value KEY NAME [VIEW]
value() {
  for _try in 1 2 3; do
    if [ -z "$2" ]; then
      out=$(query "${3:-$view}" "$1" /ve)
    else
      out=$(query "${3:-$view}" "$1" /v "$2")
    fi
    [ -n "$out" ] && break
    sleep 1
  done
  printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^ *[^ ].*  *REG_SZ  *//p' | head -n 1
}
key_read() { query "${2:-$view}" "$1" >/dev/null; }
key_exists() {
  for _try in 1 2 3; do
    key_read "$@" && return 0
    sleep 1
  done
  return 1
}
key_missing() { ! key_read "$@"; }
# Everything below a key, in a stable form, for "left exactly as it was".
dump() { query "$2" "$1" /s | tr -d '\r' | sed '/^$/d'; }
# Both entries of a view, as reg prints them.
entries() { dump "$class_key" "$1"; dump "$entry_key" "$1"; }
# The entries as they are now, read again while a read comes back empty.
snapshot() {
  for _try in 1 2 3; do
    out=$(entries "$1")
    [ -n "$out" ] && break
    sleep 1
  done
  printf '%s' "$out"
}
# Are the view's entries still $2? A differing read is taken again before it
# counts (see above); a real change reads the same every time. The last read is
# shown.
unchanged() {
  for _try in 1 2 3; do
    now=$(entries "$1")
    [ "$now" = "$2" ] && return 0
    sleep 1
  done
  printf '  expected:\n%s\n  read:\n%s\n' "$2" "$now"
  return 1
}
is() { [ "$1" = "$2" ]; }
is_nocase() { [ "$(printf '%s' "$1" | tr 'A-Z' 'a-z')" = "$(printf '%s' "$2" | tr 'A-Z' 'a-z')" ]; }
# regsvr32's exit code tells what failed (3: the export reported a failure,
# 4 and 5: the library or the export could not be loaded); shown on failure.
regsvr_with() {
  "$@" >/dev/null 2>&1
  rc=$?
  [ $rc -eq 0 ] || echo "  regsvr32 exit code $rc"
  return $rc
}
regsvr() { regsvr_with "$run" "$regsvr32" /s "$@"; }
other_regsvr() { regsvr_with "$other_run" "$other_regsvr32" /s "$@"; }

"$WINE64" wineboot -i >/dev/null 2>&1
windows=$WINEPREFIX/drive_c/windows
if [ "$width" = 64 ]; then
  cp "$dll" "$windows/system32/$file"
  [ -n "$WINE32" ] && cp "$other_build/asio/$other_file" "$windows/syswow64/$other_file"
else
  cp "$dll" "$windows/syswow64/$file"
  cp "$other_build/asio/$other_file" "$windows/system32/$other_file"
fi

# The system folder a program of either width sees is C:\windows\system32.
registered() {
  round=$1
  check "class description ($round)" is "$(value "$class_key" "")" "Calvera"
  check "class file in the system directory ($round)" \
    is_nocase "$(value "$server_key" "")" "C:\\windows\\system32\\$file"
  check "threading model ($round)" is "$(value "$server_key" ThreadingModel)" "Apartment"
  check "ASIO entry class id ($round)" is "$(value "$entry_key" CLSID)" "$clsid"
  check "ASIO entry description ($round)" is "$(value "$entry_key" Description)" "Calvera"
}

check "regsvr32 $file ($view-bit)" regsvr "$file"
registered first
check "no class in the $other_view-bit view" key_missing "$class_key" "$other_view"
check "no ASIO entry in the $other_view-bit view" key_missing "$entry_key" "$other_view"
"$WINE64" reg add "$entry_key" /v Extra /d stale /f "/reg:$view" >/dev/null 2>&1
check "a hand-written value is there" is "$(value "$entry_key" Extra)" "stale"
check "regsvr32 again" regsvr "$file"
registered again
check "the second registration rewrote the entry" is "$(value "$entry_key" Extra)" ""

check "regsvr32 /u" regsvr /u "$file"
check "the class is gone" key_missing "$class_key"
check "the ASIO entry is gone" key_missing "$entry_key"
check "SOFTWARE\\ASIO stays" key_exists "$asio_key"

# The class already belongs to another file: it keeps pointing there, and the
# ASIO entry is still written.
"$WINE64" reg add "$server_key" /ve /d 'C:\Other\Other.dll' /f "/reg:$view" >/dev/null 2>&1
regsvr "$file"
check "another file's class keeps its file" is "$(value "$server_key" "")" 'C:\Other\Other.dll'
check "the ASIO entry beside another file's class" is "$(value "$entry_key" CLSID)" "$clsid"
"$WINE64" reg delete "$class_key" /f "/reg:$view" >/dev/null 2>&1
regsvr /u "$file"

# Both widths side by side: each unregisters only its own view.
if [ -n "$other_run" ]; then
  check "regsvr32 $file" regsvr "$file"
  check "the other width's regsvr32 $other_file" other_regsvr "$other_file"
  check "the other width's class in its view" \
    is_nocase "$(value "$server_key" "" "$other_view")" "C:\\windows\\system32\\$other_file"
  registered "beside the other width"
  ours=$(snapshot "$view")
  theirs=$(snapshot "$other_view")
  check "the other width's regsvr32 /u" other_regsvr /u "$other_file"
  check "the other width's entries are gone" key_missing "$entry_key" "$other_view"
  check "ours are untouched by the other width's /u" unchanged "$view" "$ours"
  other_regsvr "$other_file"
  check "regsvr32 /u of ours" regsvr /u "$file"
  check "ours are gone" key_missing "$class_key"
  check "the other width's are untouched by our /u" unchanged "$other_view" "$theirs"
  other_regsvr /u "$other_file"
else
  echo "note: 32-bit Wine is missing: the two widths side by side are not checked"
fi

# The build with a 32-bit loader: exports, class factory and registration
# through the exports, in a 32-bit process.
if [ "$width" = 32 ]; then
  mkdir -p "$WINEPREFIX/drive_c/loader"
  cp "$loader_host" "$dll" "$WINEPREFIX/drive_c/loader/"
  check "a 32-bit host loads $file by its exports" \
    sh -c 'cd "$1" && timeout 60 "$2" mxasio_driver_host.exe "$3" >"$4" 2>&1' _ \
    "$WINEPREFIX/drive_c/loader" "$run" "$file" "$WINEPREFIX/loader.log"
  tr -d '\r' <"$WINEPREFIX/loader.log" | grep FAIL || true
fi

# A host of ours, through COM, with the driver registered and the settings
# program (and for 32, the launcher) in an installation folder on the search path.
check "regsvr32 for the host" regsvr "$file"
folder=$WINEPREFIX/drive_c/Calvera
mkdir -p "$folder"
cp "$settings" "$folder/Mxcp4410.exe"
cp "$host" "$folder/mxasio_com_host.exe"
[ "$width" = 64 ] || cp "$launcher" "$folder/Mxlh4410.dat"
export WINEPATH='C:\Calvera'
# The host's own lines only when something failed.
host_run() {
  timeout 120 "$run" 'C:\Calvera\mxasio_com_host.exe' "$@" >"$WINEPREFIX/host.log" 2>&1
  rc=$?
  [ $rc -eq 0 ] || tr -d '\r' <"$WINEPREFIX/host.log"
  return $rc
}
check "the host without a unit" host_run "$file"
check "the host's controlPanel" host_run "$file" panel
rect=$WINEPREFIX/nodevice.rect
check "the settings program shows the no-device dialog" timeout 60 "$WINE64" "$probe" nodevice en "$rect"
check "the dialog closes" timeout 60 "$WINE64" "$probe" close

# The virtual-unit build from a folder of its own, beside the installed driver.
tools=$WINEPREFIX/drive_c/Tools
mkdir -p "$tools"
cp "$build/asio/$vu" "$tools/$vu"
real=$(snapshot "$view")
check "regsvr32 C:\\Tools\\$vu" regsvr "C:\\Tools\\$vu"
vu_clsid=$(value "$vu_entry_key" CLSID)
check "its entry has a class id of its own" sh -c '[ -n "$1" ] && [ "$1" != "$2" ]' _ "$vu_clsid" "$clsid"
check "its class is the file it is" is_nocase "$(value "HKCR\\CLSID\\$vu_clsid\\InprocServer32" "")" "C:\\Tools\\$vu"
check "the driver's entries are untouched" unchanged "$view" "$real"
check "a host streams through the entry \"Calvera (virtual unit)\"" \
  host_run --entry 'Calvera (virtual unit)' "$vu" stream
check "the host still finds the driver under \"Calvera\"" host_run "$file"
check "regsvr32 /u of the virtual-unit build" regsvr /u "C:\\Tools\\$vu"
check "its entry is gone" key_missing "$vu_entry_key"
check "its class is gone" key_missing "HKCR\\CLSID\\$vu_clsid"
check "the driver's entries are still untouched" unchanged "$view" "$real"

mx_summary "driver wine check ($view-bit)"
