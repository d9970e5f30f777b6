#!/usr/bin/env bash
# Builds the whole tree for Windows with mingw-w64 into build/mingw and runs its tests under
# Wine, in a fresh Wine prefix of their own. Extra arguments go to ctest (e.g. -R platform).
# BUILD_DIR overrides the build folder; JOBS the number of tests run at once.
#
# The Windows libraries (Qt and the rest) come from the prefix in NORU_WINDEPS_PREFIX, or else
# from tools/build_windows_deps.sh, which prints it (and builds it the first time). The test
# of the agent under Wine talks to a Linux build of the console simulator, made here in
# <build>/host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/locale.sh
build=${BUILD_DIR:-build/mingw}
case "$build" in /*) ;; *) build=$root/$build ;; esac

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

windeps=${NORU_WINDEPS_PREFIX:-}
if [ -z "$windeps" ] && [ -f tools/build_windows_deps.sh ]; then
    # Its progress stays visible; the last line is the prefix.
    windeps=$(bash tools/build_windows_deps.sh | tee /dev/stderr | tail -n 1)
fi
if [ -z "$windeps" ] || [ ! -f "$windeps/windeps.txt" ]; then
    echo "test_windows: no Windows libraries: set NORU_WINDEPS_PREFIX to the prefix of" \
        "tools/build_windows_deps.sh (got '${windeps}')" >&2
    exit 1
fi

start=$(date +%s)
# The console simulator for the agent's test: the Linux program, without the Qt parts.
cmake -S "$root" -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORU_QT_PARTS=OFF \
    -DNORU_BENCH=OFF >/dev/null
cmake --build "$build/host" --target console_sim -j"$(nproc)"

# A prefix of another recipe changes every library path: configure afresh then.
fresh=()
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qxF "NORU_WINDEPS_PREFIX:PATH=$windeps" "$build/CMakeCache.txt"; then
    fresh=(--fresh)
fi
cmake "${fresh[@]}" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORU_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DNORU_WINE="$wine_loader" -DNORU_WINDEPS_PREFIX="$windeps" \
    -DNORU_HOST_CONSOLE_SIM="$build/host/bin/console_sim" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "test_windows: built in $(($(date +%s) - start)) s"

# A prefix of our own for every run: no state from earlier runs, and none left behind.
# Wine refuses a prefix that is not owned by the user running it; mktemp makes it ours.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-wine.XXXXXX")
export WINEPREFIX=$tmp/prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Gecko or Mono installers, no desktop menu entries; a crashing program ends instead of
# waiting for a debugger; a URL never reaches the host's browser through winebrowser.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d;winebrowser.exe=d"
# No display: Wine draws windows through its null driver (set below) and never opens any.
unset DISPLAY WAYLAND_DISPLAY

# The fonts Wine offers the programs: Wine's own and DejaVu, which covers Vietnamese as the
# Windows fonts do. Wine takes every font of fontconfig's folders; two kinds there break Qt's
# GDI font engine: bitmap-only colour fonts (Noto Color Emoji: GetOutlineTextMetricsW fails
# and Qt reads past the buffer) and DejaVu Math, whose huge line height Qt's fallback for
# Vietnamese letters would pick.
mkdir -p "$tmp/fonts" "$tmp/fontconfig-cache"
for f in /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
    /usr/share/fonts/truetype/dejavu/DejaVuSans-*.ttf \
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono*.ttf \
    /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf \
    /usr/share/fonts/truetype/dejavu/DejaVuSerif-*.ttf; do
    [ -e "$f" ] && ln -sf "$f" "$tmp/fonts/"
done
cat >"$tmp/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$tmp/fonts</dir>
  <cachedir>$tmp/fontconfig-cache</cachedir>
</fontconfig>
EOF
export FONTCONFIG_FILE=$tmp/fonts.conf

# The media tests play through Wine's PulseAudio driver: a server for this user, as the test
# command starts it (kept when one already runs; one started here ends with the run).
source tools/test_env.sh
start_pulse

cleanup() {
    if [ -n "$wineserver_bin" ]; then "$wineserver_bin" -k >/dev/null 2>&1 || true; fi
    [ -n "$_noru_pulse_started" ] && pulseaudio --kill >/dev/null 2>&1 || true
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

start=$(date +%s)
status=0
ctest --test-dir "$build" --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 600 "$@" || status=1
echo "test_windows: tests ran in $(($(date +%s) - start)) s"
exit $status
