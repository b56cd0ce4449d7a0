# Sourced by the Wine checks: which Wine loader starts which width.
#
# With 32-bit Wine installed beside 64-bit Wine (WoW64), plain "wine" is the
# 32-bit loader: programs it starts by name (regsvr32, reg) are the 32-bit ones
# from syswow64 and see the 32-bit registry view and system folder. So 64-bit
# programs are started with the 64-bit loader, explicitly.
#
#   WINE64  the loader of 64-bit programs (empty: Wine is missing)
#   WINE32  the loader of 32-bit programs (empty: 32-bit Wine is missing, or the
#           machine runs no 32-bit code)
#   mx_require_wine32 WHY   exits 77 (skipped) when WINE32 is empty, or fails
#           when MX_REQUIRE_WINE32=1 (the test command sets it where the
#           machine runs 32-bit code, so a missing 32-bit Wine is an error there)
WINE64=
WINE32=
if command -v wine64 >/dev/null 2>&1; then
  WINE64=$(command -v wine64)
elif [ -x /usr/lib/wine/wine64 ]; then
  WINE64=/usr/lib/wine/wine64
elif command -v wine >/dev/null 2>&1; then
  WINE64=$(command -v wine)
fi
_mx_here=$(cd "$(dirname "$0")" && pwd)
_mx_runs_i386() { sh "$_mx_here/../../scripts/runs-i386.sh"; }
if [ -x /usr/lib/wine/wine ] && _mx_runs_i386; then
  WINE32=/usr/lib/wine/wine
elif command -v wine64 >/dev/null 2>&1 && command -v wine >/dev/null 2>&1 && _mx_runs_i386; then
  WINE32=$(command -v wine)
fi

mx_require_wine32() {
  [ -n "$WINE32" ] && return 0
  if [ "${MX_REQUIRE_WINE32:-0}" = 1 ]; then
    echo "FAIL: $* needs 32-bit Wine, which this machine should run (scripts/install-deps.sh installs it)"
    exit 1
  fi
  echo "SKIPPED: $* needs 32-bit Wine (wine32), which is missing or cannot run here"
  exit 77
}
