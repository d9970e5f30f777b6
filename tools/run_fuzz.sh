#!/usr/bin/env bash
# Builds every libFuzzer target with clang into build/fuzz (FUZZ_BUILD_DIR overrides) and runs
# each one for NORU_FUZZ_SECONDS (default 60) from its starting corpus in fuzz/corpus/<name>/.
# The targets are the ones listed by noru_add_fuzzer in <build>/fuzz/fuzzers.txt.
# Exits non-zero when a target crashes (its reproducer lands in <build>/fuzz/artifacts/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/locale.sh"
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${NORU_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORU_FUZZ=ON -DNORU_BENCH=OFF -DNORU_WERROR=ON >/dev/null
cmake --build "$build" --target noru_fuzzers -j"$(nproc)"

list=$build/fuzz/fuzzers.txt
if [ ! -s "$list" ]; then
    echo "run_fuzz: no fuzz targets listed in $list" >&2
    exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each target on a core of its own, at most NORU_FUZZ_JOBS (default: half the cores) at once:
# the time is per target, so running them side by side keeps the whole run short.
jobs=${NORU_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}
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
    echo "== $name (${seconds}s) $(grep -E '^stat::number_of_executed_units' "$build/fuzz/$name.log")"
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
