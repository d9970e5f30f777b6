#!/usr/bin/env bash
# Builds every libFuzzer target with clang into build/fuzz (FUZZ_BUILD_DIR overrides) and runs
# each one for NORU_FUZZ_SECONDS (default 60) from its starting corpus in fuzz/corpus/<name>/.
# The targets are the ones listed by noru_add_fuzzer in <build>/fuzz/fuzzers.txt.
# Exits non-zero when a target crashes (its reproducer lands in <build>/fuzz/artifacts/).
# What a target finds stays in <build>/fuzz/corpus/<name>/ and the next run starts from it, so
# longer runs add up:
#   tools/run_fuzz.sh --minutes 10 [--jobs 4]    each target for ten minutes, four at a time
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/locale.sh"
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${NORU_FUZZ_SECONDS:-60}
jobs=${NORU_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes)
            [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "run_fuzz: --minutes needs a whole number" >&2; exit 2; }
            seconds=$(( $2 * 60 ))
            shift 2
            ;;
        --jobs)
            [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "run_fuzz: --jobs needs a whole number" >&2; exit 2; }
            jobs=$2
            shift 2
            ;;
        *)
            echo "usage: tools/run_fuzz.sh [--minutes N] [--jobs N]" >&2
            exit 2
            ;;
    esac
done

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORU_FUZZ=ON -DNORU_BENCH=OFF -DNORU_WERROR=ON >/dev/null
cmake --build "$build" --target noru_fuzzers -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

list=$build/fuzz/fuzzers.txt
if [ ! -s "$list" ]; then
    echo "run_fuzz: no fuzz targets listed in $list" >&2
    exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each target on a core of its own, at most NORU_FUZZ_JOBS or --jobs (default: half the cores)
# at once: the time is per target, so running them side by side keeps the whole run short.
run_one() {
    local name=$1 bin seeds work artifacts
    bin=$build/bin/$name
    seeds=$root/fuzz/corpus/$name
    work=$build/fuzz/corpus/$name
    artifacts=$build/fuzz/artifacts
    mkdir -p "$work" "$artifacts"
    [ -d "$seeds" ] || seeds=$work
    # New inputs go to the work corpus; the committed seeds are only read.
    if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$work" "$seeds" >"$build/fuzz/$name.log" 2>&1; then
        {
            echo "run_fuzz: $name failed; see $build/fuzz/$name.log and $artifacts/"
            tail -n 40 "$build/fuzz/$name.log"
        } >&2
        return 1
    fi
    # The last status line holds the coverage reached (cov: edges, ft: features, corp: inputs).
    echo "== $name (${seconds}s) $(grep -E '^stat::number_of_executed_units' "$build/fuzz/$name.log")" \
        "$(grep -E '^#[0-9]+' "$build/fuzz/$name.log" | tail -n 1 | grep -o -E 'cov: [0-9]+ ft: [0-9]+ corp: [0-9/]+[a-zA-Z]*')"
}
status=0
running=0
while IFS= read -r name; do
    [ -n "$name" ] || continue
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    run_one "$name" &
    running=$((running + 1))
done <"$list"
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
