#!/usr/bin/env bash
# Makes the clips of the Windows playback test with the build machine's ffmpeg: a 3-second
# tone in each format an exam's audio comes in.
#   make_clips.sh <ffmpeg> <folder>
set -euo pipefail
ffmpeg=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
clip() { # file, codec options...
    local file=$1
    shift
    "$ffmpeg" -nostdin -hide_banner -v error -f lavfi \
        -i "sine=frequency=440:sample_rate=44100:duration=3" "$@" "$dir/$file"
}
clip tone.mp3 -c:a libmp3lame -b:a 64k
clip tone.m4a -c:a aac -b:a 96k
clip tone.aac -c:a aac -b:a 96k -f adts
clip tone.wav -c:a pcm_s16le
ls -l "$dir"
