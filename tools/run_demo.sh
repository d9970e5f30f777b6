#!/usr/bin/env bash
# The demo: installs what is missing, builds, and runs the agent against the console simulator
# on this machine. The simulator listens on 127.0.0.1 only and answers no discovery; the agent
# gets a demo profile that remembers that console, so it never broadcasts on the network.
#
# The agent runs on a private Xvfb of its own (its lock screen covers that screen, never
# yours). With a display, the console window opens on it: the agents' live thumbnails, lock
# and unlock, notices, chat, attendance, rename and the remote view. The text prompt works in
# both cases: type "help" for the named directives (lock, unlock, notice TEXT, chat TEXT,
# attendance, exam URL, media ..., shot 1 FILE, view 1 FILE, list, quit; see console_sim
# --help). Extra arguments go to console_sim (e.g. --script FILE, --allow-power).
# With --script FILE the directives of FILE run first (tools/demo_check.txt: wait for the
# agent, list, lock, unlock, quit) and the demo fails when one of them timed out or was
# refused (a TIMEOUT or ERROR line), so a script ending in quit checks the demo unattended.
# NORU_DEMO_PORT sets the control port (default 45999); NORU_DEMO_NO_GUI=1 keeps to the
# prompt; NORU_DEMO_NO_BUILD=1 runs what BUILD_DIR already holds.
# The example exams of docs/examples/ (docs/exam-format.md) are served on loopback at
# http://127.0.0.1:8000/ (NORU_DEMO_EXAM_PORT), so "exam http://127.0.0.1:8000/de.json 10A1"
# works as it stands; received exam records are kept in build/demo-run/exams/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/locale.sh

export BUILD_DIR=${BUILD_DIR:-$root/build/demo}
if [ "${NORU_DEMO_NO_BUILD:-}" != 1 ]; then
    bash tools/setup.sh
    BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} bash tools/build.sh
fi
bin=$BUILD_DIR/bin

source tools/test_env.sh
user_display=${DISPLAY:-}
gui=()
if [ -n "$user_display" ] && [ "${NORU_DEMO_NO_GUI:-}" != 1 ]; then
    gui=(--gui)
fi
# NORU_DEMO_DISPLAY names the agent's display; by default Xvfb takes a free number.
NORU_TEST_DISPLAY=${NORU_DEMO_DISPLAY:-} start_xvfb
agent_display=$DISPLAY
start_pulse

port=${NORU_DEMO_PORT:-45999}
demo=$root/build/demo-run
mkdir -p "$demo/home/.config/NORU" "$demo/tmp"
# Remember the simulator as the console; other keys of an earlier demo profile stay.
python3 - "$demo/home/.config/NORU/client_profile.json" "$port" <<'PY'
import json, os, sys
path, port = sys.argv[1], int(sys.argv[2])
try:
    with open(path, encoding="utf-8") as f:
        profile = json.load(f)
    if not isinstance(profile, dict):
        profile = {}
except (OSError, ValueError):
    profile = {}
profile["preferred_server"] = {"ip": "127.0.0.1", "port": port}
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(profile, f, ensure_ascii=False, indent=2)
os.replace(path + ".tmp", path)
PY

agent_pid=""
exams_pid=""
cleanup() {
    if [ -n "$agent_pid" ]; then
        kill "$agent_pid" 2>/dev/null || true
        wait "$agent_pid" 2>/dev/null || true
    fi
    if [ -n "$exams_pid" ]; then
        kill "$exams_pid" 2>/dev/null || true
        wait "$exams_pid" 2>/dev/null || true
    fi
    stop_test_services
}
trap cleanup EXIT

# The example exams, on loopback only.
exam_port=${NORU_DEMO_EXAM_PORT:-8000}
exam_url=http://127.0.0.1:$exam_port/de.json
python3 -m http.server --bind 127.0.0.1 --directory "$root/docs/examples" "$exam_port" \
    >"$demo/exam_http.log" 2>&1 </dev/null &
exams_pid=$!
mkdir -p "$demo/exams"

echo "console_sim on 127.0.0.1:$port; the agent's lines start with [agent]; type help." >&2
echo "Example exam: exam $exam_url 10A1 (records kept in $demo/exams)" >&2
# Explicit stdin: a background job would otherwise read from /dev/null.
# The console's fixed ports, as the agent expects them: sent files 19091, exam uploads 19090,
# talk 8989 and listen 8999 (NORU_DEMO_FIXED_PORTS=0 leaves them out, when they are taken).
fixed=(--file-port 19091 --exam-port 19090 --talk-port 8989 --listen-port 8999)
[ "${NORU_DEMO_FIXED_PORTS:-1}" = 0 ] && fixed=()
scripted=0
for a in "$@"; do [ "$a" = --script ] && scripted=1; done
sim_log=$demo/console.log
: >"$sim_log"
DISPLAY=${user_display:-$agent_display} "$bin/console_sim" --bind 127.0.0.1 \
    --control-port "$port" --no-discovery --quiet-frames "${fixed[@]}" "${gui[@]}" \
    --exam-dir "$demo/exams" --example-exam "$exam_url" "$@" <&0 > >(tee -a "$sim_log") &
sim_pid=$!
# The agent connects (and retries every 3 seconds) on its own; start it once the port is up.
sleep 0.5
DISPLAY=$agent_display HOME=$demo/home XDG_CONFIG_HOME=$demo/home/.config XDG_DATA_HOME=$demo/home/.local/share \
    TMPDIR=$demo/tmp "$bin/Norudesk" > >(sed -u 's/^/[agent] /') 2>&1 &
agent_pid=$!
sim_rc=0
wait "$sim_pid" || sim_rc=$?
if [ "$scripted" = 1 ]; then
    agent_alive=1
    kill -0 "$agent_pid" 2>/dev/null || agent_alive=0
    if [ "$sim_rc" != 0 ] || [ "$agent_alive" = 0 ] || grep -Eq '^(TIMEOUT|ERROR) ' "$sim_log"; then
        echo "run_demo: the script did not go through (console_sim exit $sim_rc, agent" \
            "$([ "$agent_alive" = 1 ] && echo running || echo ended)):" >&2
        grep -E '^(TIMEOUT|ERROR) ' "$sim_log" >&2 || true
        exit 1
    fi
    echo "run_demo: the script went through" >&2
fi
