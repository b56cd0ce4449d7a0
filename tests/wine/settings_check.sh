#!/bin/sh
# The dialog framework's Win32 backend in process (mxui_backend_check), then
# the settings program under Wine, in a virtual X server: the no-device dialog
# and a second start (shipped program Mxcp4410.exe), the main dialog on virtual
# units (variant Mxcp4410-vu, the same program with a virtual unit behind the
# device port), driven and read back by the mxwineprobe of the same width; the
# manifest as the system reads it (DPI-aware, supported Windows versions); the
# variant's message about an MX_VIRTUAL_UNITS that does not parse.
#
# The desktop runs at 96, 144 and 192 DPI in turn (100, 150 and 200 %). At each
# the full width runs both dialogs in all eight languages, and in every
# language each text must fit its control and each control its group box. The
# full width is the shipped 32-bit program where this machine runs 32-bit
# code; where it cannot, the 64-bit build of the same sources, which renders
# the same dialogs, stands in for it. Where both run, the 64-bit build also runs
# in English and Japanese at 96 DPI. The installation record is written in the
# 32-bit registry view, where the installer writes it and where both builds
# read it. Screenshots of the full width's dialogs go to OUT: every language at
# 96 DPI (main-LANG.png, nodevice-LANG.png), English and Japanese at 144 and
# 192 DPI (main-LANG-144dpi.png, ...).
#
# Usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR
# Exits 77 (skipped) when the cross-built programs, Wine or Xvfb are missing.
# With MX_REQUIRE_WINE32=1 (set by the test command where the machine runs
# 32-bit code) a missing 32-bit Wine fails the check when the 32-bit programs
# are built.
set -u

i686=${1:?usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR}
x86_64=${2:?usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR}
out=${3:?usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR}
. "$(dirname "$0")/wine_loaders.sh"
. "$(dirname "$0")/checks.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}

# The programs of one build tree, all present, or nothing.
programs() {
  dir=$1
  for file in settings/Mxcp4410.exe settings/Mxcp4410-vu.exe tests/wine/mxwineprobe.exe tests/wine/mxui_backend_check.exe; do
    [ -f "$dir/$file" ] || return 1
  done
}

# Wide enough for the main dialog at 192 DPI (about 700 x 1050 pixels).
screen=1600x1200

if [ -z "${MX_WINE_CHECK_INNER:-}" ]; then
  [ -n "$WINE64" ] || skip "wine is not installed"
  widths=
  if programs "$i686"; then
    if [ -n "$WINE32" ]; then
      widths=32
    elif [ "${MX_REQUIRE_WINE32:-0}" = 1 ]; then
      echo "FAIL: the shipped 32-bit settings program needs 32-bit Wine (wine32), which this machine should have"
      exit 1
    else
      echo "note: the 32-bit programs do not run here (no 32-bit Wine, or no 32-bit code at all);" \
        "the 64-bit build of the same sources takes their place"
    fi
  fi
  programs "$x86_64" && widths="$widths 64"
  [ -n "$widths" ] || skip "no cross-built settings program with its probe (build the mingw-x86_64 preset, and mingw-i686 where 32-bit code runs)"
  command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is not installed (package xvfb)"
  mkdir -p "$out"
  # One virtual X server for the whole run, large enough for the Wine desktop.
  MX_WINE_CHECK_INNER=$widths exec xvfb-run -a -s "-screen 0 ${screen}x24" sh "$0" "$i686" "$x86_64" "$out"
fi

# --- inside the virtual X server ---

mx_fresh_prefix

# Runs a program of the width being checked with the loader of that width.
run() {
  if [ "$width" = 64 ]; then "$WINE64" "$@"; else "$WINE32" "$@"; fi
}

# Runs the probe; its lines are the checks.
run_probe() {
  if run "$probe" "$@"; then pass "probe $width-bit $dpi dpi: $*"; else fail "probe $width-bit $dpi dpi: $*"; fi
}

# Waits up to 20 s for a started program to end.
wait_end() {
  pid=$1 what=$2 waited=0
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 100 ]; do
    sleep 0.2
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$what did not end"
    kill "$pid" 2>/dev/null
  else
    pass "$what ended"
  fi
}

