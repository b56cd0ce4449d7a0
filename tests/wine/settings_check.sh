#!/bin/sh
# The dialog framework's Win32 backend in process (mxui_backend_check), then
# the settings program under Wine, in a virtual X server, in both widths: the
# no-device dialog and a second start (shipped program Mxcp4410.exe), the main
# dialog on virtual units (variant Mxcp4410-vu, the same program with a virtual
# unit behind the device port), driven and read back by the mxwineprobe of the
# same width. The shipped 32-bit program runs in all eight languages, the
# 64-bit build in English and Japanese; in every language each text must fit
# its control. The installation record is written in the 32-bit registry view,
# where the installer writes it and where both builds read it. Screenshots of
# the 32-bit program's dialogs go to OUT.
#
# Usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR
# Exits 77 (skipped) when the cross-built programs, Wine or Xvfb are missing,
# or 32-bit Wine while the 32-bit programs are built; with MX_REQUIRE_WINE32=1
# (set by the test command where the machine runs 32-bit code) a missing 32-bit
# Wine is a failure instead.
set -u

i686=${1:?usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR}
x86_64=${2:?usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR}
out=${3:?usage: settings_check.sh MINGW_I686_BUILD_DIR MINGW_X86_64_BUILD_DIR OUT_DIR}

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

# The loader of each width: with 32-bit Wine installed beside 64-bit Wine,
# plain "wine" is the 32-bit one, so 64-bit programs get the 64-bit loader.
wine64=$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
[ -x "$wine64" ] || wine64=$(command -v wine 2>/dev/null)
wine32=
if [ -x /usr/lib/wine/wine ]; then
  wine32=/usr/lib/wine/wine
elif command -v wine64 >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
  wine32=$(command -v wine)
fi

if [ -z "${MX_WINE_CHECK_INNER:-}" ]; then
  command -v wine >/dev/null 2>&1 || skip "wine is not installed"
  widths=
  if programs "$i686"; then
    if [ -n "$wine32" ]; then
      widths="$widths 32"
    elif [ "${MX_REQUIRE_WINE32:-0}" = 1 ]; then
      echo "FAIL: the shipped 32-bit settings program needs 32-bit Wine (wine32), which this machine should have"
      exit 1
    else
      skip "the shipped 32-bit settings program needs 32-bit Wine (wine32), which is missing"
    fi
  fi
  programs "$x86_64" && widths="$widths 64"
  [ -n "$widths" ] || skip "no cross-built settings program with its probe (build the mingw-i686 and mingw-x86_64 presets first)"
  command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is not installed (package xvfb)"
  mkdir -p "$out"
  # One virtual X server for the whole run, large enough for the Wine desktop.
  MX_WINE_CHECK_INNER=$widths exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$i686" "$x86_64" "$out"
fi

# --- inside the virtual X server ---

# A fresh prefix; no Mono or Gecko installation prompts; no Wine diagnostics.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/mxwine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

failures=0
passes=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
pass() {
  printf 'ok: %s\n' "$*"
  passes=$((passes + 1))
}

# Runs a program of the width being checked with the loader of that width.
run() {
  if [ "$width" = 64 ]; then "$wine64" "$@"; else "$wine32" "$@"; fi
}

# Runs the probe; its lines are the checks.
run_probe() {
  if run "$probe" "$@"; then pass "probe $width-bit $1 ${2:-}"; else fail "probe $width-bit $1 ${2:-}"; fi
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
cat >"$WINEPREFIX/desktop.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"
REG
wine regedit /S "$WINEPREFIX/desktop.reg" >/dev/null 2>&1
# LOGFONT of the caption font: bold, 12 pixels, IPAGothic (fonts-ipafont-gothic).
cat >"$WINEPREFIX/caption-ja.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Desktop\WindowMetrics]
"CaptionFont"=hex:f4,ff,ff,ff,00,00,00,00,00,00,00,00,00,00,00,00,bc,02,00,00,00,00,00,01,00,00,00,00,49,00,50,00,41,00,47,00,6f,00,74,00,68,00,69,00,63,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00
REG
# The desktop setting takes effect for the wineserver started next.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
wine explorer /desktop=Default,1024x768 >/dev/null 2>&1 &
sleep 1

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

# A Japanese system's caption font has Japanese letters; the prefix was made
# with Wine's default (Tahoma), which has none.
caption_font() {
  case $1 in
    ja) wine regedit /S "$WINEPREFIX/caption-ja.reg" >/dev/null 2>&1 ;;
  esac
}

units='1:rates=44100/48000/96000,rate=48000,bufpos=7,setresult=2;3:rates=44100/48000,rate=44100'

# check_width WIDTH BUILD_DIR LANGUAGES...
check_width() {
  width=$1 build=$2
  shift 2
  program=$build/settings/Mxcp4410.exe
  variant=$build/settings/Mxcp4410-vu.exe
  probe=$build/tests/wine/mxwineprobe.exe
  program_windows=$(winepath -w "$program" 2>/dev/null)
  # The framework on its Win32 backend, on its own test dialog.
  if run "$build/tests/wine/mxui_backend_check.exe"; then pass "$width-bit backend check"; else fail "$width-bit backend check"; fi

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
    echo "=== $width-bit, $lang ($locale) ==="
    caption_font $lang
    # Screenshots of the shipped width only.
    shot=
    [ "$width" = 32 ] && shot=1
    # The probe runs in the program's language: Wine picks the faces of the
    # dialog font by the locale of the process.
    export LANG=$locale LC_ALL=$locale

    # No unit: the shipped program shows the no-device dialog.
    run "$program" DrvConfig 0 >/dev/null 2>&1 &
    pid=$!
    readme=
    [ -n "$installed" ] && [ $lang = en ] && readme=readme
    run_probe nodevice $lang "$out/nodevice-$lang.rect" $readme
    [ -n "$shot" ] && screenshot nodevice-$lang
    if [ $lang = en ]; then
      run_probe second "$program_windows"
    fi
    run_probe close
    wait_end $pid "$width-bit no-device dialog ($lang)"

    # From here on the driver package is installed (README in English only).
    [ -z "$installed" ] && install_record

    # Units 1 and 3 on the virtual unit: the main dialog.
    MX_VIRTUAL_UNITS=$units run "$variant" >/dev/null 2>&1 &
    pid=$!
    run_probe main $lang "$out/main-$lang.rect" installed
    [ -n "$shot" ] && screenshot main-$lang
    if [ $lang = en ]; then run_probe interact; else run_probe close; fi
    wait_end $pid "$width-bit main dialog ($lang)"
    if [ $lang = en ]; then
      opened=$WINEPREFIX/drive_c/Calvera/opened.txt
      waited=0
      while [ ! -s "$opened" ] && [ $waited -lt 50 ]; do sleep 0.2; waited=$((waited + 1)); done
      if grep -qi 'C:\\Calvera\\Readme\\Readme_EN.htm' "$opened" 2>/dev/null; then
        pass "$width-bit README opened by the shell"
      else
        fail "$width-bit README not opened by the shell ($(cat "$opened" 2>/dev/null))"
      fi
      rm -f "$opened"
    fi
    unset LANG LC_ALL
  done
}

for width in $MX_WINE_CHECK_INNER; do
  case $width in
    32) check_width 32 "$i686" en de es fr it nl pt ja ;;
    64) check_width 64 "$x86_64" en ja ;;
  esac
done

echo "wine check: $passes passed, $failures failed"
[ $failures -eq 0 ]
