# shellcheck shell=bash
# Sourced by the whole-program Windows tests: the check bookkeeping, an X server and a Wine
# prefix of the test's own (in $tmp, which the test makes), and the Linux console simulator on
# loopback. The test sets `test_name` before sourcing, and `wine` (the 64-bit loader) before
# calling the Wine helpers.

failures=0
say() { echo "$test_name: $*"; }
check() { # description, then the command that decides
    local what=$1
    shift
    if "$@"; then say "ok: $what"; else
        say "FAIL: $what"
        failures=$((failures + 1))
    fi
}
# The end of a test: the named logs of $tmp when something failed, and the exit code.
finish_checks() { # log names shown on failure...
    local f
    if [ "$failures" -ne 0 ]; then
        for f in "$@"; do
            echo "---- $f"
            cat "$tmp/$f.log" 2>/dev/null
        done
        say "$failures check(s) failed"
        exit 1
    fi
    say "all checks passed"
    exit 0
}

# Waits until FILE has COUNT lines matching the extended regex, at most SECONDS; gives up
# early when a process named by `watched_pid` has ended.
wait_lines() { # file, regex, count, seconds
    local i
    for ((i = 0; i < $4 * 10; i++)); do
        [ "$(grep -cE "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
        if [ -n "${watched_pid:-}" ] && ! kill -0 "$watched_pid" 2>/dev/null; then return 1; fi
        sleep 0.1
    done
    return 1
}

# Xvfb picks a free display number and writes it to the fifo once it accepts connections.
# Sets DISPLAY and xpid.
start_private_xvfb() {
    local num
    mkfifo "$tmp/displayfd"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/displayfd" \
        >"$tmp/xvfb.log" 2>&1 &
    xpid=$!
    read -r -t 20 num <"$tmp/displayfd" || { say "FAIL: Xvfb did not start"; exit 1; }
    export DISPLAY=:$num
    unset WAYLAND_DISPLAY
}

# A fresh prefix in $tmp/prefix, under a UTF-8 locale (Wine maps non-ASCII file names only
# then), without Gecko, Mono, menu entries, a debugger or the host's browser.
init_wine_prefix() {
    local t0
    export WINEPREFIX=$tmp/prefix WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d;winebrowser.exe=d"}
    source "$(dirname "${BASH_SOURCE[0]}")/../../tools/locale.sh"
    t0=$(date +%s)
    timeout 120 "$wine" wineboot --init >"$tmp/wineboot.log" 2>&1 </dev/null ||
        { cat "$tmp/wineboot.log"; say "FAIL: wineboot"; exit 1; }
    say "wine prefix ready in $(($(date +%s) - t0)) s"
}

# A Windows environment variable as Wine's programs see it, and a Windows path's Unix one.
winvar() { "$wine" cmd /c echo "%$1%" 2>/dev/null </dev/null | tr -d '\r' | tail -n 1; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null </dev/null | tr -d '\r' | tail -n 1; }

# The first X window whose name matches the regex, waiting at most SECONDS.
wait_window() { # regex, seconds
    local i wid
    for ((i = 0; i < $2 * 10; i++)); do
        wid=$(xdotool search --name "$1" 2>/dev/null | head -n 1)
        if [ -n "$wid" ]; then
            echo "$wid"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The console: loopback, no discovery, its directives written to a fifo (fd 5) as the test
# goes, its lines in $tmp/console.log. Sets sim_pid and port.
start_console() { # console_sim
    mkfifo "$tmp/console.in"
    "$1" --bind 127.0.0.1 --control-port 0 --no-discovery <"$tmp/console.in" \
        >"$tmp/console.log" 2>&1 &
    sim_pid=$!
    exec 5>"$tmp/console.in"
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's/^LISTEN 127\.0\.0\.1 \([0-9]*\)$/\1/p' "$tmp/console.log")
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    cat "$tmp/console.log"
    say "FAIL: the console did not listen"
    exit 1
}
console() { printf '%s\n' "$@" >&5; }