# Crops the dialog (rectangle file written by the probe) out of the screen,
# once two grabs in a row agree (the last repaints are done).
screenshot() {
  name=$1
  command -v import >/dev/null 2>&1 || { echo "note: no screenshot $name (imagemagick is not installed)"; return; }
  [ -s "$out/$name.rect" ] || return
  read -r x y w h <"$out/$name.rect"
  tries=0
  rm -f "$out/$name.png"
  while [ $tries -lt 15 ]; do
    sleep 0.3
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$name.next.png" 2>/dev/null || break
    if [ -f "$out/$name.png" ] && cmp -s "$out/$name.png" "$out/$name.next.png"; then break; fi
    mv "$out/$name.next.png" "$out/$name.png"
    tries=$((tries + 1))
  done
  rm -f "$out/$name.next.png"
  [ -f "$out/$name.png" ] && echo "screenshot: $out/$name.png"
}

wineboot -i >/dev/null 2>&1
# All programs of the prefix share one Wine desktop window, which draws the
# dialogs' frames and title bars.
cat >"$WINEPREFIX/desktop.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"Default"="$screen"
REG
wine regedit /S "$WINEPREFIX/desktop.reg" >/dev/null 2>&1

# set_dpi DPI: the desktop's DPI, as the display settings store it (Wine reads
# LogPixels when a program starts), with the caption font of that DPI; the
# Wine desktop starts anew with them.
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine reg delete 'HKCU\Control Panel\Desktop\WindowMetrics' /v CaptionFont /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  wine explorer /desktop=Default,$screen >/dev/null 2>&1 &
  sleep 1
}

# A Japanese system's caption font has Japanese letters; the prefix was made
# with Wine's default (Tahoma), which has none. The LOGFONT of the caption
# font: bold, 12 pixels at 96 DPI, IPAGothic (fonts-ipafont-gothic).
caption_font() {
  case $1 in
    ja) height=$(printf '%02x' $((256 - 12 * dpi / 96))) ;;
    *) return ;;
  esac
  cat >"$WINEPREFIX/caption.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]
"CaptionFont"=hex:$height,ff,ff,ff,00,00,00,00,00,00,00,00,00,00,00,00,bc,02,00,00,00,00,00,01,00,00,00,00,49,00,50,00,41,00,47,00,6f,00,74,00,68,00,69,00,63,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00
REG
  wine regedit /S "$WINEPREFIX/caption.reg" >/dev/null 2>&1
}

# The installation record, as the installer writes it: HKCR\CLSID\... of the
# 32-bit registry view; an installation folder with the English README only;
# and an "open" handler for .htm documents (in both views: each width's shell
# reads its own) that notes what it was given.
install_record() {
  mkdir -p "$WINEPREFIX/drive_c/Calvera/Readme"
  echo "<html><body>README</body></html>" >"$WINEPREFIX/drive_c/Calvera/Readme/Readme_EN.htm"
  record='HKCR\CLSID\{2D7F41A9-3C05-4E8B-B716-95E0A4C3F812}\MXID4410'
  wine reg add "$record" /ve /d 'C:\Calvera' /f /reg:32 >/dev/null 2>&1
  wine reg add "$record" /v version /d Ver.1.0.0 /f /reg:32 >/dev/null 2>&1
  for view in 32 64; do
    wine reg add 'HKCR\.htm' /ve /d htmlfile /f /reg:$view >/dev/null 2>&1
    wine reg add 'HKCR\htmlfile\shell\open\command' /ve /d 'C:\windows\system32\cmd.exe /c echo %1>C:\Calvera\opened.txt' /f /reg:$view >/dev/null 2>&1
  done
  if wine reg query "$record" /v version /reg:64 >/dev/null 2>&1; then
    fail "the installation record is visible in the 64-bit view"
  fi
  installed=1
}
installed=

units='1:rates=44100/48000/96000,rate=48000,bufpos=7,setresult=2;3:rates=44100/48000,rate=44100'

# What holds for the programs of a width whatever the desktop's DPI: the
# framework's backend on its own test dialog, the manifest, and the variant's
# message about a value of MX_VIRTUAL_UNITS that does not parse.
check_programs() {
  if run "$build/tests/wine/mxui_backend_check.exe"; then pass "$width-bit backend check"; else fail "$width-bit backend check"; fi
  run_probe manifest "$(winepath -w "$program" 2>/dev/null)" "$(winepath -w "$variant" 2>/dev/null)"
  MX_VIRTUAL_UNITS='1:rate=48k;3' run "$variant" >/dev/null 2>&1 &
  pid=$!
  run_probe badunits '1:rate=48k;3' 'digit expected at character 10'
  wait_end $pid "$width-bit variant after its message"
}

