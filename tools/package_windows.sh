#!/usr/bin/env bash
# Builds the distributable Windows installer as one zip: the folder Noruinst\ with
# Noruinst.exe and the DLLs and Qt plugins it runs with, assets\, and payload\Norudesk (the
# agent, the watchdog, their DLLs and plugins, img\, the settings, the start-up batch and the
# desktop shortcut). Only runtime files go in: a DLL is taken when a shipped program or
# plugin imports it, so the test programs and their libraries of the build folder stay out.
#
# Environment:
#   NORU_WIN_BUILD   the mingw-w64 build folder (default build/mingw), already built
#   OUT_ZIP          the zip to write (default out/Noruinst.zip)
#   OBJDUMP          the PE reader (default x86_64-w64-mingw32-objdump)
#   STRIP            the debug-information stripper (default x86_64-w64-mingw32-strip);
#                    NORU_STRIP=0 ships the programs and DLLs as built, debug information kept
#   NORU_FFMPEG_DIR, NORU_MPV_DIR, NORU_DRIVERS_DIR: the optional tools of package_payload.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
win_build=${NORU_WIN_BUILD:-build/mingw}
case "$win_build" in /*) ;; *) win_build=$root/$win_build ;; esac
out_zip=${OUT_ZIP:-out/Noruinst.zip}
case "$out_zip" in /*) ;; *) out_zip=$root/$out_zip ;; esac
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
strip_tool=${STRIP:-x86_64-w64-mingw32-strip}
strip_debug=${NORU_STRIP:-1}
bin=$win_build/bin

note() { echo "package_windows: $*"; }
die() {
    note "$*" >&2
    exit 1
}

for f in Norudesk.exe Norustart.exe Noruinst.exe; do
    [ -f "$bin/$f" ] || die "no $bin/$f (build the mingw tree first: tools/test_windows.sh)"
done
command -v "$objdump" >/dev/null || die "no $objdump (package binutils-mingw-w64-x86-64)"
if [ "$strip_debug" != 0 ]; then
    command -v "$strip_tool" >/dev/null || die "no $strip_tool (package binutils-mingw-w64-x86-64)"
fi
command -v zip >/dev/null || die "no zip"

stage=$(mktemp -d "${TMPDIR:-/tmp}/noru-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Qt loads these at run time, so no import names them: the windows platform, the native
# style and the picture formats of img\ and assets\.
gui_plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qjpeg.dll
    imageformats/qico.dll imageformats/qgif.dll)
# QMediaPlayer's back ends, needed only where the program links Qt Multimedia.
media_plugin_dirs=(audio mediaservice playlistformats)

# The DLL names a PE file imports.
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'; }

# The build folder's DLLs by lower-case name: what is not there comes with Windows.
declare -A built=()
while IFS= read -r -d '' f; do
    n=$(basename "$f")
    built[${n,,}]=$n
done < <(find "$bin" -maxdepth 1 -type f -iname '*.dll' -print0)

# Copies into DEST the given programs and plugins (relative to bin) and every build DLL they
# need, directly or through another DLL.
stage_runtime() { # dest file...
    local dest=$1
    shift
    local -a queue=("$@")
    local -A seen=()
    local rel dll key
    mkdir -p "$dest"
    while [ ${#queue[@]} -gt 0 ]; do
        rel=${queue[0]}
        queue=("${queue[@]:1}")
        [ -n "${seen[$rel]:-}" ] && continue
        seen[$rel]=1
        [ -f "$bin/$rel" ] || die "no $bin/$rel"
        mkdir -p "$dest/$(dirname "$rel")"
        cp -p "$bin/$rel" "$dest/$rel"
        # The debug information of a Debug tree is most of its size and no use at a school.
        # The PE header's time stamp is the built file's time, so the same build gives the
        # same bytes (strip would write the current time there).
        if [ "$strip_debug" != 0 ]; then
            SOURCE_DATE_EPOCH=$(stat -c %Y "$bin/$rel") "$strip_tool" --strip-debug "$dest/$rel"
            touch -r "$bin/$rel" "$dest/$rel"
        fi
        while IFS= read -r dll; do
            key=${dll,,}
            [ -n "${built[$key]:-}" ] && queue+=("${built[$key]}")
        done < <(imports "$bin/$rel")
    done
}

# The plugins a folder of programs needs: the GUI ones always, the media ones with Qt Multimedia.
plugins_for() { # dest
    local dest=$1 p d
    for p in "${gui_plugins[@]}"; do [ -f "$bin/$p" ] && echo "$p"; done
    if [ -f "$dest/Qt5Multimedia.dll" ]; then
        for d in "${media_plugin_dirs[@]}"; do
            [ -d "$bin/$d" ] && (cd "$bin" && find "$d" -type f -iname '*.dll')
        done
    fi
    return 0
}

stage_program_folder() { # dest program...
    local dest=$1
    shift
    stage_runtime "$dest" "$@"
    mapfile -t plugins < <(plugins_for "$dest")
    [ ${#plugins[@]} -gt 0 ] && stage_runtime "$dest" "${plugins[@]}"
    return 0
}

agent=$stage/agent
# Norustart.exe too, so that it is stripped like the rest (the payload script copies it as built).
stage_program_folder "$agent" Norudesk.exe Norustart.exe
cp -p agent/core/norudesk_settings.json "$agent/"

installer=$stage/installer
stage_program_folder "$installer" Noruinst.exe

# The payload (Norustart.exe, img\, the batch, the shortcut) and the installer's folder.
NORU_WIN_BUILD=$win_build NORU_AGENT_DIR=$agent PAYLOAD_DIR=$stage/payload/Norudesk \
    NORU_INSTALLER_EXE=$installer/Noruinst.exe OUT_DIR=$stage/Noruinst \
    bash tools/package_payload.sh
[ -f "$stage/payload/Norudesk/Norudesk.lnk" ] || die "the payload has no Norudesk.lnk"
cp -a "$installer/." "$stage/Noruinst/"

mkdir -p "$(dirname "$out_zip")"
rm -f "$out_zip"
# -X: no Unix owners or extra times, so that the same files give the same entries.
(cd "$stage" && zip -q -r -X "$out_zip" Noruinst)
note "$(unzip -Z1 "$out_zip" | grep -vc '/$') files in $out_zip"
