#!/usr/bin/env bash
# Assembles the installer's payload folder installer/payload/Norudesk (what Noruinst copies to
# C:\Norudesk) and, when an installer executable is given, the installer's own folder with
# its carried files: Noruinst.exe, assets\ and payload\Norudesk.
#
# Inputs (environment):
#   NORU_WIN_BUILD       mingw-w64 build folder (default build/mingw): Norustart.exe, noru_mklnk.exe
#   NORU_AGENT_DIR       folder with the Windows build of Norudesk.exe and the files it needs
#                        beside it (Qt DLLs, plugins); copied as a whole
#   NORU_FFMPEG_DIR      folder holding bin\ffmpeg.exe and bin\ffplay.exe  -> ffmpeg\
#                        (default: ffmpeg.exe, ffplay.exe, ffprobe.exe and the DLLs they
#                        import from the Windows libraries' prefix, and its licences -> licenses\)
#   NORU_WINDEPS_PREFIX  that prefix (default: the one the mingw build folder was configured
#                        with, else what tools/build_windows_deps.sh prints)
#   NORU_MPV_DIR         folder holding mpv.exe                             -> mpv\
#                        (default: mpv.exe and the DLLs it imports from that prefix)
#   NORU_DRIVERS_DIR     folder holding NORU-Screen.Capturer.Recorder.exe and
#                        NORU-virtual-audio-capture.exe                     -> drivers\
#   NORU_INSTALLER_EXE   a Windows build of Noruinst.exe (optional)
#   NORU_INSTALLER_ASSETS folder with NORU.ico, bg_installer.jpg, logo.png (default: agent/img)
#   OUT_DIR              where the installer's folder goes (default out/Noruinst)
# Missing optional parts are reported and left out; the agent's img folder and Norustart.bat
# always come from this tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
win_build=${NORU_WIN_BUILD:-build/mingw}
payload=${PAYLOAD_DIR:-installer/payload/Norudesk}
out=${OUT_DIR:-out/Noruinst}

note() { echo "package_payload: $*"; }
source tools/pe_imports.sh

rm -rf "$payload"
mkdir -p "$payload"
payload=$(cd "$payload" && pwd)

if [ -f "$win_build/bin/Norustart.exe" ]; then
    cp -p "$win_build/bin/Norustart.exe" "$payload/"
else
    note "no $win_build/bin/Norustart.exe (run tools/test_windows.sh or build the mingw tree first)" >&2
    exit 1
fi
if [ -n "${NORU_AGENT_DIR:-}" ]; then
    [ -f "$NORU_AGENT_DIR/Norudesk.exe" ] || { note "no Norudesk.exe in $NORU_AGENT_DIR" >&2; exit 1; }
    cp -a "$NORU_AGENT_DIR/." "$payload/"
else
    note "NORU_AGENT_DIR not set: the payload has no Norudesk.exe"
fi

# The agent's pictures: the sources of the img folder (the drawing script stays behind).
mkdir -p "$payload/img"
(cd agent/img && find . -type f ! -name '*.py' ! -name 'CMakeLists.txt' -print0 |
    while IFS= read -r -d '' f; do mkdir -p "$payload/img/$(dirname "$f")"; cp -p "$f" "$payload/img/$f"; done)

