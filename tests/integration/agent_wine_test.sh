#!/usr/bin/env bash
# The Windows agent under Wine against the Linux console simulator on loopback. Wine's X11
# driver draws on an X server of this test's own, in a Wine prefix of its own; the agent finds
# the console through the profile it remembers, in the folder where Windows keeps it
# (%LOCALAPPDATA%\NORU).
#   agent_wine_test.sh <wine loader> <folder of Norudesk.exe> <Linux console_sim> <hook probe>
# Checks: the handshake carries the user and computer names as Wine reports them (and the
# display name and client id from the profile folder), the port report names listening
# ports, remote view streams the screen and remote control moves the pointer, the port query
# is answered, thumbnails arrive, the lock screen covers the screen until unlock_screen (Alt+F4
# leaves it up), the agent's window "Norudesk (Client)" is on the X server, an offered file
# lands in the transfer folder and is collected back, a teacher message opens the chat window and the reply gets
# back, an exam from a loopback web server opens full screen with its picture, refuses to
# close and submits itself when its time is up, the teacher's result page
# is written and handed to the shell, lock_input's hooks
# swallow all input until the connection is lost (seen by the hooks of another program, the
# probe). As root it runs in network and PID namespaces of its own. Screenshots go to
# $NORU_ARTIFACTS (default: the working folder).
set -u
test_name=agent_wine
source "$(dirname "$0")/wine_session.sh"
enter_own_namespaces optional "$@"
wine=$1
bin=$2
sim=$3
probe=$4

for f in "$bin/Norudesk.exe" "$sim" "$probe"; do
    if [ ! -x "$f" ] && [ ! -f "$f" ]; then
        say "FAIL: missing $f (tools/test_windows.sh builds the simulator in <build>/host)"
        exit 1
    fi
done

open_wine_session noru-agent-wine probe_pid agent_pid http_pid
start_private_xvfb
init_wine_prefix

# What Wine reports: the user, the computer and the per-user local folder.
user=$(winvar USERNAME)
computer=$(winvar COMPUTERNAME)
local_app=$(winvar LOCALAPPDATA)
local_unix=$(unix_path "$local_app")
say "Wine: user '$user', computer '$computer', LOCALAPPDATA '$local_app' ($local_unix)"
[ -n "$user" ] && [ -n "$computer" ] && [ -d "$local_unix" ] ||
    { say "FAIL: Wine did not report its names and folders"; exit 1; }

start_console "$sim"

# The profile remembers that console (and a display name in Vietnamese).
remember_console "Nguyễn An"

t0=$(date +%s)
start_agent "$bin"
# The port query, once the agent has sent its handshake, its port report and a thumbnail.
console "timeout 90000" "wait_connect 1" "wait_line PORTS 1" "wait_line SCREEN 1" \
    'raw __report_remote_ports__?\n'
wait_lines "$tmp/console.log" '^PORTS 1 ' 2 90
say "connected and answered the port query after $(($(date +%s) - t0)) s"

