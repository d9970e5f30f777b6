#!/bin/sh
# Runs a test program in a PID namespace of its own, with its own /proc: the agent's clean-up
# ends processes by name (every ffmpeg and ffplay, the mpv players it marks), and a test must
# reach only what it started itself, never another test's player or the user's own.
#   own_pids.sh program [args...]      (also as a test's CROSSCOMPILING_EMULATOR)
# The program runs as the child of a shell that is the namespace's first process, so it keeps
# the usual signal behaviour and what it leaves orphaned is reaped. Without root the namespace
# comes with a user namespace that keeps the caller's user id. Process ids repeat in every
# namespace, so what is named after one must not meet another test's: the program gets a
# temporary folder of its own (TMPDIR, removed after it; the player's endpoint is named after
# the agent's id there), and NORU_OUTER_PID, an id the machine's own process table shows
# while the test runs.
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
exec unshare $as_user --pid --fork --mount-proc --kill-child sh -c '
    dir=$(mktemp -d "${TMPDIR:-/tmp}/noru-own-pids.XXXXXX") || exit 1
    TMPDIR=$dir "$@"
    rc=$?
    rm -rf "$dir"
    exit $rc' own_pids "$@"
