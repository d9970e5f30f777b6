#!/usr/bin/env bash
# The Windows agent under Wine with the real mpv.exe, ffmpeg.exe and ffplay.exe of the
# libraries' prefix, laid out as the package lays them out (mpv\, ffmpeg\bin\ beside
# Norudesk.exe), against the Linux console simulator on loopback. Wine's X11 driver draws on an
# X server of this test's own, in a Wine prefix of its own; all of it inside network and PID
# namespaces of its own (root), so that the teacher's multicast stays on their loopback.
#   mpv_wine_test.sh <wine loader> <folder of Norudesk.exe> <Linux console_sim>
#       <noru_mpv_ask.exe> <libraries' prefix>
# Checks: view_stream with the simulator's screen broadcast shows a "View_stream" window that
# mpv.exe (or, when mpv cannot serve, the ffplay.exe fallback) draws the test pattern in, and
# hide_stream takes it away; the synchronized player opens a file through mpv.exe, and its
# pause, speed, volume, position, seek and stop reach mpv through the named pipe, read back
# with mpv's own get_property. Screenshots and logs go to $NORU_ARTIFACTS when it is set.
set -u
test_name=mpv_wine
source "$(dirname "$0")/wine_session.sh"
enter_own_namespaces required "$@"
wine=$1
bin=$2
sim=$3
ask=$4
windeps=$5

for f in "$bin/Norudesk.exe" "$sim" "$ask" "$windeps/bin/mpv.exe" "$windeps/bin/ffmpeg.exe" \
    "$windeps/bin/ffplay.exe"; do
    [ -f "$f" ] || { say "FAIL: missing $f"; exit 1; }
done

open_wine_session noru-mpv-wine agent_pid

# The package's layout: the agent's folder, and mpv\ and ffmpeg\bin\ with the prefix's
# programs and DLLs (the package test checks which of them the package carries).
app=$tmp/app
cp -al "$bin" "$app" 2>/dev/null || cp -rs "$(cd "$bin" && pwd)" "$app"
cp -rs "$(cd "$windeps/bin" && pwd)" "$app/mpv"
mkdir -p "$app/ffmpeg"
cp -rs "$(cd "$windeps/bin" && pwd)" "$app/ffmpeg/bin"

start_private_xvfb
init_wine_prefix
fatal() { # what failed; the test ends here
    say "FAIL: $*"
    failures=$((failures + 1))
    finish_checks agent console
}

start_console "$sim"
remember_console An
start_agent "$app"
console "timeout 90000" "wait_connect 1"
wait_lines "$tmp/console.log" '^CONNECTED 1 ' 1 90 || fatal "the agent did not connect"

# How much of a window's picture is strongly coloured: the test pattern's bars fill most of
# it; a black or grey window, or the agent's light main window, next to none of it.
coloured_share() { # window id, file
    import -display "$DISPLAY" -window "$1" "$2" 2>/dev/null &&
        convert "$2" -colorspace HSL -channel G -separate +channel -threshold 50% \
            -format '%[fx:mean]' info: 2>/dev/null
}
drawn() { # window id, file
    local s
    for _ in $(seq 100); do
        s=$(coloured_share "$1" "$2") && awk -v s="$s" 'BEGIN { exit !(s > 0.4) }' && return 0
        sleep 0.2
    done
    say "the window's coloured share stayed at ${s:-nothing}"
    return 1
}
# The program a window belongs to, as Wine names it in the window's class.
wm_class() { xprop -display "$DISPLAY" -id "$1" WM_CLASS 2>/dev/null | sed -n 's/.*= "\([^"]*\)".*/\1/p'; }
artifact() { [ -n "${NORU_ARTIFACTS:-}" ] && mkdir -p "$NORU_ARTIFACTS" && cp "$1" "$NORU_ARTIFACTS/$2"; }

# --- the teacher's screen ------------------------------------------------------------------
# The viewer is raised above the agent's own window: the picture is the broadcast's alone.
console "stream screen" "view_stream"
wid=$(wait_window '^View_stream$' 60)
check "view_stream opens a \"View_stream\" window" test -n "$wid"
player=""
if [ -n "$wid" ]; then
    player=$(wm_class "$wid")
    say "the viewer's window belongs to '$player'"
    check "the window draws the broadcast's test pattern" drawn "$wid" "$tmp/view_stream.png"
    artifact "$tmp/view_stream.png" mpv_wine-view_stream.png
