#!/usr/bin/env bash
# Builds the Windows installer with makensis from the two cross builds.
#
#   build-installer.sh --i686 DIR --x86_64 DIR --readme DIR --version X.Y.Z
#                      --version-text TEXT --copyright TEXT --out DIR
#                      [--width 32|64]
#
# The installer (Calvera-Driver-<version>-Setup.exe) is a 32-bit program that
# installs both drivers on 64-bit Windows and the 32-bit one on 32-bit
# Windows. The 32-bit build supplies the 32-bit driver, the settings program
# Mxcp4410.exe (a 32-bit program), the launcher, the uninstall command
# Uninstall.exe and the installer's helpers;
# the 64-bit build the 64-bit driver. Each build supplies its session tool as
# the test program of its width (CalveraTest32.exe, CalveraTest.exe).
#
# --width 64 builds the same script as a 64-bit program from the 64-bit build
# alone (Calvera-Driver-<version>-Setup-64.exe): the 64-bit driver, and the
# settings program, launcher and helpers of the 64-bit build, without the
# 32-bit driver. It is not shipped: it lets the installer be checked on
# machines that cannot run 32-bit code.
#
# Prints the installer's path. Exits with 77 and says why when a piece is
# missing (a cross build not done yet, or makensis not installed).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
i686= x86_64= readme= version= version_text= copyright= out= width=32
while (($#)); do
    case "$1" in
        --i686) i686=$2; shift 2 ;;
        --x86_64) x86_64=$2; shift 2 ;;
        --readme) readme=$2; shift 2 ;;
        --version) version=$2; shift 2 ;;
        --version-text) version_text=$2; shift 2 ;;
        --copyright) copyright=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --width) width=$2; shift 2 ;;
        *) echo "build-installer.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
for required in i686 x86_64 readme version version_text copyright out; do
    if [[ -z ${!required} ]]; then echo "build-installer.sh: --${required/_/-} is required" >&2; exit 2; fi
done

skip() { echo "SKIPPED: $*"; exit 77; }
# makensis reads file names relative to the script's folder.
absolute() { [[ $1 = /* ]] && echo "$1" || echo "$PWD/$1"; }
i686=$(absolute "$i686") x86_64=$(absolute "$x86_64") readme=$(absolute "$readme") out=$(absolute "$out")
command -v makensis >/dev/null || skip "makensis is not installed (Debian package nsis)"

case $width in
    32) programs=$i686 target=x86-unicode driver32=$i686/asio/Mxsa4410.dll test32=$i686/tools/session/mxsession.exe suffix= ;;
    64) programs=$x86_64 target=amd64-unicode driver32= test32= suffix=-64 ;;
    *) echo "build-installer.sh: --width is 32 or 64" >&2; exit 2 ;;
esac
driver64=$x86_64/asio/Mxsb4410.dll
# The test program is the session tool of each width, shipped under its own name.
test64=$x86_64/tools/session/mxsession.exe
settings=$programs/settings/Mxcp4410.exe
launcher=$programs/package/launcher/Mxlh4410.dat
searchpath=$programs/package/windows/searchpath.exe
running=$programs/package/windows/running.exe
uninstall_front=$programs/package/windows/Uninstall.exe
installer=$out/Calvera-Driver-$version-Setup$suffix.exe

missing=()
for file in "$driver64" ${driver32:+"$driver32"} "$test64" ${test32:+"$test32"} "$settings" "$launcher" "$searchpath" "$running" "$uninstall_front"; do
    [[ -f $file ]] || missing+=("$file")
done
for lang in DE ES FR IT NL PT EN JP; do
    [[ -f $readme/Readme_$lang.htm ]] || missing+=("$readme/Readme_$lang.htm")
done
if ((${#missing[@]})); then
    skip "the installer needs files the cross builds have not made yet: ${missing[*]}"
fi

# What the installation takes on disk, for the list of installed programs.
size_bytes=$(cat "$driver64" ${driver32:+"$driver32"} "$test64" ${test32:+"$test32"} "$settings" "$launcher" "$uninstall_front" "$readme"/Readme_*.htm | wc -c)

defines=(
    "-DMX_VERSION=$version.0"
    "-DMX_DISPLAY_VERSION=$version"
    "-DMX_SIZE_KB=$(((size_bytes + 1023) / 1024))"
    "-DMX_ICON=$here/../../settings/resources/Mxcp4410.ico"
    "-DMX_VERSION_TEXT=$version_text"
    "-DMX_COPYRIGHT=$copyright"
    "-DMX_DRIVER64=$driver64"
    "-DMX_LAUNCHER=$launcher"
    "-DMX_SEARCHPATH=$searchpath"
    "-DMX_RUNNING=$running"
    "-DMX_UNINSTALL_FRONT=$uninstall_front"
    "-DMX_SETTINGS=$settings"
    "-DMX_README_DIR=$readme"
    "-DMX_OUTFILE=$installer"
    "-DMX_TARGET=$target"
)
defines+=("-DMX_TEST64=$test64")
[[ -n $driver32 ]] && defines+=("-DMX_DRIVER32=$driver32")
[[ -n $test32 ]] && defines+=("-DMX_TEST32=$test32")

mkdir -p "$out"
makensis -V2 -INPUTCHARSET UTF8 "${defines[@]}" "$here/installer.nsi" >&2
echo "$installer"
