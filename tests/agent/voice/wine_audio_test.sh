#!/usr/bin/env bash
# The Windows build's [AUDIO] player under Wine, heard on a PulseAudio sink of this test's own:
#   wine_audio_test.sh <wine loader> <wine_play.exe> <source root> [<another test.exe>]
# Wine's audio driver takes its sink from PULSE_SINK (and its microphone from PULSE_SOURCE: the
# sink's monitor); the sink's monitor is recorded with parec
# and must hold the 441 Hz tone the program played, as the strongest of the frequencies that a
# wrong framing would give (half or twice the rate, the bytes swapped); the program's writes
# must have taken about as long as the audio lasts (a device, not a sink that swallows, took
# them). How much of the tone arrives is not checked beyond a few of its periods: Wine's audio
# path drops stretches, more of them on a loaded machine.
set -u
wine=$1 exe=$2 root=$3 more=${4:-}
source "$root/tools/test_env.sh"
start_pulse
if ! pactl info >/dev/null 2>&1; then
    echo "FAIL: no PulseAudio server for the Wine audio test" >&2
    exit 1
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-wineaudio.XXXXXX")
sink=noru_wine_$$
module=""
rec=""
cleanup() {
    [ -n "$rec" ] && kill "$rec" 2>/dev/null
    [ -n "$module" ] && pactl unload-module "$module" >/dev/null 2>&1
    WINEPREFIX=$tmp/prefix "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
module=$(pactl load-module module-null-sink sink_name=$sink format=s16le rate=44100 channels=1) || exit 1
parec -d $sink.monitor --format=s16le --rate=44100 --channels=1 --raw >"$tmp/rec.raw" 2>/dev/null &
rec=$!

export WINEPREFIX=$tmp/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
export PULSE_SINK=$sink PULSE_SOURCE=$sink.monitor
if [ -n "$more" ]; then
    # Another program on the same private devices: its own result is the test's.
    "$wine" "$more" </dev/null
    exit $?
fi
"$wine" "$exe" </dev/null | tee "$tmp/out.txt"
code=${PIPESTATUS[0]}
# The monitor runs on even in silence: once it has taken in another half second after the
# program ended, what the program played has been recorded.
ended_at=$(stat -c %s "$tmp/rec.raw" 2>/dev/null || echo 0)
for _ in $(seq 1 300); do
    [ "$(stat -c %s "$tmp/rec.raw" 2>/dev/null || echo 0)" -ge $((ended_at + 44100)) ] && break
    sleep 0.1
done
kill "$rec" 2>/dev/null
wait "$rec" 2>/dev/null
rec=""
if [ $code -ne 0 ]; then
    echo "FAIL: the program ended with $code"
    exit 1
fi
played_ms=$(grep -o 'PLAYED [0-9]* [0-9]*' "$tmp/out.txt" | awk '{print $3}')
if [ -z "$played_ms" ] || [ "$played_ms" -lt 800 ]; then
    echo "FAIL: one second of audio was taken in ${played_ms:-?} ms"
    exit 1
fi
# The loud stretch on the monitor: its length in samples and its strongest frequency.
python3 - "$tmp/rec.raw" <<'PY'
import math, struct, sys
d = open(sys.argv[1], 'rb').read()
a = struct.unpack('<%dh' % (len(d) // 2), d[: len(d) // 2 * 2])
loud = [i for i, x in enumerate(a) if abs(x) >= 4000]
if not loud:
    print('FAIL: nothing loud on the monitor (%d samples recorded)' % len(a))
    sys.exit(1)
span = a[loud[0]:loud[-1] + 1]
def power(hz):
    c = 2 * math.cos(2 * math.pi * hz / 44100)
    s1 = s2 = 0.0
    for x in span:
        s1, s2 = x + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2
# 441 Hz read at half or twice the rate, or as mono from stereo, shows near 220 or 882 Hz; bytes
# read swapped or shifted by one give noise spread over all of them.
best = max((220, 300, 441, 700, 882), key=power)
gaps = sum(1 for i in range(1, len(span)) if span[i] == 0 and span[i-1] == 0)
print("heard %d samples, strongest %d Hz, %d silent samples inside" % (len(span), best, gaps))
# Wine 8's audio path plays with dropouts here (whole stretches missing or silent, more on a
# loaded machine), so the length is not checked: the tone must be there, at least five of its
# periods, and be the program's.
ok = len(span) >= 500 and best == 441
print('PASS' if ok else 'FAIL: expected the 441 Hz tone, at least five of its periods')
sys.exit(0 if ok else 1)
PY
