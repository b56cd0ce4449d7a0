#!/usr/bin/env bash
# Checks the release installer under Wine, in a fresh 64-bit prefix.
#
#   installer_wine_check.sh <package/windows/build-installer.sh arguments without --out> --work DIR
#
# Where this machine runs 32-bit code, the installer users get (a 32-bit
# program) runs under 32-bit Wine beside 64-bit Wine. Where it cannot, the
# same script built as a 64-bit program (build-installer.sh --width 64, the
# 64-bit driver and the 64-bit builds of the other programs) runs under 64-bit
# Wine instead; the shipped installer is still built and checked to be a
# 32-bit program.
#
# 1. Builds the installer(s).
# 2. The launcher: its exit status without a program and with a missing one.
# 3. Installs silently: exit status 0; the drivers in the system folder of
#    their width, registered there in that width's registry view; the settings
#    program, the launcher, the README documents and the uninstaller in the
#    installation folder; the installation record in the 32-bit registry view
#    only (both builds of the settings program read it there); the folder on the search path; the
#    settings program's start-menu entry; the test programs beside the settings
#    program (CalveraTest.exe on 64-bit Windows, CalveraTest32.exe from the
#    32-bit installer) with their start-menu entries, the 64-bit one finding
#    the installed driver through its ASIO entry and CoCreateInstance (no
#    unit: the driver's no-device message, exit status 2);
#    the entry in the list of installed programs with all its values.
# 4. The controlPanel command "Mxlh4410.dat Mxcp4410.exe DrvConfig 0",
#    started outside the installation folder, reaches the installed settings
#    program, which shows its no-device dialog with the README enabled.
# 5. Upgrades in German while a host has the 64-bit driver loaded and the
#    settings program is open: exit status 3010, the settings program ended,
#    the new driver in place and registered, the old one moved aside and
#    deleted at the next restart, the settings program's entry in German beside
#    the test programs' entries.
# 6. Runs the entry's quiet uninstall command while a host has the new driver
#    loaded and the settings program is open: exit status 3010 and, when the
#    command returns, everything gone but the loaded driver, which waits for
#    the restart under another name. A restart (wineboot) deletes it.
# 7. Upgrades while a program holds the driver open so that it cannot even be
#    moved: exit status 3010, the new driver put in place and registered at
#    the next restart (RunOnce), which a restart then does.
# 8. The quiet uninstall command with nothing in use: exit status 0, and when
#    it returns everything is gone, from both registry views (except
#    SOFTWARE\ASIO, which unregistering leaves), with nothing of the package
#    left for a restart.
# 9. A registration program that fails ends a silent installation with 2.
#
# Exit statuses of Windows programs are read through mxinstallcheck (Wine
# passes only their low byte on). Nothing is timed: a wait for a program to
# start ends when it has, or after minutes, when something is stuck.
#
# Exits 0 when every check passed, 1 when one failed, 77 (with the reason)
# when Wine, Xvfb, makensis or a cross-built file is missing, or 32-bit Wine
# where the machine runs 32-bit code; with MX_REQUIRE_WINE32=1 (set by the test
# command where the machine runs 32-bit code) that last is a failure.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
args=() work=
while (($#)); do
    case "$1" in
        --work) work=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
[[ -n $work ]] || { echo "installer_wine_check.sh: --work is required" >&2; exit 2; }

skip() { echo "SKIPPED: $*"; exit 77; }
for tool in wine wineboot wineserver winepath xvfb-run makensis; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages wine, wine64, wine32:i386, xvfb, xauth, nsis)"
done

# The loaders: with 32-bit Wine beside 64-bit Wine, plain "wine" is the 32-bit
# one, so 64-bit programs get the 64-bit loader by name.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
[[ -x $wine64 ]] || wine64=$(command -v wine)
wine32=
if [[ -x /usr/lib/wine/wine ]]; then
    wine32=/usr/lib/wine/wine
elif command -v wine64 >/dev/null && command -v wine >/dev/null; then
    wine32=$(command -v wine)