# The console's lines of the first connection, in order.
mapfile -t lines < <(sed -n '/^CONNECTED 1 /,$p' "$tmp/console.log")
line_at() { # index of the first line from $2 on matching the regex $1, or nothing
    local i
    for ((i = $2; i < ${#lines[@]}; i++)); do
        if [[ ${lines[$i]} =~ $1 ]]; then
            echo "$i"
            return 0
        fi
    done
    return 1
}
in_order() { # regexes that must follow one another
    local at=0 re
    for re in "$@"; do
        at=$(line_at "$re" "$at") || { say "missing after line $at: $re"; return 1; }
        at=$((at + 1))
    done
}
esc() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'; }
uuid='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'
check "connected from 127.0.0.1" in_order '^CONNECTED 1 127\.0\.0\.1:[0-9]+$'
check "handshake: Wine's user and computer names, the client id, the display name, then the ports" \
    in_order "^NAME 1 $(esc "$user")\$" "^CID 1 $uuid\$" "^HOST 1 $(esc "$computer")\$" \
    "^LOGIN 1 $(esc "$user")\$" '^ATTEND 1 Nguyễn An$' '^PORTS 1 [0-9]+ [0-9]+$'

cid=$(sed -n 's/^CID 1 //p' "$tmp/console.log" | head -n 1)
check "the client id is the one kept in %LOCALAPPDATA%\\NORU\\client_id.json" \
    grep -q "\"client_id\": \"$cid\"" "$local_unix/NORU/client_id.json"

ports=$(sed -n 's/^PORTS 1 //p' "$tmp/console.log" | head -n 1)
listening() {
    local p
    for p in $ports; do
        timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$p" 2>/dev/null || { say "port $p refused"; return 1; }
    done
}
check "the reported remote-control ports ($ports) are listening" listening
# Remote view: the image port streams "WxH" of the whole screen, then JPEG pictures.
remote_view() {
    python3 - "${ports%% *}" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 10)
s.settimeout(20)
buf = b""
def need(n):
    global buf
    while len(buf) < n:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("stream ended")
        buf += chunk
while b"\n" not in buf:
    need(len(buf) + 1)
header, buf = buf.split(b"\n", 1)
print("agent_wine: stream header", header.decode())
if header != b"1280x800":
    sys.exit("header is not the screen's size")
for i in range(2):
    need(8)
    n = int(buf[:8])
    need(8 + n)
    jpeg, buf = buf[8:8 + n], buf[8 + n:]
    if not (jpeg.startswith(b"\xff\xd8") and jpeg.endswith(b"\xff\xd9")):
        sys.exit("frame %d is not a JPEG picture" % i)
print("agent_wine: two pictures of", n, "bytes (last)")
PY
}
check "remote view streams the screen" remote_view
# Remote control: a pointer move reaches the X server through SendInput.
remote_move() {
    python3 -c 'import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 10)
s.sendall(b"MOVE 321 234\n")
time.sleep(1)' "${ports##* }" || return 1
    local where
    for _ in $(seq 30); do
        where=$(xdotool getmouselocation 2>/dev/null)
        case "$where" in "x:321 y:234 "*) return 0 ;; esac
        sleep 0.1
    done
    say "pointer at: $where"
    return 1
}
check "remote control moves the pointer" remote_move
check "thumbnails arrive (GDI capture, JPEG)" in_order '^SCREEN 1 [1-9][0-9]* [1-9][0-9]*x[1-9][0-9]*$'
check "the port query is answered with the same pair" \
    in_order '^SCREEN 1 ' "^PORTS 1 $ports\$"
check "the agent says it is connected" grep -qF "🎉 Đã kết nối tới máy chủ 127.0.0.1:$port" "$tmp/agent.log"

# The lock screen covers the screen with its black cover, and goes again.
console "cmd lock_screen"
if wait_lines "$tmp/agent.log" '^\[LockOverlay\] shown at' 1 20; then
    sleep 1
    mkdir -p "$artifacts"
    import -window root "$artifacts/agent_wine_locked.png" 2>/dev/null
    mean=$(convert "$artifacts/agent_wine_locked.png" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null)
    say "locked screen: mean grey level ${mean:-?} ($artifacts/agent_wine_locked.png)"
    check "the lock screen covers the screen" awk -v v="${mean:-1}" 'BEGIN { exit !(v < 0.1) }'
    # Alt+F4 on the cover leaves it up (the same keys close the chat window below).
    xdotool mousemove 640 400 click 1
    sleep 0.3
    xdotool key alt+F4
    sleep 1
    import -window root "$artifacts/agent_wine_locked_altf4.png" 2>/dev/null
    mean=$(convert "$artifacts/agent_wine_locked_altf4.png" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null)
    say "after Alt+F4: mean grey level ${mean:-?}"
    check "Alt+F4 leaves the lock screen up" awk -v v="${mean:-1}" 'BEGIN { exit !(v < 0.1) }'
    check "Alt+F4 does not unlock" test "$(grep -c '^\[LockOverlay\] unlock' "$tmp/agent.log")" -eq 0
else
    check "the lock screen is shown" false
fi
console "cmd unlock_screen"
check "the lock screen goes on unlock_screen" wait_lines "$tmp/agent.log" '^\[LockOverlay\] unlock' 1 20
sleep 1

wid=$(wait_window '^Norudesk \(Client\)$' 10)
check "the window \"Norudesk (Client)\" is on the X server" test -n "$wid"
if [ -n "$wid" ]; then
    mkdir -p "$artifacts"
    shot=$artifacts/agent_wine_window.png
    import -window root "$shot" 2>/dev/null
    check "screenshot saved ($shot)" test -s "$shot"
    # The window drew itself: its picture is not one flat colour.
    spread=$(import -window "$wid" png:- 2>/dev/null |
        convert png:- -colorspace Gray -format '%[fx:standard_deviation]' info: 2>/dev/null)
    say "window $wid, grey-level spread ${spread:-?}"
    check "the window shows its contents" awk -v v="${spread:-0}" 'BEGIN { exit !(v > 0.02) }'
fi
# File transfer: an offer whose name holds the characters Windows forbids lands, cleaned, in
# %TEMP%\NORU\transfer_files through a ".part" file renamed into place; the console lists the
# folder and collects the file back, byte for byte.
temp_unix=$("$wine" winepath -u "$(winvar TEMP)" 2>/dev/null </dev/null | tr -d '\r' | tail -n 1)
head -c 3000000 /dev/urandom >"$tmp/offer.bin"
want_sha=$(sha256sum "$tmp/offer.bin" | cut -d' ' -f1)
cleaned='a_b_c_d_e_f_g_h_i.bin'
console 'offer '"$tmp/offer.bin"'|name=a\b/c:d*e?f"g<h>i.bin|xfer=7'
check "the offer is reported with the cleaned name" \
    wait_lines "$tmp/console.log" "^FILEOK 1 7\|$cleaned\$" 1 60
landed=$temp_unix/NORU/transfer_files/$cleaned
check "the file is in %TEMP%\\NORU\\transfer_files, whole" cmp -s "$tmp/offer.bin" "$landed"
check "no .part file is left" test ! -e "$landed.part"
console "collect_list 7"
check "the list names the file" \
    wait_lines "$tmp/console.log" "^COLLECTLIST 1 xfer=7\|files=\[\"$cleaned\"\]\$" 1 30
console "collect 7 $cleaned"
check "the collected file reaches the console intact" wait_lines "$tmp/console.log" \
    "^COLLECTED 1 name=$cleaned size=3000000 sha256=$want_sha\$" 1 60
check "the agent reports the collection" \
    wait_lines "$tmp/console.log" '^COLLECTDONE 1 xfer=7\|ok=1\|err=$' 1 30

# Chat: a teacher message opens the chat window; what the student types there and sends
# with Enter reaches the console.
console 'cmd __chat_msg__|Chào em, hôm nay học bài 5'
chat_wid=$(wait_window '^Chat với giáo viên$' 20)
check "a teacher message opens the window \"Chat với giáo viên\"" test -n "$chat_wid"
if [ -n "$chat_wid" ]; then
    sleep 1
    import -window root "$artifacts/agent_wine_chat.png" 2>/dev/null
    eval "$(xdotool getwindowgeometry --shell "$chat_wid")"
    # The input box: the left end of the bottom row.
    xdotool mousemove $((X + 60)) $((Y + HEIGHT - 40)) click 1
    sleep 0.5
    xdotool type --delay 40 'Da, em hieu roi'
    xdotool key Return
    check "the student's reply reaches the console" \
        wait_lines "$tmp/console.log" '^CHAT 1 Da, em hieu roi$' 1 20
    xdotool key alt+F4
    chat_gone() {
        local i
        for ((i = 0; i < 50; i++)); do
            [ -z "$(xdotool search --onlyvisible --name '^Chat với giáo viên$' 2>/dev/null)" ] && return 0
            sleep 0.1
        done
        return 1
    }
    check "Alt+F4 closes the chat window" chat_gone
fi

# The teacher's result page, its Base64 with spaces for "+" as form decoding leaves it: written
# under %TEMP% and handed to the shell's "open" verb, which this prefix maps for .html files to
# a copy into C:\opened_report.html instead of a browser.
"$wine" reg add 'HKCR\.html' /ve /d norupage /f >/dev/null 2>&1 </dev/null
"$wine" reg add 'HKCR\norupage\shell\open\command' /ve \
    /d 'C:\windows\system32\cmd.exe /c copy "%1" C:\opened_report.html' /f >/dev/null 2>&1 </dev/null
page='<html><body><b>Điểm 9/10</b> ✓ ???>>></body></html>'
payload=$(printf '{"title": "Kết quả 10A1", "html": "%s"}' "$page" | base64 -w0 | tr '+' ' ')
console "cmd __exam_result_show__|b64=$payload"
check "the teacher's page is written under %TEMP% and opened" wait_lines "$tmp/agent.log" \
    "^\[result\] opened: $(esc "$(winvar TEMP)")\\\\exam_result_[^ ]*\.html \(Kết quả 10A1\)" 1 30
opened=$WINEPREFIX/drive_c/opened_report.html
for _ in $(seq 100); do
    [ -s "$opened" ] && break
    sleep 0.1
done
check "the shell's open verb received the page" test "$(cat "$opened" 2>/dev/null)" = "$page"

# Exam: the console names the document on "localhost" (the agent asks the console's address),
# a picture beside it; the dialog covers the screen, shows the picture (magenta), refuses the
# close button and Alt+F4, and goes by itself when its time is up.
# There is no window manager here: Wine leaves a maximised window at its normal geometry, so
# this also shows that the dialog covers the screen without one. With the colour emoji font
# visible, Wine's X11 driver crashed the dialog in Qt5Core on its emoji texts; this prefix sees
# DejaVu only.
exam_limit=30
www=$tmp/www
mkdir -p "$www/exam"
convert -size 320x200 xc:'#ff00ff' "$www/exam/pic.png"
cat >"$www/exam/exam.json" <<JSON
{"type": "exam", "title": "Bài thi Wine", "time_limit_sec": $exam_limit, "items": [
 {"type": "fill_blank", "question": "Thủ đô của Việt Nam là *Hà Nội*.", "image": "pic.png"},
 {"type": "mcq_single", "question": "Chọn một", "options": ["A", "B"]}]}
JSON
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$www" >"$tmp/http.log" 2>&1 &
http_pid=$!
hport=""
for _ in $(seq 100); do
    hport=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$tmp/http.log")
    [ -n "$hport" ] && break
    sleep 0.1
done
# Wine leaves a frameless window unnamed on the X server: the dialog is the viewable window
# that covers the screen's width.
exam_window() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .* 1280x[0-9]*+0+0 .*/\1/p'); do
        xwininfo -id "$id" 2>/dev/null | awk '/Height:/ {h=$2} /Map State:/ {m=$3}
            END {exit !(h >= 700 && m == "IsViewable")}' && { echo "$id"; return 0; }
    done
    return 1
}
box_window() { xdotool search --onlyvisible --name '^Bài thi$' 2>/dev/null | head -n 1; }
console "cmd __exam_open__|http://localhost:$hport/exam/exam.json|class=10A1"
ewid=""
for _ in $(seq 150); do
    ewid=$(exam_window)
    [ -n "$ewid" ] && break
    sleep 0.2