# check_width WIDTH BUILD_DIR SHOTS LANGUAGES...: both dialogs of one width at
# the current DPI; SHOTS: the languages to take screenshots of.
check_width() {
  width=$1 build=$2 shots=$3
  shift 3
  program=$build/settings/Mxcp4410.exe
  variant=$build/settings/Mxcp4410-vu.exe
  probe=$build/tests/wine/mxwineprobe.exe
  program_windows=$(winepath -w "$program" 2>/dev/null)
  suffix=
  [ "$dpi" = 96 ] || suffix=-${dpi}dpi

  for lang in "$@"; do
    case $lang in
      de) locale=de_DE.UTF-8 ;;
      es) locale=es_ES.UTF-8 ;;
      fr) locale=fr_FR.UTF-8 ;;
      it) locale=it_IT.UTF-8 ;;
      nl) locale=nl_NL.UTF-8 ;;
      pt) locale=pt_BR.UTF-8 ;;
      ja) locale=ja_JP.UTF-8 ;;
      *) locale=en_US.UTF-8 ;;
    esac
    echo "=== $width-bit, $dpi dpi, $lang ($locale) ==="
    caption_font $lang
    shot=
    case " $shots " in *" $lang "*) shot=1 ;; esac
    # The probe runs in the program's language: Wine picks the faces of the
    # dialog font by the locale of the process.
    export LANG=$locale LC_ALL=$locale

    # No unit: the shipped program shows the no-device dialog.
    run "$program" DrvConfig 0 >/dev/null 2>&1 &
    pid=$!
    readme=
    [ -n "$installed" ] && [ $lang = en ] && readme=readme
    run_probe nodevice $lang "$out/nodevice-$lang$suffix.rect" $readme dpi=$dpi
    [ -n "$shot" ] && screenshot nodevice-$lang$suffix
    if [ $lang = en ] && [ "$dpi" = 96 ]; then
      run_probe second "$program_windows"
    fi
    run_probe close
    wait_end $pid "$width-bit no-device dialog ($lang, $dpi dpi)"

    # From here on the driver package is installed (README in English only).
    [ -z "$installed" ] && install_record

    # Units 1 and 3 on the virtual unit: the main dialog.
    MX_VIRTUAL_UNITS=$units run "$variant" >/dev/null 2>&1 &
    pid=$!
    run_probe main $lang "$out/main-$lang$suffix.rect" installed dpi=$dpi
    [ -n "$shot" ] && screenshot main-$lang$suffix
    if [ $lang = en ]; then run_probe interact; else run_probe close; fi
    wait_end $pid "$width-bit main dialog ($lang, $dpi dpi)"
    if [ $lang = en ]; then
      opened=$WINEPREFIX/drive_c/Calvera/opened.txt
      waited=0
      while [ ! -s "$opened" ] && [ $waited -lt 50 ]; do sleep 0.2; waited=$((waited + 1)); done
      if grep -qi 'C:\\Calvera\\Readme\\Readme_EN.htm' "$opened" 2>/dev/null; then
        pass "$width-bit README opened by the shell ($dpi dpi)"
      else
        fail "$width-bit README not opened by the shell at $dpi dpi ($(cat "$opened" 2>/dev/null))"
      fi
      rm -f "$opened"
    fi
    unset LANG LC_ALL
  done
}

# The full width: 32-bit where it runs, else the 64-bit build in its place.
full=64
case " $MX_WINE_CHECK_INNER " in *" 32 "*) full=32 ;; esac
all='en de es fr it nl pt ja'
for dpi in 96 144 192; do
  set_dpi $dpi
  for width in $MX_WINE_CHECK_INNER; do
    if [ "$width" = 32 ]; then build=$i686; else build=$x86_64; fi
    if [ "$dpi" = 96 ]; then
      program=$build/settings/Mxcp4410.exe variant=$build/settings/Mxcp4410-vu.exe probe=$build/tests/wine/mxwineprobe.exe
      check_programs
    fi
    if [ "$width" = "$full" ]; then
      if [ "$dpi" = 96 ]; then shots=$all; else shots='en ja'; fi
      check_width $width "$build" "$shots" $all
    elif [ "$dpi" = 96 ]; then
      check_width $width "$build" '' en ja
    fi
  done
done

mx_summary "wine check"
