#!/usr/bin/env bash
# Builds the distributable Windows installer as one zip: the folder Noruinst\ with
# Noruinst.exe and the DLLs and Qt plugins it runs with, assets\, and payload\Norudesk (the
# agent, the watchdog, their DLLs and plugins, img\, the settings, the start-up batch, the
# desktop shortcut, ffmpeg\bin with ffmpeg, ffplay and ffprobe, and licenses\). Only runtime
# files go in: a DLL is taken when a shipped program or plugin imports it, so the test
# programs and their libraries of the build folder stay out.
# The three programs ship without their debug information, which is kept beside the zip (one
# .debug file each, named in the program by a debug link) so that a crash address can still
# be read.
#
# Environment:
#   NORU_WIN_BUILD   the mingw-w64 build folder (default build/mingw-release); when it has no
#                    programs yet, an optimised (Release) tree is configured and built there
#   OUT_ZIP          the zip to write (default out/Noruinst.zip); the .debug files go to
#                    <zip folder>/Noruinst-debug/, the sources of the libraries and tools
#                    the zip carries to <zip folder>/Noruinst-sources/
#   OBJDUMP, OBJCOPY, STRIP   the mingw binutils (default x86_64-w64-mingw32-*);
#                    NORU_STRIP=0 ships the programs and DLLs as built, debug information kept
#   NORU_SIGN_PFX    a PKCS#12 file with the code-signing certificate and key: every shipped
#                    .exe and .dll is signed with osslsigncode (without it: "unsigned")
#   NORU_SIGN_PASSWORD  its password (given to osslsigncode in a file, never on a command line)
#   NORU_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (optional)
#   JOBS             parallel build jobs when the tree is built here (default 4)
#   NORU_FFMPEG_DIR, NORU_MPV_DIR, NORU_DRIVERS_DIR: the tools of package_payload.sh (ffmpeg
#                    comes from the Windows libraries' prefix unless NORU_FFMPEG_DIR is set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
win_build=${NORU_WIN_BUILD:-build/mingw-release}
case "$win_build" in /*) ;; *) win_build=$root/$win_build ;; esac
objcopy=${OBJCOPY:-x86_64-w64-mingw32-objcopy}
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

programs=(Norudesk.exe Norustart.exe Noruinst.exe)
have_programs() {
    local f
    for f in "${programs[@]}" noru_mklnk.exe Qt5Core.dll platforms/qwindows.dll; do
        [ -f "$bin/$f" ] || return 1
    done
}
if ! have_programs; then
    # An optimised tree of its own: the tests keep their Debug tree.
    windeps=${NORU_WINDEPS_PREFIX:-}
    if [ -z "$windeps" ]; then
        windeps=$(bash tools/build_windows_deps.sh | tail -n 1)
    fi
    [ -f "$windeps/windeps.txt" ] || die "no Windows libraries (tools/build_windows_deps.sh gave '$windeps')"
    note "building the optimised tree (RelWithDebInfo) in $win_build"
    cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORU_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DNORU_WINDEPS_PREFIX="$windeps" -DNORU_BENCH=OFF >/dev/null
    cmake --build "$win_build" -j"${JOBS:-4}" --target "${programs[@]%.exe}" noru_mklnk \
        noru_windows_runtime
    have_programs || die "the build made no ${programs[*]} in $bin"
fi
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

# The DLLs a program needs (pe_import_closure).
source tools/pe_imports.sh

# The build folder's DLLs by lower-case name: what is not there comes with Windows.
declare -A built=()
while IFS= read -r -d '' f; do
    n=$(basename "$f")
    built[${n,,}]=$n
done < <(find "$bin" -maxdepth 1 -type f -iname '*.dll' -print0)

debug_dir=$(dirname "$out_zip")/Noruinst-debug
rm -rf "$debug_dir"
mkdir -p "$debug_dir"
# Writes the shipped form of a built file: its debug information taken out and, for the
# product's own programs, kept in <debug_dir>/<name>.debug, which a debug link in the
# program names (with its checksum). The PE header's time stamp is the built file's time, so
# the same build gives the same bytes (strip would write the current time there).
ship_stripped() { # built file, shipped file
    local src=$1 shipped=$2 name
    name=$(basename "$src")
    export SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(stat -c %Y "$src")
    if printf '%s\n' "${programs[@]}" | grep -qxF "$name"; then
        local dbg=$debug_dir/${name%.exe}.debug
        "$objcopy" --only-keep-debug "$src" "$dbg"
        touch -r "$src" "$dbg"
        "$strip_tool" --strip-debug -o "$shipped" "$src"
        # objcopy names the link by the file's base name and looks for it from its own folder.
        (cd "$debug_dir" && "$objcopy" --add-gnu-debuglink="$(basename "$dbg")" "$shipped")
    else
        "$strip_tool" --strip-debug -o "$shipped" "$src"
    fi
    unset SOURCE_DATE_EPOCH
    touch -r "$src" "$shipped"
}

# Copies into DEST the given programs and plugins (relative to bin) and every build DLL they
# need, directly or through another DLL.
stage_runtime() { # dest file...
    local dest=$1 rel
    shift
    pe_import_closure "$bin" "$@" || die "no $pe_missing"
    mkdir -p "$dest"
    for rel in "${pe_closure[@]}"; do
        mkdir -p "$dest/$(dirname "$rel")"
        cp -p "$bin/$rel" "$dest/$rel"
        # The debug information of a Debug tree is most of its size and no use at a school.
        if [ "$strip_debug" != 0 ]; then
            ship_stripped "$bin/$rel" "$dest/$rel"
        fi
    done
    return 0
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
# The agent loads these by name at their first use, so no import names them: the HTTP client
# and PortAudio, with what they import.
loaded_by_name=(libcurl-4.dll libportaudio-2.dll)
for d in "${loaded_by_name[@]}"; do
    [ -n "${built[$d]:-}" ] || die "no $bin/$d (the agent loads it at run time)"
    stage_runtime "$agent" "${built[$d]}"
done
cp -p agent/core/norudesk_settings.json "$agent/"

installer=$stage/installer
stage_program_folder "$installer" Noruinst.exe

# The payload (Norustart.exe, img\, the batch, the shortcut) and the installer's folder.
NORU_WIN_BUILD=$win_build NORU_AGENT_DIR=$agent PAYLOAD_DIR=$stage/payload/Norudesk \
    NORU_INSTALLER_EXE=$installer/Noruinst.exe OUT_DIR=$stage/Noruinst \
    bash tools/package_payload.sh
[ -f "$stage/payload/Norudesk/Norudesk.lnk" ] || die "the payload has no Norudesk.lnk"
# A lab PC has no media tools of its own: without them no broadcast, recording or player works.
for t in ffmpeg.exe ffplay.exe ffprobe.exe; do
    [ -f "$stage/payload/Norudesk/ffmpeg/bin/$t" ] || die "the payload has no ffmpeg\\bin\\$t"
done
cp -a "$installer/." "$stage/Noruinst/"

# Signing: every program and library that ships, after its last change.
if [ -n "${NORU_SIGN_PFX:-}" ]; then
    command -v osslsigncode >/dev/null || die "no osslsigncode (package osslsigncode)"
    [ -f "$NORU_SIGN_PFX" ] || die "NORU_SIGN_PFX: no file $NORU_SIGN_PFX"
    pass_file=$stage/.signpass
    (umask 077 && printf '%s' "${NORU_SIGN_PASSWORD:-}" >"$pass_file")
    ts=()
    [ -n "${NORU_SIGN_TIMESTAMP_URL:-}" ] && ts=(-ts "$NORU_SIGN_TIMESTAMP_URL")
    signed=0
    while IFS= read -r -d '' f; do
        osslsigncode sign -pkcs12 "$NORU_SIGN_PFX" -readpass "$pass_file" -n "Norudesk" \
            -h sha256 "${ts[@]}" -in "$f" -out "$f.signed" >/dev/null ||
            die "signing failed: ${f#"$stage/"}"
        touch -r "$f" "$f.signed"
        mv "$f.signed" "$f"
        signed=$((signed + 1))
    done < <(find "$stage/Noruinst" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    rm -f "$pass_file"
    note "signed $signed programs and libraries"
else
    note "unsigned (set NORU_SIGN_PFX and NORU_SIGN_PASSWORD to sign)"
fi

# The GPL of ffmpeg (with x264) and mpv, and the LGPL of Qt, ask that whoever receives the
# programs can get their sources: the Debian source packages they were built from, exactly as
# pinned, with our recipes and patches, go beside the zip, and the zip says where.
windeps=${NORU_WINDEPS_PREFIX:-}
[ -z "$windeps" ] && [ -f "$win_build/CMakeCache.txt" ] &&
    windeps=$(sed -n 's/^NORU_WINDEPS_PREFIX:PATH=//p' "$win_build/CMakeCache.txt")
[ -f "$windeps/windeps.txt" ] || die "no Windows libraries' prefix to take the sources' list from ('$windeps')"
debsrc=$(dirname "$windeps")/debsrc
sources_dir=$(dirname "$out_zip")/Noruinst-sources
rm -rf "$sources_dir"
mkdir -p "$sources_dir"
while read -r pkg ver; do
    dsc=$debsrc/${pkg}_${ver#*:}.dsc
    [ -f "$dsc" ] || die "no $dsc (the sources of the Windows libraries are fetched by tools/build_windows_deps.sh)"
    cp -p "$dsc" "$sources_dir/"
    # The files a .dsc names follow its "Files:" line, one " md5 size name" line each.
    while read -r f; do
        [ -f "$debsrc/$f" ] || die "no $debsrc/$f (named in $(basename "$dsc"))"
        cp -p "$debsrc/$f" "$sources_dir/"
    done < <(awk '/^Files:/ { on = 1; next } on && /^ / { print $3; next } { on = 0 }' "$dsc")
done < <(sed -n 's/^source //p' "$windeps/windeps.txt")
tar -C "$root" -cJf "$sources_dir/norudesk-windows-recipes.tar.xz" \
    tools/build_windows_deps.sh tools/windows_deps cmake/toolchain-mingw64.cmake
mkdir -p "$stage/Noruinst/payload/Norudesk/licenses"
sed -n 's/^source //p' "$windeps/windeps.txt" |
    awk 'BEGIN { print "Sources of the libraries and tools in this package"; print "" }
         { print "  " $1 " " $2 " (Debian source package)" }
         END { print ""; print "They are in the folder Noruinst-sources given out with this package:"
               print "the Debian source packages (unpack with dpkg-source -x <name>.dsc) and"
               print "norudesk-windows-recipes.tar.xz, the scripts and patches that built them." }' |
    sed 's/$/\r/' >"$stage/Noruinst/payload/Norudesk/licenses/SOURCES.txt"
note "sources of $(sed -n 's/^source //p' "$windeps/windeps.txt" | wc -l) libraries and tools in $sources_dir ($(du -sh "$sources_dir" | cut -f1))"

mkdir -p "$(dirname "$out_zip")"
rm -f "$out_zip"
# -X: no Unix owners or extra times, so that the same files give the same entries.
(cd "$stage" && zip -q -r -X "$out_zip" Noruinst)
note "$(unzip -Z1 "$out_zip" | grep -vc '/$') files in $out_zip"
note "debug information of ${programs[*]} in $debug_dir"
