# shellcheck shell=bash disable=SC2034,SC2154 # its variables are the sourcing test's too
# Sourced by the whole-program Windows tests: the check bookkeeping, namespaces, a scratch
# folder and its clean-up, an X server and a Wine prefix of the test's own, the Linux console
# simulator on loopback and the agent that connects to it. The test sets `test_name` before
# sourcing, and `wine` (the 64-bit loader) before opening the session.

# Screenshots go to $NORU_ARTIFACTS (default: the working folder).
artifacts=${NORU_ARTIFACTS:-$PWD}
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

# Runs the script again as the first process of network and PID namespaces of its own, with
# loopback up and multicast routed onto it: the test's traffic (the teacher's broadcasts too)
# stays there, a sweep by name finds only the test's processes, and whatever it started ends
# with it, also when the test is killed (the forked child is signalled when unshare dies).
# Without root, "required" skips the test (exit 77) and "optional" runs it where it is, on
# loopback only.
enter_own_namespaces() { # required | optional, the script's arguments...
    local need=$1
    shift
    if [ "${NORU_OWN_NS:-}" = "$test_name" ]; then
        say "in network and PID namespaces of its own (process $$)"
        return 0
    fi
    if [ "$(id -u)" != 0 ]; then
        if [ "$need" = optional ]; then
            say "not root: on the host's loopback, without namespaces of its own"
            return 0
        fi
        say "SKIP: needs root for its network and PID namespaces"
        exit 77
    fi
    # shellcheck disable=SC2016 # the inner shell expands them
    exec env NORU_OWN_NS="$test_name" unshare --net --pid --fork --kill-child=TERM --mount-proc \
        sh -c 'ip link set lo up && ip link set lo multicast on &&
               ip route add 224.0.0.0/4 dev lo && exec bash "$0" "$@"' "$0" "$@"
}

# The scratch folder $tmp (NAME.XXXXXX, where the prefix goes too) and the clean-up at every
# exit: the prefix's Wine processes, then the processes whose ids the named variables hold, in
# that order (the console and the X server last). A process is signalled only while it is a
# running child of this shell, so an id the system has since given out again is left alone.
# With NORU_ARTIFACTS set, the logs stay there as <test_name>-<log>. Sets wineserver.
open_wine_session() { # scratch folder's name, variables of the test's process ids...
    local v
    wineserver=$(dirname "$wine")/wineserver
    [ -x "$wineserver" ] || wineserver=$(command -v wineserver)
    if ! tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX"); then
        say "FAIL: no scratch folder"
        exit 1
    fi
    tmp=$(cd "$tmp" && pwd)
    shift
    session_pids=("$@" sim_pid xpid)
    for v in "${session_pids[@]}"; do printf -v "$v" '%s' ""; done
    trap close_wine_session EXIT
    trap 'exit 130' INT TERM
}
close_wine_session() {
    local v pid running f
    WINEPREFIX=$tmp/prefix "$wineserver" -k >/dev/null 2>&1 || true
    running=" $(jobs -rp | tr '\n' ' ') "
    for v in "${session_pids[@]}"; do
        pid=${!v:-}
        if [ -n "$pid" ] && [[ $running == *" $pid "* ]]; then kill "$pid" 2>/dev/null; fi
    done
    wait 2>/dev/null
    if [ -n "${NORU_ARTIFACTS:-}" ] && mkdir -p "$NORU_ARTIFACTS"; then
        for f in "$tmp"/*.log; do
            [ -f "$f" ] && cp "$f" "$NORU_ARTIFACTS/$test_name-${f##*/}"
        done
    fi
    rm -rf "$tmp"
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
    local num nolock=()
    if [ "${NORU_OWN_NS:-}" = "$test_name" ]; then
        # From a PID namespace of its own the server cannot see who holds a display's lock,
        # takes every lock for stale and would replace (and at its end remove) the socket of
        # an X server outside: the developer's desktop or another run's test display. Its
        # sockets go in a folder of the namespace's own, and it leaves the locks alone.
        [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
        if ! mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix; then
            say "FAIL: no private folder for the X server's sockets"
            exit 1
        fi
        nolock=(-nolock)
    fi
    mkfifo "$tmp/displayfd"
    Xvfb -displayfd 3 "${nolock[@]}" -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/displayfd" \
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
# The Windows path of an absolute Unix path, through the drive Z: that Wine maps to /.
# shellcheck disable=SC1003 # one backslash for each slash
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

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

# The profile the agent finds the console of start_console by, in the folder where Windows
# keeps it (%LOCALAPPDATA%\NORU), with a display name when one is given. Sets local_unix.
remember_console() { # [display name]
    : "${local_unix:=$(unix_path "$(winvar LOCALAPPDATA)")}"
    [ -d "$local_unix" ] || { say "FAIL: Wine has no LOCALAPPDATA folder ('$local_unix')"; exit 1; }
    mkdir -p "$local_unix/NORU"
    if [ $# -gt 0 ]; then
        printf '{"display_name": "%s", "preferred_server": {"ip": "127.0.0.1", "port": %s}}\n' \
            "$1" "$port" >"$local_unix/NORU/client_profile.json"
    else
        printf '{"preferred_server": {"ip": "127.0.0.1", "port": %s}}\n' "$port" \
            >"$local_unix/NORU/client_profile.json"
    fi
}
# The agent of FOLDER, unattended (no modal boxes), its output in $tmp/agent.log; the waits
# give up once it has gone. Sets agent_pid and watched_pid.
start_agent() { # folder of Norudesk.exe
    NORU_NO_MODAL_BOXES=1 "$wine" "$1/Norudesk.exe" >"$tmp/agent.log" 2>&1 </dev/null &
    agent_pid=$!
    watched_pid=$agent_pid
}

# The test run's PulseAudio server (tools/test_windows.sh starts one): Wine's sound driver
# plays through it, and the checks of what plays read its streams.
need_pulse() {
    pactl info >/dev/null 2>&1 && return 0
    say "FAIL: no PulseAudio server (XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-unset}; tools/test_windows.sh starts one)"
    exit 1
}