copy_tool() {  # <variable> <source> <target folder> <file that must be there>
    local var=$1 src=$2 dst=$3 must=$4
    if [ -z "$src" ]; then note "$var not set: no $dst folder"; return; fi
    [ -f "$src/$must" ] || { note "$var: $src has no $must" >&2; exit 1; }
    mkdir -p "$payload/$dst"
    cp -a "$src/." "$payload/$dst/"
}
# The media tools of the Windows libraries' prefix: the programs and every DLL of the prefix
# they need, directly or through another DLL, in ffmpeg\bin and mpv\ (Windows looks for a
# program's DLLs in its own folder first, and the agent's folder is not on the tools' search
# path).
windeps_prefix() {
    local p=${NORU_WINDEPS_PREFIX:-}
    [ -z "$p" ] && [ -f "$win_build/CMakeCache.txt" ] &&
        p=$(sed -n 's/^NORU_WINDEPS_PREFIX:PATH=//p' "$win_build/CMakeCache.txt")
    [ -z "$p" ] && p=$(bash tools/build_windows_deps.sh | tail -n 1)
    echo "$p"
}
copy_from_prefix() { # prefix, folder in the payload, programs of the prefix's bin/
    local prefix=$1 bin=$1/bin dst=$payload/$2 f
    shift 2
    pe_import_closure "$bin" "$@" || { note "no $pe_missing" >&2; exit 1; }
    mkdir -p "$dst"
    for f in "${pe_closure[@]}"; do cp -p "$bin/$f" "$dst/"; done
    # Our recipes' folders, each with Debian's copyright file (a library's own install may
    # add a folder of upstream files only).
    for f in "$prefix"/share/licenses/*/copyright; do
        [ -f "$f" ] || continue
        mkdir -p "$payload/licenses"
        cp -a "$(dirname "$f")" "$payload/licenses/"
    done
    note "$* from $prefix (${#pe_closure[@]} files)"
}
if [ -n "${NORU_FFMPEG_DIR:-}" ]; then
    copy_tool NORU_FFMPEG_DIR "$NORU_FFMPEG_DIR" ffmpeg bin/ffmpeg.exe
else
    prefix=$(windeps_prefix)
    if [ -f "$prefix/bin/ffmpeg.exe" ]; then
        copy_from_prefix "$prefix" ffmpeg/bin ffmpeg.exe ffplay.exe ffprobe.exe
    else
        note "no ffmpeg.exe in the Windows libraries' prefix '$prefix': no ffmpeg folder"
    fi
fi
if [ -n "${NORU_MPV_DIR:-}" ]; then
    copy_tool NORU_MPV_DIR "$NORU_MPV_DIR" mpv mpv.exe
else
    prefix=$(windeps_prefix)
    if [ -f "$prefix/bin/mpv.exe" ]; then
        copy_from_prefix "$prefix" mpv mpv.exe
    else
        note "no mpv.exe in the Windows libraries' prefix '$prefix': no mpv folder"
    fi
fi
if [ -n "${NORU_DRIVERS_DIR:-}" ]; then
    mkdir -p "$payload/drivers"
    for d in NORU-Screen.Capturer.Recorder.exe NORU-virtual-audio-capture.exe; do
        if [ -f "$NORU_DRIVERS_DIR/$d" ]; then cp -p "$NORU_DRIVERS_DIR/$d" "$payload/drivers/"
        else note "no $d in $NORU_DRIVERS_DIR: the installer will skip it"; fi
    done
else
    note "NORU_DRIVERS_DIR not set: no driver installers"
fi
# The log folder of the players (the agent's resource folder has it on Windows).
mkdir -p "$payload/log"

cp -p installer/Norustart.bat "$payload/Norustart.bat"

# The desktop shortcut: a real shell link, written by the shell's link object under Wine.
wine_loader=""
for cand in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$cand" ] && [ -x "$cand" ]; then wine_loader=$cand; break; fi
done
if [ -f "$win_build/bin/noru_mklnk.exe" ] && [ -n "$wine_loader" ]; then
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-lnk.XXXXXX")
    trap 'WINEPREFIX=$tmp/prefix "$(dirname "$wine_loader")/wineserver" -k >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
    WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
        "$wine_loader" "$win_build/bin/noru_mklnk.exe" 'Z:\'"$(echo "$tmp" | tr / '\\')"'\Norudesk.lnk' \
        'C:\Norudesk\Norudesk.exe' 'C:\Norudesk' 'C:\Norudesk\img\NORU.ico' </dev/null >/dev/null 2>&1 || true
    if [ -f "$tmp/Norudesk.lnk" ]; then
        cp "$tmp/Norudesk.lnk" "$payload/Norudesk.lnk"
    else
        note "the shortcut could not be written under Wine: no Norudesk.lnk" >&2
    fi
else
    note "no noru_mklnk.exe or no Wine: no Norudesk.lnk"
fi
note "payload ready in $payload ($(find "$payload" -type f | wc -l) files)"

if [ -n "${NORU_INSTALLER_EXE:-}" ]; then
    assets=${NORU_INSTALLER_ASSETS:-agent/img}
    rm -rf "$out"
    mkdir -p "$out/assets" "$out/payload"
    cp -p "$NORU_INSTALLER_EXE" "$out/Noruinst.exe"
    for a in NORU.ico logo.png; do [ -f "$assets/$a" ] && cp -p "$assets/$a" "$out/assets/"; done
    if [ -f "$assets/bg_installer.jpg" ]; then cp -p "$assets/bg_installer.jpg" "$out/assets/"
    elif [ -f "$assets/bg.jpg" ]; then cp -p "$assets/bg.jpg" "$out/assets/bg_installer.jpg"; fi
    cp -a "$payload" "$out/payload/"
    note "installer folder ready in $out"
fi
