#!/usr/bin/env bash
# agent_idle under Wine, for information: Norudesk.exe connected to the Linux console simulator
# on loopback (its profile in the prefix's %LOCALAPPDATA%\NORU), thumbnails flowing, on a
# private 1920x1080 Xvfb; then the same figures as agent_idle.py for the Norudesk.exe process
# (Wine's own loader and libraries mapped into it included) and the CPU share of wineserver.
#
#   bench/agent_idle/agent_idle_wine.sh <folder of Norudesk.exe> <Linux console_sim> [seconds]
#
# The folder is a Windows build's bin/ with its runtime copied (target noru_windows_runtime).
set -euo pipefail
bin=$(cd "$1" && pwd)
sim=$2
seconds=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
wine=""
for cand in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
    if [ -n "$cand" ] && [ -x "$cand" ]; then wine=$cand; break; fi
done
[ -n "$wine" ] || { echo "agent_idle_wine: no 64-bit Wine" >&2; exit 1; }
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
test_name=agent_idle_wine
source "$here/../../tests/integration/wine_session.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-idle-wine.XXXXXX")
xpid="" sim_pid="" agent_pid=""
cleanup() {
    WINEPREFIX=$tmp/prefix "$wineserver" -k >/dev/null 2>&1 || true
    for pid in $agent_pid $sim_pid $xpid; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The screen size of agent_idle.py (the shared helper's X server is smaller).
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension MIT-SHM 3>"$tmp/displayfd" \
    >"$tmp/xvfb.log" 2>&1 &
xpid=$!
read -r -t 20 num <"$tmp/displayfd" || { say "Xvfb did not start"; exit 1; }
export DISPLAY=:$num
unset WAYLAND_DISPLAY
# The fonts of tools/test_windows.sh: Qt's GDI font engine fails on bitmap-only colour fonts.
mkdir -p "$tmp/fonts" "$tmp/fontconfig-cache"
for f in /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
    /usr/share/fonts/truetype/dejavu/DejaVuSans-*.ttf; do
    [ -e "$f" ] && ln -sf "$f" "$tmp/fonts/"
done
printf '<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n' \
    "$tmp/fonts" "$tmp/fontconfig-cache" >"$tmp/fonts.conf"
export FONTCONFIG_FILE=$tmp/fonts.conf
init_wine_prefix
local_unix=$(unix_path "$(winvar LOCALAPPDATA)")
start_console "$sim"
mkdir -p "$local_unix/NORU"
printf '{"preferred_server": {"ip": "127.0.0.1", "port": %s}}' "$port" \
    >"$local_unix/NORU/client_profile.json"
NORU_NO_MODAL_BOXES=1 "$wine" "$bin/Norudesk.exe" >"$tmp/agent.log" 2>&1 </dev/null &
agent_pid=$!
watched_pid=$agent_pid
wait_lines "$tmp/console.log" '^SCREEN ' 3 120 ||
    { tail -n 20 "$tmp/console.log" "$tmp/agent.log"; say "no thumbnails"; exit 1; }
sleep 3
# The Linux process that runs Norudesk.exe (Wine's loader execs into it).
pid=""
for p in $(pgrep -f 'Norudesk\.exe' || true); do
    if grep -q "WINEPREFIX=$tmp/prefix" <(tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null); then
        pid=$p
        break
    fi
done
[ -n "$pid" ] || { say "no Norudesk.exe process"; exit 1; }
# This prefix's wineserver (other prefixes may have their own).
server_pid=0
for p in $(pgrep -x wineserver || true); do
    if grep -q "WINEPREFIX=$tmp/prefix" <(tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null); then
        server_pid=$p
        break
    fi
done
python3 "$here/agent_idle.py" --measure-pid "$pid" --other-pid "$server_pid" \
    --seconds "$seconds" --screens-log "$tmp/console.log"
