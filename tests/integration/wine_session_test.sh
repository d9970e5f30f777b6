#!/usr/bin/env bash
# The Wine tests' shared session (wine_session.sh), with a stand-in wineserver instead of Wine:
#   - at its end, normal or by SIGTERM, the clean-up ends the prefix's Wine processes, ends the
#     test's children that still run, keeps the logs under NORU_ARTIFACTS with the test's name
#     and removes the scratch folder;
#   - it never signals a process that is not its child, though a variable holds its id (as
#     when an ended child's id has been given out again);
#   - as root, enter_own_namespaces runs the test again as the first process of its own PID
#     and network namespaces, loopback up with the multicast route; without root a test that
#     needs them is skipped (77) and one that can do without runs where it is.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/noru-session-driver.XXXXXX")
# Readable by the unprivileged user of the checks without root.
chmod 755 "$work"
stranger=""
# What a failed clean-up of the session under test left: its child and its folder.
leftovers() {
    local f tmp runner
    for f in "$work"/session.exit "$work"/session.term; do
        if [ ! -f "$f" ] || ! read -r tmp runner <"$f"; then continue; fi
        kill "$runner" 2>/dev/null
        rm -rf "$tmp"
    done
}
trap '[ -n "$stranger" ] && kill "$stranger" 2>/dev/null; leftovers; rm -rf "$work"' EXIT
# Its check bookkeeping serves this test too.
test_name=wine_session_test
source "$here/wine_session.sh"

# The stand-in: "wine" beside a wineserver that writes down how it was called.
mkdir -p "$work/wine" "$work/artifacts"
# shellcheck disable=SC2016 # the stand-in expands them
printf '#!/bin/sh\necho "$WINEPREFIX $*" >>"%s/wineserver.calls"\n' "$work" >"$work/wine/wineserver"
chmod +x "$work/wine/wineserver"
# A process of this driver's, not of the session's.
sleep 600 &
stranger=$!

# The session: a child that runs on, one that has ended, the stranger's id, a log; then it
# ends as told (exit, or waiting until SIGTERM comes).
cat >"$work/session.sh" <<'EOF'
test_name=session
source "$1/wine_session.sh"
wine=$2/wine/wine
open_wine_session noru-session-test runner ended other
sleep 600 &
runner=$!
sleep 0 &
ended=$!
wait "$ended"
other=$3
echo "log line" >"$tmp/first.log"
echo "$tmp $runner" >"$2/session.$4"
if [ "$4" = term ]; then wait "$runner"; fi
exit 0
EOF
ended_cleanly() { # how: exit | term
    local info tmp runner
    info=$work/session.$1
    read -r tmp runner <"$info" || return 1
    ! kill -0 "$runner" 2>/dev/null || { echo "its child $runner still runs"; return 1; }
    [ ! -e "$tmp" ] || { echo "$tmp is still there"; return 1; }
    grep -qxF "$tmp/prefix -k" "$work/wineserver.calls" 2>/dev/null || { echo "no wineserver -k for $tmp/prefix"; return 1; }
    grep -qx 'log line' "$work/artifacts/session-first.log" || { echo "no session-first.log kept"; return 1; }
    kill -0 "$stranger" 2>/dev/null || { echo "the stranger was signalled"; return 1; }
}
# (Its output goes to a file: a child left running must not hold this test's output open.)
NORU_ARTIFACTS=$work/artifacts bash "$work/session.sh" "$here" "$work" "$stranger" exit \
    >"$work/exit.out" 2>&1
check "at exit: the Wine processes, the running child, the folder end; the log and a stranger stay" \
    ended_cleanly exit

rm -f "$work/wineserver.calls" "$work/artifacts"/*
NORU_ARTIFACTS=$work/artifacts bash "$work/session.sh" "$here" "$work" "$stranger" term \
    >"$work/term.out" 2>&1 &
session=$!
for _ in $(seq 300); do [ -s "$work/session.term" ] && break; sleep 0.1; done
kill -TERM "$session"
wait "$session"
rc=$?
check "SIGTERM ends the session with 130 (got $rc)" test "$rc" = 130
check "after SIGTERM the same clean-up has run" ended_cleanly term

# The namespaces: where the test runs once it has asked for them.
cat >"$work/where.sh" <<'EOF'
test_name=where
source "$1/wine_session.sh"
enter_own_namespaces "$2" "$@"
echo "pid $$"
ip -o link show lo | grep -q 'UP' && echo "lo up"
ip route show 224.0.0.0/4 | grep -q 'dev lo' && echo "multicast on lo"
[ "$(ip -o link show | wc -l)" = 1 ] && echo "no other link"
EOF
if [ "$(id -u)" = 0 ]; then
    bash "$work/where.sh" "$here" required >"$work/where.out" 2>&1
    check "as root: pid 1 of its own namespaces, only lo, up, with the multicast route" \
        test "$(grep -v ': in network' "$work/where.out" | tr '\n' ' ')" = \
        "pid 1 lo up multicast on lo no other link "
    # The X server of a test in its own namespaces sees no lock's owner: without a socket
    # folder of its own it took display 0 and removed the socket of the server there at its
    # end (the developer's desktop, another run's test display). Shown in a /tmp and a network
    # of the check's own, where the server outside is the one on display 0.
    mkdir -p "$work/tmp"
    cat >"$work/tmp/xserver.sh" <<'EOF'
test_name=xserver
source "$1/wine_session.sh"
enter_own_namespaces required "$@"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-session-x.XXXXXX")
start_private_xvfb
timeout 20 xdpyinfo >/dev/null 2>&1 && echo "own server answers"
kill "$xpid"
wait "$xpid"
rm -rf "$tmp"
EOF
    cat >"$work/outside.sh" <<'EOF'
mount --bind "$2/tmp" /tmp && mkdir -m 1777 /tmp/.X11-unix || exit 1
x_state() { stat -c '%n %i' /tmp/.X11-unix/X* /tmp/.X*-lock 2>/dev/null | sort; }
Xvfb :0 -nolisten tcp >/dev/null 2>&1 &
x=$!
for _ in $(seq 200); do timeout 20 xdpyinfo -display :0 >/dev/null 2>&1 && break; sleep 0.1; done
before=$(x_state)
TMPDIR=/tmp bash /tmp/xserver.sh "$1"
[ "$(x_state)" = "$before" ] && echo "outside unchanged"
timeout 20 xdpyinfo -display :0 >/dev/null 2>&1 && echo "outside answers"
kill "$x"
wait "$x" 2>/dev/null
EOF
    unshare --mount --net bash "$work/outside.sh" "$here" "$work" >"$work/xserver.out" 2>&1
    check "in its namespaces, the test's X server starts and answers" \
        grep -q "own server answers" "$work/xserver.out"
    check "  and the X sockets and locks outside are as they were" \
        grep -q "outside unchanged" "$work/xserver.out"
    check "  and the server outside still answers" grep -q "outside answers" "$work/xserver.out"
    as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
else
    say "not root: the namespaces themselves not checked"
    as_nobody() { "$@"; }
fi
as_nobody bash "$work/where.sh" "$here" required >"$work/nobody.out" 2>&1
rc=$?
check "without root, a test that needs the namespaces is skipped (77, got $rc)" test "$rc" = 77
as_nobody bash "$work/where.sh" "$here" optional >"$work/nobody.out" 2>&1
check "without root, one that can do without runs where it is" \
    grep -q "^where: not root: on the host's loopback" "$work/nobody.out"
check "  and is not pid 1 there" test "$(sed -n 's/^pid //p' "$work/nobody.out")" != 1

finish_checks
