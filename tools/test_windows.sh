#!/usr/bin/env bash
# Builds the Windows parts with mingw-w64 into build/mingw and runs their tests under Wine,
# in a fresh Wine prefix of their own. Extra arguments go to ctest (e.g. -R platform).
# BUILD_DIR overrides the build folder; JOBS the number of tests run at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/locale.sh
build=${BUILD_DIR:-build/mingw}

# The 64-bit loader itself: the "wine" wrapper would look for a 32-bit Wine first.
wine_loader=""
for cand in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$cand" ] && [ -x "$cand" ]; then wine_loader=$cand; break; fi
done
if [ -z "$wine_loader" ]; then
    echo "test_windows: no Wine found (tools/setup.sh installs wine and wine64)" >&2
    exit 1
fi
wineserver_bin=$(dirname "$wine_loader")/wineserver
[ -x "$wineserver_bin" ] || wineserver_bin=$(command -v wineserver || true)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORU_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DNORU_WINE="$wine_loader" >/dev/null
cmake --build "$build" -j"$(nproc)"

# A prefix of our own for every run: no state from earlier runs, and none left behind.
# Wine refuses a prefix that is not owned by the user running it; mktemp makes it ours.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-wine.XXXXXX")
export WINEPREFIX=$tmp/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No display: Wine draws windows through its null driver (set below) and never opens any.
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
    if [ -n "$wineserver_bin" ]; then "$wineserver_bin" -k >/dev/null 2>&1 || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$wine_loader" wineboot --init >/dev/null 2>&1
# Windows exist (the tests create, find and close them) without any X server.
"$wine_loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The desktop process chose its driver at start-up: end the prefix's processes so that the
# next start reads the setting (and the registry is on disk).
"$wine_loader" wineboot --shutdown >/dev/null 2>&1 || true
if [ -n "$wineserver_bin" ]; then
    timeout 60 "$wineserver_bin" -w || "$wineserver_bin" -k || true
    # Started here, the server and the prefix's service processes hold no pipe of ctest's
    # (ctest would wait for them to close it); -p keeps them up until the clean-up ends them.
    "$wineserver_bin" -p >/dev/null 2>&1 </dev/null
fi
"$wine_loader" cmd /c exit >/dev/null 2>&1 </dev/null || true

ctest --test-dir "$build" --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 600 "$@"
