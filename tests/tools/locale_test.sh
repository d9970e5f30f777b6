#!/usr/bin/env bash
# The scripts of tools/ choose a UTF-8 locale themselves, whatever the caller's locale is.
# Usage: locale_test.sh SOURCE_DIR
set -uo pipefail
src=$1
fails=0
fail() {
    echo "FAIL: $*"
    fails=$((fails + 1))
}

# What a script sees after sourcing the snippet, from a caller with the given environment.
probe() {
    env "$@" bash -c 'source "$0/tools/locale.sh"; echo "$LANG|$LC_ALL|$(locale charmap)"' "$src"
}

utf8_charmap() { [ "${1##*|}" = UTF-8 ]; }

# Callers: none of the variables set, the C locale, a non-UTF-8 LC_ALL over a UTF-8 LANG.
for caller in "-u LANG -u LC_ALL -u LC_CTYPE" "LANG=C LC_ALL=C" "LANG=C.UTF-8 LC_ALL=POSIX"; do
    # shellcheck disable=SC2086
    got=$(probe $caller 2>&1) || fail "sourcing locale.sh failed for ($caller): $got"
    case "$got" in
        C.UTF-8\|C.UTF-8\|*) ;;
        *) fail "caller ($caller): LANG|LC_ALL|charmap is '$got', not C.UTF-8" ;;
    esac
    utf8_charmap "$got" || fail "caller ($caller): charmap of '$got' is not UTF-8"
done

# Sourcing it under "set -euo pipefail" (as the scripts do) neither stops nor fails the script.
got=$(env -u LANG -u LC_ALL bash -c 'set -euo pipefail; source "$0/tools/locale.sh"; echo "ok $LANG"' "$src" 2>&1)
[ "$got" = "ok C.UTF-8" ] || fail "under set -euo pipefail: '$got'"

# test_env.sh, sourced by hand before running ctest, brings the locale too.
got=$(env -u LANG -u LC_ALL bash -c 'source "$0/tools/test_env.sh"; echo "$LC_ALL"' "$src" 2>&1)
[ "$got" = C.UTF-8 ] || fail "test_env.sh: LC_ALL is '$got'"

# build.sh hands the locale to cmake (and so to the compilers and the tests it runs): a
# stand-in cmake records what it was given.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/cmake" <<'SH'
#!/bin/sh
echo "$LANG|$LC_ALL|$(locale charmap)" >>"$NORU_LOCALE_PROBE"
SH
chmod +x "$tmp/cmake"
env -u LANG -u LC_ALL -u LC_CTYPE PATH="$tmp:$PATH" NORU_LOCALE_PROBE="$tmp/seen" \
    BUILD_DIR="$tmp/build" bash "$src/tools/build.sh" >/dev/null 2>&1 || fail "build.sh with the stand-in cmake failed"
if [ ! -s "$tmp/seen" ]; then
    fail "build.sh did not run cmake"
else
    while IFS= read -r line; do
        [ "$line" = "C.UTF-8|C.UTF-8|UTF-8" ] || fail "build.sh gave cmake '$line'"
    done <"$tmp/seen"
fi

# Every command of the README sets it before doing anything else.
for script in run_tests.sh run_demo.sh test_windows.sh build.sh run_fuzz.sh; do
    first=$(grep -n -m1 -E '^(bash|cmake|ctest|source|[A-Za-z_]+=.*bash) ' "$src/tools/$script" | head -n 1)
    case "$first" in
        *locale.sh*) ;;
        *) fail "tools/$script: the first command is not 'source …/locale.sh' ($first)" ;;
    esac
done

if [ "$fails" -ne 0 ]; then
    echo "$fails check(s) failed"
    exit 1
fi
echo "all locale checks passed"
