#!/usr/bin/env bash
# The Windows media tools of the package (ffmpeg.exe, ffprobe.exe, ffplay.exe from the Windows
# libraries' prefix) under Wine, alone and started by the Windows agent:
#   - ffmpeg.exe writes a lavfi tone to a PCM WAV (header, length, the tone itself), and
#     ffprobe.exe reads it back;
#   - ffplay.exe plays that WAV to its end without a window and exits (-autoexit);
#   - ffmpeg.exe lists the DirectShow devices in the shape the device listing parses;
#   - the teacher-screen receiver's command line turns the multicast into MPEG-TS on stdout;
#   - view_stream with no mpv: the agent falls back to ffplay.exe, whose "View_stream" window
#     shows the broadcast on the test's X server, and hide_stream closes it;
#   - the area and webcam viewers' ffplay.exe show "View_stream_area" and "Webcam (PORT=1236)",
#     and the audio viewer's plays the teacher's voice (a stream on the test run's PulseAudio
#     server, which the playback checks need);
#   - the sample student's sender (gdigrab, libx264, MPEG-TS) multicasts 1316-byte datagrams.
# The broadcasts come from the build machine's ffmpeg. Everything runs in network and PID
# namespaces of the test's own (root): multicast stays on its loopback, and the agent's
# sweeps by name reach only this test's processes.
#   media_wine_test.sh <wine loader> <folder of Norudesk.exe> <Linux console_sim> <windeps prefix>
set -u
test_name=media_wine
source "$(dirname "$0")/wine_session.sh"
enter_own_namespaces required "$@"
wine=$1
bin=$2
sim=$3
windeps=$4

tools=$windeps/bin
for f in "$bin/Norudesk.exe" "$sim" "$tools/ffmpeg.exe" "$tools/ffplay.exe" "$tools/ffprobe.exe"; do
    [ -f "$f" ] || { say "FAIL: missing $f"; exit 1; }
done
command -v ffmpeg >/dev/null || { say "FAIL: no ffmpeg on the build machine (tools/packages.txt)"; exit 1; }

open_wine_session noru-media-wine sender_pid listener agent_pid
need_pulse
start_private_xvfb
init_wine_prefix
ffmpeg_exe() { "$wine" "$tools/ffmpeg.exe" "$@" </dev/null; }

# --- ffmpeg.exe and ffprobe.exe alone ----------------------------------------------------
ffmpeg_exe -hide_banner -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 -ac 1 \
    -c:a pcm_s16le "$(winpath "$tmp/tone.wav")" >"$tmp/tone.log" 2>&1
wav_ok() {
    python3 - "$tmp/tone.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
    sys.exit("not a RIFF/WAVE file")
if struct.unpack("<I", data[4:8])[0] != len(data) - 8:
    sys.exit("RIFF size does not match the file")
pos, fmt, pcm = 12, None, None
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    if cid == b"fmt ":
        fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
    elif cid == b"data":
        pcm = data[pos + 8:pos + 8 + size]
        if len(pcm) != size:
            sys.exit("data chunk cut short")
    pos += 8 + size + (size & 1)
if fmt is None or pcm is None:
    sys.exit("no fmt or data chunk")
tag, channels, rate, byte_rate, align, bits = fmt
if (tag, channels, rate, bits, align, byte_rate) != (1, 1, 16000, 16, 2, 32000):
    sys.exit("format %r is not 16-bit PCM mono 16 kHz" % (fmt,))
if len(pcm) != 2 * 16000 * 2:
    sys.exit("%d bytes of samples, not two seconds" % len(pcm))
samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
crossings = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
peak = max(abs(s) for s in samples)
print("media_wine: tone.wav: %d samples, %d rising zero crossings, peak %d" % (len(samples), crossings, peak))
if not 870 <= crossings <= 890 or peak < 1000:
    sys.exit("not a 440 Hz tone")
PY
}
check "ffmpeg.exe writes a 2 s lavfi tone as 16-bit PCM WAV (header, length, 440 Hz)" wav_ok
probe=$("$wine" "$tools/ffprobe.exe" -v error -show_entries stream=codec_name,sample_rate,channels:format=duration \
    -of compact=p=0:nk=1 "$(winpath "$tmp/tone.wav")" 2>"$tmp/ffprobe.log" </dev/null | tr -d '\r')
say "ffprobe.exe: $(tr '\n' ' ' <<<"$probe")"
check "ffprobe.exe reads it back: pcm_s16le, 16 kHz, mono, 2 s" \
    test "$probe" = $'pcm_s16le|16000|1\n2.000000'

# A recording played as the main window plays it: through SDL's sound output (Wine's, on the
# test run's PulseAudio), to its end, and then ffplay.exe exits by itself.
timeout 60 "$wine" "$tools/ffplay.exe" -autoexit -nodisp -loglevel info "$(winpath "$tmp/tone.wav")" \
    </dev/null >"$tmp/ffplay_last.log" 2>&1
