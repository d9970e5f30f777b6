#!/bin/sh
# Runs a test program in a PID namespace of its own, with its own /proc: the agent's clean-up
# ends processes by name (every ffmpeg and ffplay, the mpv players it marks), and a test must
# reach only what it started itself, never another test's player or the user's own.
#   own_pids.sh program [args...]      (also as a test's CROSSCOMPILING_EMULATOR)
# The program runs as the child of a shell that is the namespace's first process, so it keeps
# the usual signal behaviour and what it leaves orphaned is reaped. Without root the namespace
# comes with a user namespace that keeps the caller's user id. NORU_OUTER_PID is an id the
# machine's own process table shows while the test runs (names made from the test's own id
# would be the same in every namespace).
set -u
for a in "$@"; do
    # Listing the tests runs none of them.
    [ "$a" = "--gtest_list_tests" ] && exec "$@"
done
as_user=""
[ "$(id -u)" = 0 ] || as_user="--user --map-current-user"
NORU_OUTER_PID=$$
export NORU_OUTER_PID
# shellcheck disable=SC2086
exec unshare $as_user --pid --fork --mount-proc --kill-child \
    sh -c '"$@"; exit $?' own_pids "$@"
