#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the project's own sources of a Linux build,
# in parallel, using the build's compile_commands.json. Generated files (moc) are skipped.
# BUILD_DIR names the build (default build/linux; configured and its moc step run if needed).
# NORU_TIDY_JOBS: parallel runs (default: every core).
# Extra arguments are regexes on file paths that narrow the run, e.g. tools/run_tidy.sh agent/core.
# Prints each finding once, a count per check, and exits 1 when there are findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
jobs=${NORU_TIDY_JOBS:-$(nproc)}  # a shared machine sets fewer

if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
# The sources include their moc output, so the moc steps must have run.
mapfile -t autogen < <(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*_autogen\): phony$/\1/p')
if [ ${#autogen[@]} -gt 0 ]; then
    ninja -C "$build" "${autogen[@]}" >/dev/null
fi

dirs='agent|platform|watchdog|installer|tools|tests|bench|fuzz'
files=("^$root/($dirs)/")
[ $# -gt 0 ] && files=("$@")

log=$build/clang-tidy.log
# GCC and clang disagree on some warnings; only the checks' findings count here.
run-clang-tidy -p "$build" -j "$jobs" -quiet \
    -header-filter="^$root/($dirs)/" \
    -extra-arg=-Wno-error -extra-arg=-Wno-unknown-warning-option \
    "${files[@]}" >"$log" 2>&1 || true

# A header's finding shows once per translation unit that includes it.
sed -i -r 's/\x1b\[[0-9;]*m//g' "$log"
findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\[[a-z0-9.,-]+\]$' "$log" | sort -u || true)
if [ -z "$findings" ]; then
    if grep -qE '^/.*: error: ' "$log"; then
        echo "run_tidy: clang-tidy could not compile some files; see $log" >&2
        grep -E '^/.*: error: ' "$log" | sort -u | head -n 20 >&2
        exit 2
    fi
    echo "run_tidy: no findings"
    exit 0
fi
echo "$findings" | sed "s|^$root/||"
echo
echo "run_tidy: findings per check:"
echo "$findings" | sed -E 's/.*\[([a-z0-9.,-]+)\]$/\1/' | sort | uniq -c | sort -rn
echo "run_tidy: full output with notes in $log"
exit 1