played_rc=$?
played_to_end() {
    local clock
    [ "$played_rc" = 0 ] || { say "ffplay.exe exit status $played_rc"; return 1; }
    grep -qi 'audio open failed' "$tmp/ffplay_last.log" && { say "no sound output"; return 1; }
    # The status line's clock (seconds played) at its last update.
    clock=$(tr '\r' '\n' <"$tmp/ffplay_last.log" | sed -n 's/^ *\([0-9]*\.[0-9]*\) M-A:.*/\1/p' | tail -n 1)
    say "ffplay.exe played to ${clock:-?} s"
    awk -v c="${clock:-0}" 'BEGIN { exit !(c >= 1.5) }'
}
check "ffplay.exe -autoexit -nodisp plays the WAV to its end and exits" played_to_end

# The listing the device dialog parses: each line of the dshow device is a device (a quoted
# name and its kind in parentheses), an alternative name, or a report of no devices of a kind.
ffmpeg_exe -hide_banner -list_devices true -f dshow -i dummy >"$tmp/dshow.log" 2>&1
listing_shape() {
    local bad
    grep -q '^dummy: Immediate exit requested' "$tmp/dshow.log" || { say "no end of listing"; return 1; }
    grep -q '^\[dshow @ ' "$tmp/dshow.log" || { say "no dshow lines"; return 1; }
    bad=$(tr -d '\r' <"$tmp/dshow.log" | grep '^\[dshow @ ' | sed 's/^\[dshow @ [0-9a-fA-Fx]*\] //' |
        grep -vE '^"[^"]+" \((audio|video|audio, video|none)\)$' |
        grep -vE '^  Alternative name "[^"]+"$' |
        grep -vE '^Could not enumerate (audio only |video )?devices \(or none found\)\.$')
    [ -z "$bad" ] || { say "unexpected listing lines: $bad"; return 1; }
    say "dshow listing: $(grep -c '^\[dshow @ [^]]*\] "' "$tmp/dshow.log") devices"
}
check "ffmpeg.exe lists the DirectShow devices in the expected shape" listing_shape

# --- broadcasts ----------------------------------------------------------------------------
# The teacher's console: H.264 in MPEG-TS, 1316-byte datagrams, to a multicast group.
broadcast() { # group:port
    ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=640x360:rate=20 \
        -c:v libx264 -preset ultrafast -tune zerolatency -g 20 -pix_fmt yuv420p -f mpegts \
        "udp://$1?pkt_size=1316&ttl=1" </dev/null >"$tmp/sender.log" 2>&1 &
    sender_pid=$!
}
stop_broadcast() {
    [ -n "$sender_pid" ] && kill "$sender_pid" 2>/dev/null && wait "$sender_pid" 2>/dev/null
    sender_pid=""
}

# The receiver of the teacher's screen, as view_stream starts it before mpv.
broadcast 239.255.77.77:1234
timeout 60 "$wine" "$tools/ffmpeg.exe" -loglevel warning -fflags nobuffer+flush_packets \
    -probesize 128k -flags low_delay -analyzeduration 0 \
    -i 'udp://@239.255.77.77:1234?reuse=1&fifo_size=5000000&overrun_nonfatal=1' -c copy \
    -f mpegts pipe:1 2>"$tmp/receiver.log" </dev/null | head -c 376000 >"$tmp/received.ts"
stop_broadcast
ts_ok() {
    python3 - "$tmp/received.ts" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
if len(d) < 376000:
    sys.exit("only %d bytes" % len(d))
if any(d[i] != 0x47 for i in range(0, len(d), 188)):
    sys.exit("not MPEG-TS packets")
print("media_wine: %d bytes of MPEG-TS from the receiver" % len(d))
PY
}
check "the screen receiver's command line gives MPEG-TS on its standard output" ts_ok

# The agent: its folder with the media tools where it looks for them, and no mpv anywhere.
app=$tmp/app
mkdir -p "$app/ffmpeg"
cp -rs "$(cd "$bin" && pwd)/." "$app/"
cp -rs "$(cd "$tools" && pwd)" "$app/ffmpeg/bin"
rm -f "$app/mpv.exe" "$app/ffmpeg/bin/mpv.exe"
rm -rf "$app/mpv"
start_console "$sim"
remember_console
start_agent "$app"
console "timeout 90000" "wait_connect 1"
if ! wait_lines "$tmp/console.log" '^CONNECTED 1 ' 1 90; then
    check "the agent connects" false
    finish_checks agent console
fi

# A shown top-level window with that exact name: its id, waiting at most SECONDS.
wait_shown() { # name, seconds
    local i wid
    for ((i = 0; i < $2 * 10; i++)); do
        wid=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$wid" ] && { echo "$wid"; return 0; }
        sleep 0.1
    done
    return 1
}
# The window shows moving colour bars, not a blank: its picture is far from one colour.
drawn() { # window id, picture name
    local shot=$artifacts/$2.png sd=0 i
    mkdir -p "$artifacts"
    for ((i = 0; i < 50; i++)); do
        import -window "$1" "$shot" 2>/dev/null &&
            sd=$(convert "$shot" -colorspace Gray -format '%[fx:standard_deviation]' info: 2>/dev/null)
        awk -v v="${sd:-0}" 'BEGIN { exit !(v > 0.1) }' && { say "$2: grey deviation $sd ($shot)"; return 0; }
        sleep 0.2
    done
    say "$2: grey deviation ${sd:-?} ($shot)"
    return 1
}
gone() { # name, seconds
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
        sleep 0.1
    done
    return 1
}