fi
if "$source_dir/scripts/runs-i386.sh"; then
    if [[ -z $wine32 ]]; then
        [[ ${MX_REQUIRE_WINE32:-0} == 1 ]] &&
            { echo "FAIL: the 32-bit installer needs 32-bit Wine (wine32), which this machine should have"; exit 1; }
        skip "the 32-bit installer needs 32-bit Wine (wine32), which is missing"
    fi
    width=32 wine_programs=$wine32
else
    # No 32-bit code runs here: the 64-bit build of the installer and its programs.
    width=64 wine_programs=$wine64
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
is_format() { x86_64-w64-mingw32-objdump -f "$1" 2>/dev/null | grep -q "file format $2\$"; }

# What the checks compare with, from the installer's own arguments.
i686_dir= x86_64_dir= version= version_text= copyright_text=
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --i686) i686_dir=${args[i + 1]} ;;
        --x86_64) x86_64_dir=${args[i + 1]} ;;
        --version) version=${args[i + 1]} ;;
        --version-text) version_text=${args[i + 1]} ;;
        --copyright) copyright_text=${args[i + 1]} ;;
    esac
done
if ((width == 32)); then
    programs_dir=$i686_dir program_format=pei-i386 program_files='C:\Program Files (x86)'
else
    programs_dir=$x86_64_dir program_format=pei-x86-64 program_files='C:\Program Files'
fi
launcher=$programs_dir/package/launcher/Mxlh4410.dat
probe=$programs_dir/tests/wine/mxwineprobe.exe
driver64=$x86_64_dir/asio/Mxsb4410.dll
# The checks' own helpers, 64-bit programs run by the 64-bit loader.
helper=$x86_64_dir/tests/package/mxinstallcheck.exe
running=$x86_64_dir/package/windows/running.exe
for file in "$helper" "$running"; do
    [[ -f $file ]] || skip "$file is not built (build the mingw-x86_64 preset)"
done

echo "== installer"
build() {  # build <width>: prints the installer's path
    "$source_dir/package/windows/build-installer.sh" "${args[@]}" --width "$1" --out "$work"
}
shipped=$(build 32)
status=$?
((status == 77)) && skip "${shipped#SKIPPED: }"
((status == 0)) || { echo "  FAIL  the installer does not build"; exit 1; }
check "the shipped installer is a 32-bit Windows program (runs on 32- and 64-bit Windows)" is_format "$shipped" pei-i386
installer=$shipped
if ((width == 64)); then
    echo "  note  this machine runs no 32-bit code: the installer's 64-bit build is checked"
    installer=$(build 64)
    status=$?
    ((status == 77)) && skip "${installer#SKIPPED: }"
    ((status == 0)) || { echo "  FAIL  the 64-bit installer does not build"; exit 1; }
    check "the 64-bit installer is a 64-bit Windows program" is_format "$installer" pei-x86-64
fi

export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "$work/prefix.XXXXXX")
cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine64" wineboot -i >/dev/null 2>&1
wineserver -w

# reg_value <key> <value name, "" for the default> <32|64>: the value's data
# in that registry view, or fails.
reg_value() {
    local key=$1 name=$2 view=$3
    local select=(/v "$name")
    [[ -z $name ]] && select=(/ve)
    "$wine64" reg query "$key" "${select[@]}" "/reg:$view" 2>/dev/null | tr -d '\r' |
        awk -v name="${name:-(Default)}" 'BEGIN { IGNORECASE = 1 }
            { line = $0; sub(/^ +/, "", line)
              if (index(tolower(line), tolower(name) "    ") == 1) {
                  sub(/^[^ ]+( [^ ]+)*    REG_[A-Z_]+    /, "", line); print line; found = 1 } }
            END { exit !found }'
}
reg_key() { "$wine64" reg query "$1" "/reg:$2" >/dev/null 2>&1; }
not() { ! "$@"; }
equals() { [[ $1 == "$2" ]]; }
iequals() { [[ ${1,,} == "${2,,}" ]]; }
contains() { grep -qiF -- "$2" <<<"$1"; }
within() { (($1 >= $2 && $1 <= $3)); }  # within <n> <low> <high>

