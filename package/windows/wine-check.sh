#!/usr/bin/env bash
# Checks the release installer under Wine: the 32-bit installer, as users get
# it, in a fresh 64-bit prefix (with 32-bit Wine beside 64-bit Wine).
#
#   wine-check.sh <build-installer.sh arguments without --out> --work DIR
#
# 1. Builds the installer and checks that it is a 32-bit Windows program.
# 2. The 32-bit launcher of the i686 build: its exit status without a program
#    and with a missing one.
# 3. Runs the installer silently: each driver in the system folder of its
#    width (system32 for 64-bit, syswow64 for 32-bit) and registered there by
#    the regsvr32 of that width, in that width's registry view; the settings
#    program, the launcher, the README documents and the uninstaller in the
#    installation folder; the installation record in the 32-bit registry view
#    only; the folder on the search path; start-menu and uninstall entries.
# 4. The 32-bit driver's controlPanel command, "Mxlh4410.dat Mxcp4410.exe
#    DrvConfig 0", started by a program outside the installation folder: the
#    installed launcher is found on the search path and starts the installed
#    settings program, which shows the no-device dialog with the README of the
#    installation (read back by the i686 mxwineprobe).
# 5. Runs the uninstaller: all of it is gone again from both registry views,
#    except SOFTWARE\ASIO, which unregistering leaves.
#
# Exits 0 when every check passed, 1 when one failed, 77 (with the reason)
# when Wine, 32-bit Wine, Xvfb, makensis or a cross-built file is missing; with
# MX_REQUIRE_WINE32=1 (set by the test command where the machine runs 32-bit
# code) a missing 32-bit Wine is a failure.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
args=() work=
while (($#)); do
    case "$1" in
        --work) work=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
[[ -n $work ]] || { echo "wine-check.sh: --work is required" >&2; exit 2; }

skip() { echo "SKIPPED: $*"; exit 77; }
for tool in wine wineboot wineserver winepath xvfb-run makensis; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages wine, wine64, wine32:i386, xvfb, xauth, nsis)"
done
# The installer, the launcher and the settings program are 32-bit programs.
if [[ ! -x /usr/lib/wine/wine ]] && ! { command -v wine64 >/dev/null && command -v wine >/dev/null; }; then
    if [[ ${MX_REQUIRE_WINE32:-0} == 1 ]]; then
        echo "FAIL: the 32-bit installer needs 32-bit Wine (wine32), which this machine should have"
        exit 1
    fi
    skip "the 32-bit installer needs 32-bit Wine (wine32), which is missing"
fi

# Windows need an X display; the whole check runs in one Xvfb session.
if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a "$0" "${args[@]}" --work "$work"
fi

mkdir -p "$work"
failures=0
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
check() {  # check <description> <command...>
    local what=$1; shift
    if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}

echo "== installer"
installer=$("$here/build-installer.sh" "${args[@]}" --out "$work")
status=$?
((status == 77)) && skip "${installer#SKIPPED: }"
((status == 0)) || { echo "  FAIL  the installer does not build"; exit 1; }
format=$(x86_64-w64-mingw32-objdump -f "$installer" 2>/dev/null | sed -n 's/.*file format //p')
check "it is a 32-bit Windows program (runs on 32- and 64-bit Windows): $format" test "$format" = pei-i386

# What the checks compare with, from the installer's own arguments.
i686_dir= version_text= copyright_text=
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --i686) i686_dir=${args[i + 1]} ;;
        --version-text) version_text=${args[i + 1]} ;;
        --copyright) copyright_text=${args[i + 1]} ;;
    esac
done
launcher=$i686_dir/package/launcher/Mxlh4410.dat
probe=$i686_dir/tests/wine/mxwineprobe.exe

export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "$work/prefix.XXXXXX")
cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

# reg_value <key> <value name, "" for the default> <32|64>: the value's data
# in that registry view, or fails.
reg_value() {
    local key=$1 name=$2 view=$3
    local select=(/v "$name")
    [[ -z $name ]] && select=(/ve)
    wine reg query "$key" "${select[@]}" "/reg:$view" 2>/dev/null | tr -d '\r' |
        awk -v name="${name:-(Default)}" 'BEGIN { IGNORECASE = 1 }
            { line = $0; sub(/^ +/, "", line)
              if (index(tolower(line), tolower(name) "    ") == 1) {
                  sub(/^[^ ]+( [^ ]+)*    REG_[A-Z_]+    /, "", line); print line; found = 1 } }
            END { exit !found }'
}
reg_key() { wine reg query "$1" "/reg:$2" >/dev/null 2>&1; }
not() { ! "$@"; }
equals() { [[ $1 == "$2" ]]; }
iequals() { [[ ${1,,} == "${2,,}" ]]; }
is_format() { x86_64-w64-mingw32-objdump -f "$1" 2>/dev/null | grep -q "file format $2"; }

record='HKCR\CLSID\{2D7F41A9-3C05-4E8B-B716-95E0A4C3F812}\MXID4410'
class='HKCR\CLSID\{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}'
asio='HKLM\SOFTWARE\ASIO'
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Calvera'
system32=$WINEPREFIX/drive_c/windows/system32
syswow64=$WINEPREFIX/drive_c/windows/syswow64
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Calvera

echo "== launcher (32-bit)"
wine "$launcher" nosuchprogram.exe DrvConfig 0 >/dev/null 2>&1
status=$?
check "a missing program ends the launcher with the system's error number (was $status)" test "$status" -eq 2
wine "$launcher" >/dev/null 2>&1
status=$?
check "no program named ends the launcher with status 160 (was $status)" test "$status" -eq 160

