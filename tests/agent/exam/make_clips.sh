#!/usr/bin/env bash
# Makes the clips of the Windows playback test with the build machine's ffmpeg: a 3-second
# tone in each format an exam's audio comes in.
#   make_clips.sh <ffmpeg> <folder>
set -euo pipefail
ffmpeg=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
make() { # file, codec options...
    local file=$1
    shift
    "$ffmpeg" -nostdin -hide_banner -v error -f lavfi \
        -i "sine=frequency=440:sample_rate=44100:duration=3" "$@" "$dir/$file"
}
make tone.mp3 -c:a libmp3lame -b:a 64k
make tone.m4a -c:a aac -b:a 96k
make tone.aac -c:a aac -b:a 96k -f adts
make tone.wav -c:a pcm_s16le
ls -l "$dir"
