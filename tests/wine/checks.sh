# Sourced by the Wine checks: one fresh prefix per run, and the "ok:" and
# "FAIL:" lines every check prints, counted for the summary line.
#
#   mx_fresh_prefix       WINEPREFIX becomes a new, empty prefix (no Mono or
#                         Gecko prompts, no Wine diagnostics); it and its
#                         wineserver go when the script exits
#   check WHAT COMMAND..  runs COMMAND: "ok: WHAT" when it succeeds, else
#                         "FAIL: WHAT"
#   pass WHAT, fail WHAT  the same for a result found another way
#   mx_summary NAME       "NAME: N passed, M failed"; its status is whether
#                         none failed (the script's last command)
passes=0
failures=0

pass() {
  printf 'ok: %s\n' "$*"
  passes=$((passes + 1))
}

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

check() {
  what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

mx_summary() {
  echo "$1: $passes passed, $failures failed"
  [ $failures -eq 0 ]
}

_mx_remove_prefix() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
}

mx_fresh_prefix() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/mxwine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap _mx_remove_prefix EXIT
}