echo "== install"
wine "$installer" /S
status=$?
wineserver -w
check "the installer ends with status 0 (was $status)" test "$status" -eq 0

folder=$(reg_value "$record" "" 32)
check "installation record: folder value ($folder)" test -n "$folder"
check "installation record: in the 32-bit program files folder" grep -qi '^C:\\Program Files (x86)\\' <<<"$folder"
unix_folder=$(winepath -u "$folder" 2>/dev/null)
check "installation record: version is $version_text" equals "$(reg_value "$record" version 32)" "$version_text"
check "installation record: copyright" equals "$(reg_value "$record" copyright 32)" "$copyright_text"
check "installation record: not in the 64-bit view" not reg_key "$record" 64

check "64-bit driver in system32" is_format "$system32/Mxsb4410.dll" pei-x86-64
check "32-bit driver in syswow64" is_format "$syswow64/Mxsa4410.dll" pei-i386
check "no 32-bit driver in system32" test ! -e "$system32/Mxsa4410.dll"
check "no 64-bit driver in syswow64" test ! -e "$syswow64/Mxsb4410.dll"
check "32-bit settings program in the installation folder" is_format "$unix_folder/Mxcp4410.exe" pei-i386
check "32-bit launcher in the installation folder" is_format "$unix_folder/Mxlh4410.dat" pei-i386
for lang in DE ES FR IT NL PT EN JP; do
    check "Readme\\Readme_$lang.htm in the installation folder" test -f "$unix_folder/Readme/Readme_$lang.htm"
done
check "uninstaller in the installation folder" test -f "$unix_folder/Uninstall.exe"
check "start-menu entry for the settings program" test -f "$menu/Calvera Driver Settings.lnk"
check "entry in the list of installed programs (32-bit view)" reg_key "$uninstall_key" 32

path=$(reg_value "$environment" Path 64)
check "the installation folder is on the search path" grep -qiF ";$folder" <<<"$path"

# Each width registered by its own regsvr32, in its own registry view, with the
# system folder as a program of that width names it.
for view in 64 32; do
    if [[ $view == 64 ]]; then dll=Mxsb4410.dll; else dll=Mxsa4410.dll; fi
    check "$view-bit view: ASIO entry CLSID" equals "$(reg_value "$asio\\Calvera" CLSID $view)" "{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}"
    check "$view-bit view: ASIO entry Description" equals "$(reg_value "$asio\\Calvera" Description $view)" Calvera
    # A host lists the subkeys of SOFTWARE\ASIO and takes each one's CLSID.
    hosts_see=$(wine reg query "$asio" /reg:$view 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\//p')
    check "$view-bit view: SOFTWARE\\ASIO lists Calvera ($hosts_see)" grep -qx Calvera <<<"$hosts_see"
    server=$(reg_value "$class\\InprocServer32" "" $view)
    check "$view-bit view: class entry names $dll in the system folder ($server)" iequals "$server" "C:\\windows\\system32\\$dll"
    check "$view-bit view: apartment threading" equals "$(reg_value "$class\\InprocServer32" ThreadingModel $view)" Apartment
    check "$view-bit view: class description" equals "$(reg_value "$class" "" $view)" Calvera
done

echo "== controlPanel of the 32-bit driver"
# A 32-bit host's controlPanel runs "Mxlh4410.dat Mxcp4410.exe DrvConfig 0" by
# name; a copy of the launcher under another name, outside the installation
# folder, starts that command line as the driver does.
if [[ -f $probe ]]; then
    mkdir -p "$WINEPREFIX/drive_c/host"
    cp "$launcher" "$WINEPREFIX/drive_c/host/host.exe"
    (cd "$WINEPREFIX/drive_c/host" && wine 'C:\host\host.exe' Mxlh4410.dat Mxcp4410.exe DrvConfig 0 >/dev/null 2>&1)
    status=$?
    check "the command is started (was $status)" test "$status" -eq 0
    if LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 wine "$probe" nodevice en "$work/nodevice.rect" readme >"$work/probe.log"; then
        pass "the installed settings program shows its no-device dialog, README enabled from the installation record"
    else
        sed 's/^/        /' "$work/probe.log"
        fail "the installed settings program does not show its no-device dialog with the README"
    fi
    wine "$probe" close >/dev/null 2>&1 || fail "the settings program does not close"
    wineserver -w
else
    echo "  note  $probe is not built: the controlPanel command is not checked"
fi

echo "== uninstall"
wine "$folder\\Uninstall.exe" /S
status=$?
wineserver -w  # the uninstaller goes on from a copy of itself
check "the uninstaller ends with status 0 (was $status)" test "$status" -eq 0
check "installation record removed" not reg_key "$record" 32
check "installation record id removed" not reg_key 'HKCR\CLSID\{2D7F41A9-3C05-4E8B-B716-95E0A4C3F812}' 32
check "64-bit driver removed" test ! -e "$system32/Mxsb4410.dll"
check "32-bit driver removed" test ! -e "$syswow64/Mxsa4410.dll"
check "installation folder removed" test ! -e "$unix_folder"
check "start-menu folder removed" test ! -e "$menu"
check "entry in the list of installed programs removed" not reg_key "$uninstall_key" 32
path=$(reg_value "$environment" Path 64)
check "the installation folder is off the search path" not grep -qiF "$folder" <<<"$path"
check "the rest of the search path is kept" grep -qi '%SystemRoot%\\system32' <<<"$path"
for view in 64 32; do
    check "$view-bit view: class entry removed" not reg_key "$class" $view
    check "$view-bit view: ASIO entry removed" not reg_key "$asio\\Calvera" $view
    check "$view-bit view: SOFTWARE\\ASIO itself stays" reg_key "$asio" $view
done

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
