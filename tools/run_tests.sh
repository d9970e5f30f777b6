#!/usr/bin/env bash
# Installs what is missing, builds everything (Linux with ASan/UBSan and fatal warnings, the
# Windows parts with mingw-w64), starts what the tests need (Xvfb, a PulseAudio null sink) and
# runs every test with CTest: the Linux tests (ASan/UBSan with leak checks, then the tests
# without windows under ThreadSanitizer), the Windows tests under Wine, the fuzzers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/locale.sh
# A full disk fails tests in ways that look like their own faults (a profile that cannot be
# written, a helper that cannot be copied): say so first.
free_gb=$(df -Pk "$root" 2>/dev/null | awk 'NR == 2 { print int($4 / 1048576) }' || true)
echo "run_tests: ${free_gb:-?} GB free where the trees are built (a full run needs about 15)"
if [ -n "$free_gb" ] && [ "$free_gb" -lt 15 ]; then
    echo "run_tests: WARNING: little disk space left; failures below may come from it"
fi
bash tools/setup.sh

# The output of every failed test of a CTest tree, again at the end of the log: a CI report
# that keeps only the log's tail still shows why.
failed_trees=()
print_failures() {
    local dir=$1 name
    local list=$dir/Testing/Temporary/LastTestsFailed.log log=$dir/Testing/Temporary/LastTest.log
    [ -s "$list" ] && [ -f "$log" ] || return 0
    echo "== failed in $dir"
    while IFS=: read -r _ name; do
        echo "---- $name (its last 40 lines)"
        awk -v want="$name" '
            $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); on = ($0 == want); next }
            on && /^<end of output>$/ { on = 0 }
            on' "$log" | tail -n 40
    done <"$list"
}

# The whole tree keeps the style of .clang-format.
status=0
bash tools/check_format.sh || status=1

export NORU_ARTIFACTS=${NORU_ARTIFACTS:-$root/build/artifacts}
mkdir -p "$NORU_ARTIFACTS"

jobs=$(nproc)
BUILD_DIR=$root/build/linux BUILD_TYPE=Debug bash tools/build.sh -DNORU_WERROR=ON -DNORU_SANITIZE=ON

# A private X server for the widget, lock and capture tests (never the user's display).
source tools/test_env.sh
start_test_services

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# Leaks are reported, except the third-party ones listed (each with its reason) in lsan.supp.
# use_tls=0: GCC 12's LeakSanitizer crashes ("Tracer caught signal 11") walking the dynamic TLS
# of libraries loaded at run time (Qt's plugins) on this glibc; the agent keeps nothing of its
# own in thread-local storage, so no pointer of ours is missed.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tools/lsan.supp:print_suppressions=0:use_tls=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/linux --output-on-failure -j"$jobs" --timeout 600 ||
    { status=1; failed_trees+=(build/linux); }
# clang-tidy (.clang-tidy's checks) over the whole tree, on the Linux build's compile commands:
# kept at zero findings (clang-tidy comes with tools/packages.txt).
NORU_TIDY_JOBS=$jobs bash tools/run_tidy.sh || status=1

# The Debian package: a Release tree of its own, lintian, and an install into a fresh Debian
# root with two desktop sessions (root and Debian's mirror; about a minute and a half once
# its caches are warm, a few minutes more the first time).
if [ "$(id -u)" = 0 ]; then
    NORU_TEST_DISPLAY=$DISPLAY bash tests/package/package_test.sh "$root" "$root/build/package" ||
        status=1
else
    echo "The package test did not run: it needs root (debootstrap, chroot, mounts)."
fi

# ThreadSanitizer on the tests without windows or sound: Debian's Qt and PulseAudio are not
# built with it, so TSan cannot see their own locking and would report only their internals. The signal
# test is left to the ASan run: TSan holds an asynchronous signal back until the thread it
# lands on makes an intercepted call, which a child blocked in read() may never do.
BUILD_DIR=$root/build/tsan BUILD_TYPE=RelWithDebInfo bash tools/build.sh -DNORU_WERROR=ON \
    -DNORU_TSAN=ON -DNORU_BENCH=OFF
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs" --timeout 600 -LE 'gui|wine|netns|audio' \
    -E '^LinuxSignals\.' ||
    { status=1; failed_trees+=(build/tsan); }
# The widget tests whose features start threads of their own (the bus with the command
# workers, the exam submission), with Qt's own hand-overs suppressed: tools/tsan_qt.supp says
# which and why.
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$root/tools/tsan_qt.supp" \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs" --timeout 600 \
    -R '^(BusTest|ExamSubmitOffTheGuiThread)\.' ||
    { status=1; failed_trees+=(build/tsan); }
# The voice paths' threads (talk, listen, group voice and their stops) on the test run's
# PulseAudio server, with what the uninstrumented PulseAudio library calls suppressed:
# tools/tsan_audio.supp says why.
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$root/tools/tsan_audio.supp" \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs" --timeout 600 \
    -R '^(Audio|SoundLibraries)\.' ||
    { status=1; failed_trees+=(build/tsan); }

if [ -f tools/test_windows.sh ]; then
    # Through a pipe: Wine's programs write to a standard output that is a plain file from its
    # start, over what the earlier steps wrote there (a CI log would lose them).
    bash tools/test_windows.sh 2>&1 | cat || { status=1; failed_trees+=(build/mingw); }
fi
if [ -f tools/run_fuzz.sh ]; then
    bash tools/run_fuzz.sh || status=1
fi
stop_test_services
for tree in "${failed_trees[@]}"; do print_failures "$tree"; done
echo "run_tests: $(df -Pk "$root" 2>/dev/null | awk 'NR == 2 { print int($4 / 1048576) }' || true) GB free at the end (${free_gb:-?} at the start)"
exit $status