done
check "the exam dialog covers the screen (maximised)" test -n "$ewid"
[ -n "$ewid" ] || {
    echo "---- exam web server"
    cat "$tmp/http.log"
    import -window root "$artifacts/exam_dialog_wine_missing.png" 2>/dev/null
    echo "---- X windows (screen in $artifacts/exam_dialog_wine_missing.png)"
    xwininfo -root -tree 2>/dev/null | grep -E '[0-9]+x[0-9]+\+' | head -n 40
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*norudesk.*/\1/p'); do
        xwininfo -id "$id" 2>/dev/null | grep -E 'xwininfo|Map State|Width|Height|Absolute'
    done
}
if [ -n "$ewid" ]; then
    magenta() {
        import -window root png:- 2>/dev/null | convert png:- -fill black +opaque '#ff00ff' \
            -fill white -opaque '#ff00ff' -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null
    }
    share=0
    for _ in $(seq 50); do
        share=$(magenta)
        awk -v v="${share:-0}" 'BEGIN { exit !(v > 0.03) }' && break
        sleep 0.2
    done
    say "exam window $ewid; the picture's share of the screen: ${share:-?}"
    check "the exam's picture shows" awk -v v="${share:-0}" 'BEGIN { exit !(v > 0.03) }'
    mkdir -p "$artifacts"
    import -window root "$artifacts/exam_dialog_wine.png" 2>/dev/null
    check "exam screenshot saved ($artifacts/exam_dialog_wine.png)" test -s "$artifacts/exam_dialog_wine.png"
    check "the picture was fetched from the document's folder" grep -q 'GET /exam/pic.png' "$tmp/http.log"
    # The top bar's close button: refused with a message box while nothing is submitted.
    xdotool mousemove 1250 26 click 1
    bwid=""
    for _ in $(seq 100); do
        bwid=$(box_window)
        [ -n "$bwid" ] && break
        sleep 0.1
    done
    check "the close button is refused with a message" test -n "$bwid"
    [ -n "$bwid" ] || xwininfo -root -tree 2>/dev/null | grep -E '[0-9]+x[0-9]+\+' | head -n 20
    [ -n "$bwid" ] && xdotool key Return
    sleep 1
    xdotool key alt+F4
    sleep 1
    [ -n "$(box_window)" ] && xdotool key Return
    sleep 1
    check "the exam dialog is still there after the close button and Alt+F4" test -n "$(exam_window)"
    gone=no
    until_s=$((SECONDS + 45))
    while [ "$SECONDS" -lt "$until_s" ]; do
        [ -z "$(exam_window)" ] && { gone=yes; break; }
        sleep 0.2
    done
    check "the time-up submits and the dialog goes by itself" test "$gone" = yes