record='HKCR\CLSID\{2D7F41A9-3C05-4E8B-B716-95E0A4C3F812}\MXID4410'
class='HKCR\CLSID\{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}'
asio='HKLM\SOFTWARE\ASIO'
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
session='HKLM\System\CurrentControlSet\Control\Session Manager'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Calvera'
runonce='HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce'
system32=$WINEPREFIX/drive_c/windows/system32
syswow64=$WINEPREFIX/drive_c/windows/syswow64
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Calvera
views=(64)
((width == 32)) && views=(64 32)
other_view=$((width == 32 ? 64 : 32))

helper_win=$(winepath -w "$helper") running_win=$(winepath -w "$running")
# status_of <command line>: the full exit status of a Windows command line
# (empty when it did not start).
status_of() { "$wine64" "$helper_win" run "$1" 2>/dev/null | tr -d '\r' | tail -n 1 | grep -x '[0-9]*'; }
install() {  # install [environment assignments...]: the exit status of a silent run
    env "$@" "$wine64" "$helper_win" run "\"$(winepath -w "$installer")\" /S" 2>/dev/null | tr -d '\r' | tail -n 1
}
# Up to five minutes for a condition that a started program brings about.
wait_for() {
    local i
    for ((i = 0; i < 1500; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
    return 1
}
settings_running() { "$wine64" "$running_win" check "$folder\\Mxcp4410.exe"; }
# hold <load|open> <Windows path> <name>: a program holding the file, in the
# background, until the prefix's processes are ended; waits until it holds it.
hold() {
    local ready="C:\\ready-$3"
    "$wine64" "$helper_win" "$1" "$2" "$ready" >/dev/null 2>&1 &
    wait_for test -e "$WINEPREFIX/drive_c/ready-$3" || fail "$2 is not held ($1)"
}
open_settings() {
    "$wine_programs" "$folder\\Mxcp4410.exe" >/dev/null 2>&1 &
    wait_for settings_running || fail "the settings program does not start"
}
pending() { reg_value "$session" PendingFileRenameOperations 64; }
# Makes the installed 64-bit driver tell from the new one: an older driver.
age_driver() { printf 'older' >>"$system32/Mxsb4410.dll"; cp "$system32/Mxsb4410.dll" "$work/older.dll"; }
same() { cmp -s "$1" "$2"; }
# waits_in_system32 <content>: a driver moved aside, a file in system32 with
# that content, named for deletion at the next restart.
waits_in_system32() {
    local file
    for file in "$system32"/*.tmp; do
        same "$file" "$1" && contains "$(pending)" "System32\\$(basename "$file")" && return 0
    done
    return 1
}
restart() {  # ends every program of the prefix and starts it again
    wineserver -k >/dev/null 2>&1
    wait 2>/dev/null
    "$wine64" wineboot -r >/dev/null 2>&1
    wineserver -w
}
shortcuts() { LC_ALL=C ls "$menu" 2>/dev/null | tr '\n' '|'; }
# The test programs the installer puts beside the settings program (the prefix
# is a 64-bit Windows), and their start-menu entries.
test_programs=(CalveraTest.exe:pei-x86-64) test_entries=("Calvera Test.lnk")
if ((width == 32)); then
    test_programs+=(CalveraTest32.exe:pei-i386) test_entries+=("Calvera Test (32-bit hosts).lnk")
fi
# expected_entries <settings program entry>: every start-menu entry, as shortcuts lists them.
expected_entries() { printf '%s\n' "$1.lnk" "${test_entries[@]}" | LC_ALL=C sort | tr '\n' '|'; }

echo "== launcher ($width-bit)"
"$wine_programs" "$launcher" nosuchprogram.exe DrvConfig 0 >/dev/null 2>&1
status=$?
check "a missing program ends the launcher with the system's error number (was $status)" test "$status" -eq 2
"$wine_programs" "$launcher" >/dev/null 2>&1
status=$?
check "no program named ends the launcher with status 160 (was $status)" test "$status" -eq 160

echo "== install"
status=$(install)
check "the installer ends with status 0 (was $status)" equals "$status" 0

folder=$(reg_value "$record" "" 32)
check "installation record: folder value ($folder)" test -n "$folder"
check "installation record: in $program_files" iequals "$folder" "$program_files\\Calvera"
unix_folder=$(winepath -u "$folder" 2>/dev/null)
check "installation record: version is $version_text" equals "$(reg_value "$record" version 32)" "$version_text"
check "installation record: copyright" equals "$(reg_value "$record" copyright 32)" "$copyright_text"
check "installation record: not in the 64-bit view" not reg_key "$record" 64

check "64-bit driver in system32" same "$system32/Mxsb4410.dll" "$driver64"
check "no 64-bit driver in syswow64" test ! -e "$syswow64/Mxsb4410.dll"
check "no 32-bit driver in system32" test ! -e "$system32/Mxsa4410.dll"
if ((width == 32)); then
    check "32-bit driver in syswow64" is_format "$syswow64/Mxsa4410.dll" pei-i386
else
    check "no 32-bit driver from the 64-bit build" test ! -e "$syswow64/Mxsa4410.dll"
fi
check "settings program ($program_format) in the installation folder" is_format "$unix_folder/Mxcp4410.exe" "$program_format"
check "launcher ($program_format) in the installation folder" is_format "$unix_folder/Mxlh4410.dat" "$program_format"
for lang in DE ES FR IT NL PT EN JP; do
    check "Readme\\Readme_$lang.htm in the installation folder" test -f "$unix_folder/Readme/Readme_$lang.htm"
done
check "uninstall command Uninstall.exe ($program_format) in the installation folder" is_format "$unix_folder/Uninstall.exe" "$program_format"
check "the uninstaller it runs, Uninstall.dat, beside it" test -f "$unix_folder/Uninstall.dat"
check "the start-menu entries, the settings program's in English ($(shortcuts))" \
    equals "$(shortcuts)" "$(expected_entries "Calvera Driver Settings")"
for program in "${test_programs[@]}"; do
    check "test program ${program%%:*} (${program#*:}) beside the settings program" \
        is_format "$unix_folder/${program%%:*}" "${program#*:}"
done
# The test program finds the installed driver as hosts do; without a unit the
# driver's init fails with its no-device message.
test_log=$work/test-program.log
"$wine64" "$folder\\CalveraTest.exe" --mode facts </dev/null >"$test_log" 2>&1
status=$?
check "the test program ends with status 2 without a unit (was $status)" equals "$status" 2
check "the test program found the driver through its ASIO entry" \
    grep -q 'driver: ASIO entry "Calvera" -> class {5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35} -> .*Mxsb4410.dll, created through CoCreateInstance (64-bit)' "$test_log"
check "the test program names the installed version" grep -qF "installed version $version_text" "$test_log"
check "the test program passes on the driver's no-device message" grep -q 'Can not found a device' "$test_log"

# The entry in the list of installed programs, in the installer's registry view.
entry() { reg_value "$uninstall_key" "$1" "$width"; }
installed=("$system32/Mxsb4410.dll" "$unix_folder"/*.* "$unix_folder"/Readme/*.htm)
((width == 32)) && installed+=("$syswow64/Mxsa4410.dll")
installed_kib=$((($(cat "${installed[@]}" | wc -c) + 1023) / 1024))
estimated=$(entry EstimatedSize)
while read -r name expected; do
    check "uninstall entry: $name is $expected ($(entry "$name"))" equals "$(entry "$name")" "$expected"
done <<EOT
DisplayName Calvera Driver
DisplayVersion $version
Publisher Calvera Audio
DisplayIcon $folder\\Mxcp4410.exe,0
InstallLocation $folder
UninstallString "$folder\\Uninstall.exe"
QuietUninstallString "$folder\\Uninstall.exe" /S
NoModify 0x1
NoRepair 0x1
EOT
check "uninstall entry: DisplayVersion is numeric" grep -qxE '[0-9]+(\.[0-9]+){1,3}' <<<"$(entry DisplayVersion)"
check "uninstall entry: EstimatedSize ($((estimated)) KiB) is what the installation takes ($installed_kib KiB), to a quarter" \
    within "$((estimated))" "$((installed_kib * 3 / 4))" "$((installed_kib * 5 / 4))"
check "uninstall entry: not in the $other_view-bit view" not reg_key "$uninstall_key" "$other_view"

path=$(reg_value "$environment" Path 64)
check "the installation folder is on the search path" contains "$path" ";$folder"

# Each width registered by its own regsvr32, in its own registry view, with the
# system folder as a program of that width names it.
registered() {  # registered <view> <dll>
    equals "$(reg_value "$asio\\Calvera" CLSID "$1")" "{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}" &&
        iequals "$(reg_value "$class\\InprocServer32" "" "$1")" "C:\\windows\\system32\\$2"
}
for view in "${views[@]}"; do
    if [[ $view == 64 ]]; then dll=Mxsb4410.dll; else dll=Mxsa4410.dll; fi
    check "$view-bit view: ASIO entry Description" equals "$(reg_value "$asio\\Calvera" Description "$view")" Calvera
    # A host lists the subkeys of SOFTWARE\ASIO and takes each one's CLSID.
    hosts_see=$("$wine64" reg query "$asio" "/reg:$view" 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\//p')
    check "$view-bit view: SOFTWARE\\ASIO lists Calvera ($hosts_see)" grep -qx Calvera <<<"$hosts_see"
    check "$view-bit view: ASIO entry and class entry name $dll in the system folder" registered "$view" "$dll"
    check "$view-bit view: apartment threading" equals "$(reg_value "$class\\InprocServer32" ThreadingModel "$view")" Apartment
    check "$view-bit view: class description" equals "$(reg_value "$class" "" "$view")" Calvera
done

echo "== controlPanel"
# A host's controlPanel runs "Mxlh4410.dat Mxcp4410.exe DrvConfig 0" by name; a
# copy of the launcher under another name, outside the installation folder,
# starts that command line as the driver does.
if [[ -f $probe ]]; then
    mkdir -p "$WINEPREFIX/drive_c/host"
    cp "$launcher" "$WINEPREFIX/drive_c/host/host.exe"
    (cd "$WINEPREFIX/drive_c/host" && "$wine_programs" 'C:\host\host.exe' Mxlh4410.dat Mxcp4410.exe DrvConfig 0 >/dev/null 2>&1)
    status=$?
    check "the command is started (was $status)" test "$status" -eq 0
    if LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 "$wine_programs" "$probe" nodevice en "$work/nodevice.rect" readme >"$work/probe.log"; then
        pass "the installed settings program shows its no-device dialog, README enabled from the installation record"
    else
        sed 's/^/        /' "$work/probe.log"
        fail "the installed settings program does not show its no-device dialog with the README"
    fi
    "$wine_programs" "$probe" close >/dev/null 2>&1 || fail "the settings program does not close"
    wineserver -w
else
    echo "  note  $probe is not built: the controlPanel command is not checked"
fi

echo "== upgrade in German while a host has the driver loaded and the settings program is open"
age_driver
hold load 'C:\windows\system32\Mxsb4410.dll' host1
open_settings
status=$(install LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
check "the installer ends with status 3010, restart needed (was $status)" equals "$status" 3010
check "the settings program was ended" not settings_running
check "the new 64-bit driver is in place" same "$system32/Mxsb4410.dll" "$driver64"
check "the loaded older driver waits under another name, deleted at the next restart" waits_in_system32 "$work/older.dll"
check "the new driver is registered" registered 64 Mxsb4410.dll
check "nothing waits for the restart to be registered" not reg_value "$runonce" Mxsb4410.dll 64
check "the start-menu entries, the settings program's in German ($(shortcuts))" \
    equals "$(shortcuts)" "$(expected_entries "Calvera Treibereinstellungen")"
check "the new settings program is in place" is_format "$unix_folder/Mxcp4410.exe" "$program_format"

echo "== quiet uninstall while a host has the driver loaded and the settings program is open"
hold load 'C:\windows\system32\Mxsb4410.dll' host2
open_settings
quiet=$(entry QuietUninstallString)
status=$(status_of "$quiet")
check "the quiet uninstall command ends with status 3010, restart needed (was $status)" equals "$status" 3010
# Checked as the command returns: it has waited for the removal.
check "the settings program was ended" not settings_running
check "installation folder removed" test ! -e "$unix_folder"
check "start-menu folder removed" test ! -e "$menu"
check "uninstall entry removed" not reg_key "$uninstall_key" "$width"
check "installation record removed" not reg_key "$record" 32
check "the loaded driver's name is free" test ! -e "$system32/Mxsb4410.dll"
check "the loaded driver waits under another name, deleted at the next restart" waits_in_system32 "$driver64"
check "64-bit view: class entry removed" not reg_key "$class" 64
restart
check "after the restart: no driver left in system32" not compgen -G "$system32/*.tmp"
check "after the restart: nothing waits for another restart" not pending
check "after the restart: no copy of the uninstaller left in the temporary folder" \
    not compgen -G "$WINEPREFIX/drive_c/users/*/Temp/CalveraUninstall-*"

echo "== upgrade while a program holds the driver open exclusively"
status=$(install)
check "a fresh installation ends with status 0 (was $status)" equals "$status" 0
age_driver
hold open 'C:\windows\system32\Mxsb4410.dll' holder
status=$(install)
check "the installer ends with status 3010, restart needed (was $status)" equals "$status" 3010
check "the new driver takes the driver's place at the next restart" \
    contains "$(pending)" '!\??\C:\windows\System32\Mxsb4410.dll'
check "RunOnce registers it then" iequals "$(reg_value "$runonce" Mxsb4410.dll 64)" \
    '"C:\windows\System32\regsvr32.exe" /s "C:\windows\System32\Mxsb4410.dll"'
# Unregistered now, so that only the restart can register it again.
"$wine64" reg delete "$class" /f /reg:64 >/dev/null 2>&1
"$wine64" reg delete "$asio\\Calvera" /f /reg:64 >/dev/null 2>&1
restart
check "after the restart: the new driver is in place" same "$system32/Mxsb4410.dll" "$driver64"
check "after the restart: it is registered" registered 64 Mxsb4410.dll
check "after the restart: RunOnce is done" not reg_value "$runonce" Mxsb4410.dll 64

echo "== quiet uninstall"
quiet=$(entry QuietUninstallString)
status=$(status_of "$quiet")
check "the quiet uninstall command ends with status 0 (was $status)" equals "$status" 0
# Checked as the command returns: it has waited for the removal.
check "installation record removed" not reg_key "$record" 32
check "installation record id removed" not reg_key 'HKCR\CLSID\{2D7F41A9-3C05-4E8B-B716-95E0A4C3F812}' 32
check "64-bit driver removed" test ! -e "$system32/Mxsb4410.dll"
check "32-bit driver removed" test ! -e "$syswow64/Mxsa4410.dll"
check "installation folder removed" test ! -e "$unix_folder"
check "start-menu folder removed" test ! -e "$menu"
check "uninstall entry removed" not reg_key "$uninstall_key" "$width"
check "nothing but the uninstall command's own copy waits for the restart ($(pending))" \
    not grep -qviF 'Temp\CalveraUninstall-' <<<"$(pending | sed 's/\\0/\n/g' | grep .)"
path=$(reg_value "$environment" Path 64)
check "the installation folder is off the search path" not contains "$path" "$folder"
check "the rest of the search path is kept" contains "$path" '%SystemRoot%\system32'
for view in "${views[@]}"; do
    check "$view-bit view: class entry removed" not reg_key "$class" "$view"
    check "$view-bit view: ASIO entry removed" not reg_key "$asio\\Calvera" "$view"
    check "$view-bit view: SOFTWARE\\ASIO itself stays" reg_key "$asio" "$view"
done

# The uninstall command without the uninstaller beside it (a damaged
# installation) fails instead of reporting a removal.
mkdir -p "$WINEPREFIX/drive_c/lone"
cp "$programs_dir/package/windows/Uninstall.exe" "$WINEPREFIX/drive_c/lone/"
status=$(status_of '"C:\lone\Uninstall.exe" /S')
check "Uninstall.exe without Uninstall.dat ends with status 2, failed (was $status)" equals "$status" 2

echo "== a registration that fails"
# A registration program that answers every call with status 2, used instead
# of Wine's own.
cp "$system32/regsvr32.exe" "$work/regsvr32.exe"
cp "$helper" "$system32/regsvr32.exe"
status=$(install WINEDLLOVERRIDES="$WINEDLLOVERRIDES;regsvr32.exe=n")
cp "$work/regsvr32.exe" "$system32/regsvr32.exe"
check "the silent installer ends with status 2, failed (was $status)" equals "$status" 2
check "the driver stays in place for a registration by hand" same "$system32/Mxsb4410.dll" "$driver64"

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
