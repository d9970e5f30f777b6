#!/usr/bin/env bash
# Runs a Windows test program under Wine's X11 driver on an X server of its own, in a Wine
# prefix of its own: Wine's null driver has no screen to read, so screen capture needs this.
#   wine_x11_run.sh <wine loader> <program.exe> [args...]
set -u
wine=$1
shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-winex.XXXXXX")
xpid=""
cleanup() {
    WINEPREFIX=$tmp/prefix "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the fifo once it accepts connections.
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/displayfd" >/dev/null 2>&1 &
xpid=$!
read -r -t 20 num <"$tmp/displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$num
unset WAYLAND_DISPLAY

export WINEPREFIX=$tmp/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"}
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
"$wine" "$@" </dev/null
