#!/bin/sh
# Runs a test program on an X server of its own: the lock tests cover the whole screen and
# grab the keyboard and the pointer, which would disturb any other test sharing a display.
# Usage: private_xvfb.sh one|two program [args...]
#   one: a single 1920x1080 screen; two: two screens (800x600 and 640x480) under Xinerama.
set -u
layout=$1
shift
case "$layout" in
    one) set -- -screen 0 1920x1080x24 -- "$@" ;;
    two) set -- -screen 0 800x600x24 -screen 1 640x480x24 +xinerama -extension RANDR -- "$@" ;;
    *) echo "private_xvfb.sh: unknown layout $layout" >&2; exit 2 ;;
esac
xopts=""
while [ "$1" != "--" ]; do xopts="$xopts $1"; shift; done
shift

# Listing the tests needs no display (and the offscreen plugin's exit is not ours to check
# for leaks).
for a in "$@"; do
    if [ "$a" = "--gtest_list_tests" ]; then
        QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} exec "$@"
    fi
done

dir=$(mktemp -d) || exit 1
# -displayfd: the server takes a free display number and writes it once it accepts clients.
# shellcheck disable=SC2086
Xvfb -displayfd 3 $xopts -nolisten tcp -noreset -wr +extension XTEST \
    3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
i=0
while [ ! -s "$dir/display" ]; do
    if ! kill -0 "$xpid" 2>/dev/null || [ $i -gt 500 ]; then
        echo "private_xvfb.sh: Xvfb did not start" >&2
        cat "$dir/xvfb.log" >&2
        kill "$xpid" 2>/dev/null
        rm -rf "$dir"
        exit 1
    fi
    i=$((i + 1))
    sleep 0.02
done
DISPLAY=":$(head -n 1 "$dir/display")"
XDG_SESSION_TYPE=x11
QT_QPA_PLATFORM=xcb
export DISPLAY XDG_SESSION_TYPE QT_QPA_PLATFORM
unset WAYLAND_DISPLAY

"$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
rm -rf "$dir"
exit $rc