# view_stream without mpv: the fallback ffplay.exe reads the multicast itself.
broadcast 239.255.77.77:1234
console "cmd view_stream"
check "view_stream without mpv falls back to ffplay" \
    wait_lines "$tmp/agent.log" '^✅ FFPLAY đang chạy fallback, pid=[0-9]+' 1 60
wid=$(wait_shown View_stream 60)
check "ffplay.exe shows the window \"View_stream\"" test -n "$wid"
[ -n "$wid" ] && check "the window shows the broadcast" drawn "$wid" media_wine_view_stream
# (Only this test's processes are in its PID namespace.)
check "no receiver is left once ffplay plays" test -z "$(pgrep -fi 'ffmpeg\.exe')"
console "cmd stop_stream"
check "hide_stream closes the window" gone View_stream 30
stop_broadcast

# The area broadcast (its own group and port) in ffplay.exe's "View_stream_area".
broadcast 239.10.10.20:1235
console "cmd start_view_area"
wid=$(wait_shown View_stream_area 60)
check "the area viewer's ffplay.exe shows \"View_stream_area\"" test -n "$wid"
[ -n "$wid" ] && check "the area window shows the broadcast" drawn "$wid" media_wine_area
console "cmd stop_area"
check "stop_area closes it" gone View_stream_area 30
stop_broadcast

# The teacher's webcam (plain udp:// URL, its own group) in "Webcam (PORT=1236)".
broadcast 239.255.77.78:1236
console "cmd start_view_webcam"
wid=$(wait_shown 'Webcam \(PORT=1236\)' 60)
check "the webcam viewer's ffplay.exe shows \"Webcam (PORT=1236)\"" test -n "$wid"
[ -n "$wid" ] && check "the webcam window shows the broadcast" drawn "$wid" media_wine_webcam
console "cmd stop_webcam"
check "stop_webcam closes it" gone 'Webcam \(PORT=1236\)' 30
stop_broadcast

# The teacher's voice (AAC in MPEG-TS to its own group): the audio viewer's ffplay.exe plays it
# through Wine's PulseAudio driver, a stream of the test run's server while it runs.
ffplay_sound() { # present | absent
    local i n
    for ((i = 0; i < 600; i++)); do
        n=$(pactl list sink-inputs 2>/dev/null | grep -c 'application.name = "ffplay.exe"')
        { [ "$1" = present ] && [ "$n" -gt 0 ]; } || { [ "$1" = absent ] && [ "$n" = 0 ]; } && return 0
        sleep 0.1
    done
    return 1
}
ffmpeg -hide_banner -loglevel error -re -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -c:a aac -b:a 64k -f mpegts 'udp://239.10.10.10:5678?pkt_size=1316&ttl=1' </dev/null \
    >"$tmp/sender.log" 2>&1 &
sender_pid=$!
console "cmd start_view_audio"
check "the audio viewer's ffplay.exe plays the voice broadcast" ffplay_sound present
console "cmd stop_audio"
check "stop_audio ends it" ffplay_sound absent
stop_broadcast

# The sample student's screen: the agent's ffmpeg.exe captures the desktop (gdigrab), encodes
# it with libx264 and multicasts MPEG-TS to 239.0.0.1:60000 (and 60010).
listen_sample() {
    timeout 90 python3 - "$tmp/sample.ts" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 60000))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton("239.0.0.1"), socket.inet_aton("0.0.0.0")))
print("media_wine: listening on 239.0.0.1:60000", flush=True)
s.settimeout(60)
sizes, ts = [], b""
while len(sizes) < 200:
    d = s.recv(65536)
    sizes.append(len(d))
    ts += d
open(sys.argv[1], "wb").write(ts)
if any(ts[i] != 0x47 for i in range(0, len(ts), 188)):
    sys.exit("not MPEG-TS")
if max(sizes) != 1316:
    sys.exit("datagram sizes %r" % sorted(set(sizes)))
print("media_wine: %d datagrams of up to %d bytes from the sample sender" % (len(sizes), max(sizes)))
PY
}
listen_sample >"$tmp/sample.log" 2>&1 &
listener=$!
wait_lines "$tmp/sample.log" '^media_wine: listening' 1 30
console "cmd __start_sample_student__"
check "the sample student's ffmpeg.exe multicasts MPEG-TS in 1316-byte datagrams" wait "$listener"
cat "$tmp/sample.log"
sample_codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name \
    -of default=nw=1:nk=1 "$tmp/sample.ts" 2>/dev/null | grep -m 1 .)
check "the sample stream is H.264 (got '$sample_codec')" test "$sample_codec" = h264
console "cmd __stop_sample_student__"

finish_checks agent console receiver sender
