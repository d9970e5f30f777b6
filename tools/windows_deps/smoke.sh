#!/usr/bin/env bash
# Smoke test of the Windows libraries: builds tools/windows_deps/smoke with mingw-w64 against
# the prefix of tools/build_windows_deps.sh (built first if needed, or NORU_WINDEPS_PREFIX)
# and runs the programs under Wine in a fresh prefix, with Wine's X11 driver on a private
# Xvfb: the library checks, the multimedia check, and a Qt window whose title, glyphs and
# screenshot are checked. BUILD_DIR overrides the build folder (build/windeps-smoke); the
# screenshot is left there as hello.png. Exit status 0 when every check passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${BUILD_DIR:-build/windeps-smoke}

say() { echo "smoke: $*"; }
failures=0
check() { # description, then the command that decides
    local what=$1
    shift
    if "$@"; then say "ok: $what"; else
        say "FAIL: $what"
        failures=$((failures + 1))
    fi
}

prefix=${NORU_WINDEPS_PREFIX:-}
if [ -z "$prefix" ]; then
    # The first call shows its progress; the second one is instant and names the prefix.
    bash tools/build_windows_deps.sh >&2
    prefix=$(bash tools/build_windows_deps.sh | tail -n 1)
fi
say "prefix $prefix"

cmake -S tools/windows_deps/smoke -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DNORU_WERROR=ON \
    -DNORU_WINDEPS_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j"$(nproc)"
bin=$(cd "$build/bin" && pwd)

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-windeps-smoke.XXXXXX")
xvfb_pid="" http_pid="" hello_pid=""
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    for pid in $hello_pid $http_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own: Xvfb picks a free number (one whose lock file and sockets, the
# abstract one included, nobody holds) and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; exit 1; }
display=$(head -n 1 "$tmp/display")

export DISPLAY=:$display
unset WAYLAND_DISPLAY
export WINEPREFIX=$tmp/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# A console program's output goes through a file: Wine's console processes may outlive it
# and would hold a pipe open.
run_wine() { # seconds, output file, program, arguments...
    local secs=$1 out=$2
    shift 2
    local rc=0
    timeout "$secs" "$wine" "$@" >"$out" 2>&1 </dev/null || rc=$?
    sed -i 's/\r$//' "$out" # Windows text-mode line ends
    return $rc
}
start=$(date +%s)
timeout 180 "$wine" wineboot --init >"$tmp/wineboot.log" 2>&1 </dev/null || { cat "$tmp/wineboot.log"; exit 1; }
say "wine prefix ready in $(($(date +%s) - start)) s"

# --- libraries ----------------------------------------------------------------------------
mkdir -p "$tmp/www"
body="windeps smoke $$"
printf '%s' "$body" >"$tmp/www/hello.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$tmp/www" "$port" >"$tmp/http.log" 2>&1 &
http_pid=$!
for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break; sleep 0.1; done

rc=0
run_wine 120 "$tmp/libcheck.out" "$bin/libcheck.exe" "http://127.0.0.1:$port/hello.txt" "$body" || rc=$?
sed 's/^/  | /' "$tmp/libcheck.out"
check "libcheck (TurboJPEG, PortAudio, libsodium, libcurl, nlohmann-json), exit $rc" test $rc -eq 0

# --- multimedia ---------------------------------------------------------------------------
rc=0
run_wine 120 "$tmp/mediacheck.out" "$bin/mediacheck.exe" || rc=$?
sed 's/^/  | /' "$tmp/mediacheck.out"
check "mediacheck: QMediaPlayer backed by a media service, exit $rc" test $rc -eq 0

# --- a window ------------------------------------------------------------------------------
# It quits on a line on its input, sent once the screenshot is taken (60 s at the latest).
mkfifo "$tmp/hello.in"
timeout 120 "$wine" "$bin/hello.exe" 60000 >"$tmp/hello.out" 2>&1 <"$tmp/hello.in" &
hello_pid=$!
exec 7>"$tmp/hello.in"
title_line=""
for _ in $(seq 600); do
    title_line=$(grep -m1 '^title: ' "$tmp/hello.out" | tr -d '\r' || true)
    [ -n "$title_line" ] && break
    kill -0 "$hello_pid" 2>/dev/null || break
    sleep 0.1
done
title=${title_line#title: }
check "hello.exe reports its title: $title" test -n "$title"

window=""
if [ -n "$title" ]; then
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "windeps smoke" 2>/dev/null | head -n1 || true)
fi
check "X11 window of hello.exe found ($window)" test -n "$window"
if [ -n "$window" ]; then
    x11_title=$(xdotool getwindowname "$window")
    check "X11 window name is the Qt title: $x11_title" test "$x11_title" = "$title"
    # Let the first paint settle, then look at what is on the screen where the window is.
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root "$tmp/hello.png"
    cp "$tmp/hello.png" "$build/hello.png"
    region="${WIDTH}x${HEIGHT}+${X}+${Y}"
    # Share of the window in its background colour, and of white text pixels in it.
    bg=$(convert "$tmp/hello.png" -crop "$region" +repage -fuzz 3% -fill black +opaque '#3070b0' \
        -fill white -opaque '#3070b0' -colorspace gray -format '%[fx:mean]' info:)
    text=$(convert "$tmp/hello.png" -crop "$region" +repage -fuzz 10% -fill black +opaque white \
        -colorspace gray -format '%[fx:mean]' info:)
    say "window $region: background share $bg, text share $text (screenshot: $build/hello.png)"
    check "the screenshot shows the window's background" awk -v v="$bg" 'BEGIN { exit !(v > 0.5) }'
    check "the screenshot shows text in the window" awk -v v="$text" 'BEGIN { exit !(v > 0.003) }'
fi
echo quit >&7
exec 7>&-
rc=0
wait "$hello_pid" || rc=$?
hello_pid=""
sed -i 's/\r$//' "$tmp/hello.out"
sed 's/^/  | /' "$tmp/hello.out"
check "hello.exe ran and quit, exit $rc" test $rc -eq 0
check "Qt's windows platform plugin" grep -q '^platform: windows$' "$tmp/hello.out"
check "Qt's windowsvista style plugin" grep -q '^style: windowsvista$' "$tmp/hello.out"
check "the font covers the Vietnamese text" grep -q 'missing glyphs: none$' "$tmp/hello.out"

if [ $failures -ne 0 ]; then
    say "$failures check(s) failed"
    exit 1
fi
say "all checks passed"