fi
if grep -qF "✅ MPV chạy OK và có window (pid=" "$tmp/agent.log"; then
    say "mpv.exe shows the stream"
    check "the window is mpv.exe's" test "$player" = mpv.exe
else
    # Allowed, as on Linux: then it is ffplay's window, said so in the log, never a frozen mpv.
    say "mpv did not serve; the agent said: $(grep -E 'MPV|FFPLAY' "$tmp/agent.log" | tr '\n' ' ')"
    check "the fallback is ffplay.exe's window" test "$player" = ffplay.exe
    check "the agent logs the fallback" grep -q "→ fallback FFPLAY" "$tmp/agent.log"
fi
console "hide_stream"
gone() { for _ in $(seq 100); do xdotool search --name '^View_stream$' >/dev/null 2>&1 || return 0; sleep 0.1; done; return 1; }
check "hide_stream takes the window away" gone
console "stream_stop all"

# --- the synchronized player ---------------------------------------------------------------
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=30:size=320x240:rate=10 \
    -c:v libx264 -preset ultrafast "$tmp/clip.mkv" || fatal "ffmpeg made no clip"
clip=$(winpath "$tmp/clip.mkv")
# The agent's pipe is named after its Windows process id, which it logs.
pipe=""
ask_mpv() { "$wine" "$ask" "$pipe" "$1" 2>>"$tmp/ask.log" </dev/null | tr -d '\r'; }
prop() { ask_mpv "[\"get_property\", \"$1\"]" | sed -n 's/.*"data":\([^,}]*\).*/\1/p'; }
becomes() { # property, awk condition on v, seconds
    local v i
    for ((i = 0; i < $3 * 5; i++)); do
        v=$(prop "$1")
        [ -n "$v" ] && awk -v v="$v" "BEGIN { exit !($2) }" 2>/dev/null && return 0
        sleep 0.2
    done
    say "$1 is '${v:-}'"
    return 1
}
console "media open $clip pos=12.5 spd=1.5 vol=40"
wait_lines "$tmp/agent.log" '\[media_viewer\] IPC ready: True' 1 60
pipe=$(sed -n 's/.*\[media_viewer\] Launch mpv OK, IPC=\([^,]*\),.*/\1/p' "$tmp/agent.log" | tail -n 1)
check "the player starts with its pipe \\\\.\\pipe\\noru_mpv_<pid> ready" \
    grep -qE 'IPC=\\\\\.\\pipe\\noru_mpv_[0-9]+, pid=' "$tmp/agent.log"
if [ -n "$pipe" ]; then
    check "open: paused" becomes pause 'v == "true"' 30
    check "open: speed 1.5" becomes speed 'v == 1.5' 10
    check "open: volume 40" becomes volume 'v == 40' 10
    mwid=$(xdotool search --name '^NORU_MEDIA$' 2>/dev/null | head -n 1)
    check "the player's window is mpv.exe's, titled NORU_MEDIA" test -n "$mwid" -a \
        "$(wm_class "${mwid:-0}")" = mpv.exe
    check "the file is loaded" becomes duration 'v > 29 && v < 31' 30
    console "media setpos 12.5"
    check "setpos 12.5" becomes time-pos 'v > 11.9 && v < 13.1' 20
    console "media seek -5"
    check "seek -5 from 12.5" becomes time-pos 'v > 6.9 && v < 8.1' 20
    console "media resume"
    check "resume plays" becomes pause 'v == "false"' 10
    check "and the position moves on" becomes time-pos 'v > 8.3' 20
    console "media pause"
    check "pause" becomes pause 'v == "true"' 10
    p1=$(prop time-pos)
    sleep 1
    p2=$(prop time-pos)
    check "paused, the position stands ($p1, $p2)" test -n "$p1" -a "$p1" = "$p2"
    [ -n "$mwid" ] && check "the player's window draws the clip" drawn "$mwid" "$tmp/media.png" &&
        artifact "$tmp/media.png" mpv_wine-media.png
    console "media stop"
    gone_pipe() { for _ in $(seq 50); do "$wine" "$ask" "$pipe" '["get_property", "pid"]' >/dev/null 2>&1 </dev/null || return 0; sleep 0.2; done; return 1; }
    check "stop ends the player (its pipe goes)" gone_pipe
fi

finish_checks agent console ask
