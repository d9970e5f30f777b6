#!/usr/bin/env bash
# Copies Windows programs of the libraries' prefix into a folder with every DLL they load
# (what they import, and what those import, found in <prefix>/bin or the compiler's run-time
# folders), and the licences of what they were built from (Debian's copyright files) into
# <licenses>/<source package>/:
#   bundle.sh <prefix> <folder> <licenses folder> <program>...
# e.g. bundle.sh "$prefix" payload/mpv payload/licenses bin/mpv.exe
# A DLL found in none of those folders is taken to be one of Windows' own; the package test
# checks that against its list. Prints the copied DLLs' names.
set -euo pipefail
prefix=$1 dest=$2 licenses=$3
shift 3
host=x86_64-w64-mingw32
runtime_dirs=("$prefix/bin")
for d in /usr/lib/gcc/$host/*-posix /usr/$host/lib; do [ -d "$d" ] && runtime_dirs+=("$d"); done

find_dll() { # file name, any case; prints the path
    local d f
    for d in "${runtime_dirs[@]}"; do
        f=$(find "$d" -maxdepth 1 -iname "$1" -print -quit)
        [ -n "$f" ] && { echo "$f"; return 0; }
    done
    return 1
}

# Which source package a DLL comes from (its licence); empty for the compiler's run time.
source_of() {
    case "${1,,}" in
        libfreetype-*) echo freetype ;;
        libfribidi-*) echo fribidi ;;
        libharfbuzz-*) echo harfbuzz ;;
        libass-*) echo libass ;;
        avcodec-* | avformat-* | avutil-* | avfilter-* | avdevice-* | swscale-* | swresample-* | postproc-*) echo ffmpeg ;;
        sdl2.dll) echo libsdl2 ;;
        mpv.exe | mpv.com) echo mpv ;;
        libstdc++-* | libgcc_s_*) echo gcc-mingw-w64 ;;
        libwinpthread-*) echo mingw-w64 ;;
    esac
}

mkdir -p "$dest" "$licenses"
declare -A seen=()
queue=()
for p in "$@"; do
    [ -f "$prefix/$p" ] || { echo "bundle: no $prefix/$p" >&2; exit 1; }
    install -m 755 "$prefix/$p" "$dest/"
    queue+=("$prefix/$p")
done
pkgs=()
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    pkgs+=("$(source_of "$(basename "$file")")")
    while IFS= read -r dll; do
        key=${dll,,}
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        path=$(find_dll "$dll") || continue  # Windows' own
        [ -n "$(source_of "$dll")" ] || { echo "bundle: no licence known for $dll" >&2; exit 1; }
        install -m 644 "$path" "$dest/"
        echo "$dll"
        queue+=("$path")
    done < <($host-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

# libx264 is linked into avcodec.
printf '%s\n' "${pkgs[@]}" | grep -qx ffmpeg && [ -d "$prefix/share/licenses/x264" ] && pkgs+=(x264)
# The licence folders the libraries' build installed; the compiler's run time from its package.
for pkg in $(printf '%s\n' "${pkgs[@]}" | sort -u); do
    mkdir -p "$licenses/$pkg"
    if [ -d "$prefix/share/licenses/$pkg" ]; then
        cp -p "$prefix/share/licenses/$pkg"/* "$licenses/$pkg/"
    elif [ "$pkg" = gcc-mingw-w64 ]; then
        cp -p /usr/share/doc/gcc-mingw-w64-base/copyright "$licenses/$pkg/"
        echo "Debian package gcc-mingw-w64-base $(dpkg-query -W -f '${Version}' gcc-mingw-w64-base)" \
            >"$licenses/$pkg/source.txt"
    else
        echo "bundle: no licences for $pkg in $prefix/share/licenses" >&2
        exit 1
    fi
done
