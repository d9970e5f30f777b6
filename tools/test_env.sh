# Sourced by the test and demo scripts: a private Xvfb and a PulseAudio null sink with a
# test-tone source, under a UTF-8 locale (tools/locale.sh).
source "$(dirname "${BASH_SOURCE[0]}")/locale.sh"
_noru_xvfb_pid=""
_noru_pulse_started=""

# NORU_TEST_DISPLAY names a display to use (a server is started there when none answers);
# without it the server picks a free display number itself: a fixed number may be held by
# another X server on the machine, also one that only its abstract socket shows (another
# root, a container).
start_xvfb() {
    local disp=${NORU_TEST_DISPLAY:-} xopts=(-screen 0 1920x1080x24 -nolisten tcp +extension XTEST
        +extension MIT-SHM)
    if [ -n "$disp" ]; then
        if ! xdpyinfo -display "$disp" >/dev/null 2>&1; then
            Xvfb "$disp" "${xopts[@]}" >/dev/null 2>&1 &
            _noru_xvfb_pid=$!
            for _ in $(seq 1 100); do
                xdpyinfo -display "$disp" >/dev/null 2>&1 && break
                sleep 0.05
            done
        fi
    else
        local dir num=""
        dir=$(mktemp -d "${TMPDIR:-/tmp}/noru-xvfb.XXXXXX")
        # -displayfd: the number is written once the server accepts clients.
        Xvfb -displayfd 3 "${xopts[@]}" 3>"$dir/display" >/dev/null 2>"$dir/xvfb.log" &
        _noru_xvfb_pid=$!
        for _ in $(seq 1 400); do
            [ -s "$dir/display" ] && break
            kill -0 "$_noru_xvfb_pid" 2>/dev/null || break
            sleep 0.05
        done
        num=$(head -n 1 "$dir/display" 2>/dev/null)
        if [ -z "$num" ]; then
            echo "test_env.sh: Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
            kill "$_noru_xvfb_pid" 2>/dev/null
            _noru_xvfb_pid=""
        fi
        rm -rf "$dir"
        disp=:$num
    fi
    export DISPLAY=$disp
    export QT_QPA_PLATFORM=xcb
    # As the agent itself runs: no GLX integration, so no Mesa (whose exit leaves a leak report).
    export QT_XCB_GL_INTEGRATION=${QT_XCB_GL_INTEGRATION:-none}
    unset WAYLAND_DISPLAY
    export XDG_SESSION_TYPE=x11
}

start_pulse() {
    command -v pulseaudio >/dev/null || return 0
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/noru-runtime-$(id -u)}
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    if ! pactl info >/dev/null 2>&1; then
        pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false --disallow-exit \
            -n --load="module-native-protocol-unix" --load="module-null-sink sink_name=noru_null" \
            >/dev/null 2>&1 || true
        _noru_pulse_started=1
        for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
        pactl set-default-sink noru_null >/dev/null 2>&1 || true
    fi
    # A microphone that always hears something: the recording tests capture a 440 Hz tone.
    # Also added to a server that an earlier run (or another tree) started without it.
    if ! pactl list short sources 2>/dev/null | cut -f2 | grep -qx noru_tone; then
        pactl load-module module-sine-source source_name=noru_tone frequency=440 \
            >/dev/null 2>&1 || true
    fi
    if ! pactl list short sinks 2>/dev/null | cut -f2 | grep -qx noru_null; then
        pactl load-module module-null-sink sink_name=noru_null >/dev/null 2>&1 || true
    fi
    # Sinks that a voice test made and could not remove (it was killed): named after the test
    # process's id, they go once that process is gone. Dozens of them leave the server unable
    # to give the next test its own output.
    local id args pid
    pactl list short modules 2>/dev/null | while IFS=$'\t' read -r id _ args; do
        case "$args" in *sink_name=noru_voice_*) ;; *) continue ;; esac
        pid=${args#*sink_name=noru_voice_}
        pid=${pid#*_}
        pid=${pid%%_*}
        [ -n "$pid" ] && [ -d "/proc/$pid" ] || pactl unload-module "$id" >/dev/null 2>&1 || true
    done
}

start_test_services() {
    start_xvfb
    start_pulse
}

stop_test_services() {
    [ -n "$_noru_xvfb_pid" ] && kill "$_noru_xvfb_pid" 2>/dev/null || true
    [ -n "$_noru_pulse_started" ] && pulseaudio --kill 2>/dev/null || true
}