fi
check "the exam's record reaches the console on the control line at time-up" \
    wait_lines "$tmp/console.log" '^EXAMSUBMIT 1 b64=[0-9]+ size=[0-9]+ sha256=' 1 60

# The input lock: another program's hooks see the X server's input until lock_input, none of
# it while locked, and all of it again once the connection is lost.
probe_log=$tmp/probe.log
"$wine" "$probe" >"$probe_log" 2>&1 </dev/null &
probe_pid=$!
seen() { grep -cE '^(MOUSE|KEY) ' "$probe_log"; }
wiggle() {
    local i
    for i in 1 2 3 4 5 6; do
        xdotool mousemove $((40 + i * 25)) $((50 + i * 15))
        sleep 0.1
    done
    xdotool key x
}
grows() { # count before, seconds
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        [ "$(seen)" -gt "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
if wait_lines "$probe_log" '^READY' 1 30; then
    wiggle
    check "the probe's hooks see the pointer and the keys" grows 0 10
    console 'cmd lock_input|{"block": true}'
    check "lock_input is taken" wait_lines "$tmp/agent.log" '^\[lock_input\] set True, safety=0, ok=True' 1 20
    sleep 1 # the hooks go in on the lock's own thread
    before=$(seen)
    wiggle
    sleep 1
    check "while locked, no input gets past the agent's hooks" test "$(seen)" -eq "$before"
    # The console goes away: the lost connection frees the hooks.
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null
    exec 5>&-
    check "the agent sees the connection lost" \
        wait_lines "$tmp/agent.log" 'Mất kết nối với máy chủ' 1 30
    sleep 1
    before=$(seen)
    wiggle
    check "after the lost connection, the input gets through again" grows "$before" 10
else
    cat "$probe_log"
    check "the hook probe starts" false
fi
kill "$probe_pid" 2>/dev/null

check "the agent is still running" kill -0 "$agent_pid"
if kill -0 "$sim_pid" 2>/dev/null; then console quit; fi
exec 5>&- 2>/dev/null

finish_checks console agent probe
