#!/usr/bin/env bash
# Cross-builds the Windows libraries (Qt 5 base and multimedia, TurboJPEG, PortAudio,
# libsodium, libcurl, nlohmann-json) and media tools (SDL2, x264, ffmpeg with ffplay and
# ffprobe; mpv with libass, HarfBuzz, FriBidi and FreeType) from Debian's source packages with
# mingw-w64 into a prefix named after the recipe, and prints that prefix as the last line on
# stdout.
#
# The prefix is ${NORU_CACHE_DIR:-$HOME/.cache/norudesk}/windeps-<hash>, the hash taken over
# the recipe files: a changed recipe builds a new prefix, an unchanged one is reused at once
# (no root, no network). The build runs in a scratch folder and installs into <prefix>.tmp,
# which is renamed to <prefix> only when everything is in place, so an interrupted build
# never looks complete. A cold build needs root or sudo for apt (sources and build tools).
#
# Environment: NORU_CACHE_DIR (cache root), NORU_WINDEPS_KEEP_WORK=1 (keep the scratch
# folder after a successful build; it is always kept after a failed one), NORU_WINDEPS_JOBS
# (parallel jobs of each chain; default: the number of cores).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
recipe_dir=$root/tools/windows_deps
cache=${NORU_CACHE_DIR:-$HOME/.cache/norudesk}
host=x86_64-w64-mingw32

say() { echo "windeps: $*"; }
die() {
    say "error: $*"
    exit 1
}

# Everything that decides what lands in the prefix; the smoke test is not part of it.
recipe_files() {
    (
        cd "$root"
        printf '%s\n' tools/build_windows_deps.sh tools/windows_deps/recipes.sh \
            tools/windows_deps/sources.txt cmake/toolchain-mingw64.cmake
        find tools/windows_deps/patches -type f
    ) | LC_ALL=C sort
}
recipe_hash() {
    (cd "$root" && recipe_files | xargs -d '\n' sha256sum) | sha256sum | cut -c1-12
}

hash=$(recipe_hash)
prefix=$cache/windeps-$hash

if [ -d "$prefix" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
# One build per recipe at a time; a second caller waits and then finds the prefix.
exec 9>"$prefix.lock"
flock 9
if [ -d "$prefix" ]; then
    echo "$prefix"
    exit 0
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        die "needs root or sudo for: $*"
    fi
}

# --- build tools --------------------------------------------------------------------------
# Keep in step with tools/packages.txt.
needed=(dpkg-dev patch xz-utils make g++ cmake ninja-build pkg-config perl nasm
    autoconf automake libtool g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix meson)
missing=()
for p in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
apt_updated=0
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    as_root apt-get update -q
    apt_updated=1
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- Debian source entries ----------------------------------------------------------------
# deb-src for the same mirrors and suites as the machine's binary entries, in a file of our
# own; rewritten only when it would change.
src_list=""
src_text=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    if ! grep -Eq '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
        src_list=/etc/apt/sources.list.d/noru-src.sources
        src_text=$(sed -E 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
    fi
elif [ -f /etc/apt/sources.list ]; then
    src_list=/etc/apt/sources.list.d/noru-src.list
    src_text=$(sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list)
fi
if [ -n "$src_list" ] && [ "$(cat "$src_list" 2>/dev/null)" != "$src_text" ]; then
    say "writing $src_list"
    printf '%s\n' "$src_text" | as_root tee "$src_list" >/dev/null
    apt_updated=0
fi

mapfile -t sources < <(grep -Ev '^[[:space:]]*(#|$)' "$recipe_dir/sources.txt")
have_sources() {
    local line pkg ver
    for line in "${sources[@]}"; do
        read -r pkg ver <<<"$line"
        grep -qx "Version: $ver" <<<"$(apt-cache showsrc --only-source "$pkg" 2>/dev/null)" || return 1
    done
}
if [ "$apt_updated" -eq 0 ] && ! have_sources; then
    as_root apt-get update -q
fi
have_sources || die "a pinned source version is not on the mirror; see apt-cache showsrc and tools/windows_deps/sources.txt"

# --- scratch folder and staging prefix ----------------------------------------------------
# We hold the lock: whatever an earlier run of this recipe left behind is stale.
rm -rf "$prefix.tmp" "$prefix".work.*
work=$(mktemp -d "$prefix.work.XXXXXX")
stage=$prefix.tmp
mkdir -p "$stage" "$work/src" "$work/build" "$work/logs" "$work/bin" "$cache/debsrc"

# The posix-thread compilers under the plain target names, first on PATH.
for t in gcc g++ c++ cpp gcc-ar gcc-nm gcc-ranlib; do
    ln -s "/usr/bin/$host-$t-posix" "$work/bin/$host-$t"
done

t_all=$(date +%s)

# Downloads are kept across recipes (apt skips files it already has, after checking them).
say "fetching sources"
t0=$(date +%s)
apt_opts=()
# Our cache folder is not readable by apt's sandbox user; say so instead of being warned.
[ "$(id -u)" -eq 0 ] && apt_opts=(-o APT::Sandbox::User=root)
for line in "${sources[@]}"; do
    read -r pkg ver <<<"$line"
    (cd "$cache/debsrc" && apt-get "${apt_opts[@]}" source -q --download-only "$pkg=$ver") \
        >>"$work/logs/sources.log" 2>&1 || {
        tail -n 20 "$work/logs/sources.log"
        die "apt-get source $pkg=$ver failed"
    }
    # apt has checked every file against the signed index; unpack as apt-get source would.
    dpkg-source --no-check -x "$cache/debsrc/${pkg}_${ver#*:}.dsc" "$work/src/$pkg" \
        >>"$work/logs/sources.log" 2>&1 || die "unpacking $pkg failed (see $work/logs/sources.log)"
done
say "sources $(($(date +%s) - t0)) s"

export WD_SRC=$work/src WD_BUILD=$work/build WD_PREFIX=$stage WD_HOST=$host
export WD_JOBS=${NORU_WINDEPS_JOBS:-$(nproc)}
export WD_TOOLCHAIN=$root/cmake/toolchain-mingw64.cmake WD_PATCHES=$recipe_dir/patches
export PATH=$work/bin:$PATH
# Never let a cross configure see the build machine's own libraries.
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH=""
unset PKG_CONFIG_SYSROOT_DIR CC CXX CFLAGS CXXFLAGS LDFLAGS CPPFLAGS

# Runs build_<name> in a shell of its own (there errexit holds, whatever the caller tests),
# output to its log; fd 3 carries the timing lines to our stdout.
run_lib() {
    local name=$1 start
    start=$(date +%s)
    if WD_STEP=$name bash -euo pipefail -c '. "$1"; "$2"' run_lib "$recipe_dir/recipes.sh" \
        "build_${name//-/_}" 3>&1 >"$work/logs/$name.log" 2>&1 </dev/null; then
        say "$name done in $(($(date +%s) - start)) s"
    else
        say "$name FAILED after $(($(date +%s) - start)) s; last lines of $work/logs/$name.log:"
        tail -n 40 "$work/logs/$name.log" | sed 's/^/  | /'
        return 1
    fi
}

# Qt is one long chain; the small libraries need nothing from it and spend much of their
# time in serial configure scripts, so they run beside it.
run_small() {
    run_lib libjpeg-turbo && run_lib portaudio && run_lib libsodium && run_lib curl &&
        run_lib nlohmann-json
}
run_qt() { run_lib qtbase && run_lib qtmultimedia; }
# The media tools need nothing of the other two chains either.
run_media() {
    run_lib sdl2 && run_lib x264 && run_lib ffmpeg && run_lib freetype && run_lib fribidi &&
        run_lib harfbuzz && run_lib libass && run_lib mpv
}
# Both chains in the background: a signal ends the wait at once, and the trap ends the
# compilers of both instead of leaving them running.
kill_tree() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
}
run_qt &
qt_pid=$!
run_small &
small_pid=$!
run_media &
media_pid=$!
trap 'kill_tree "$qt_pid"; kill_tree "$small_pid"; kill_tree "$media_pid"' EXIT
trap 'exit 130' INT TERM
qt_rc=0
wait "$qt_pid" || qt_rc=1
small_rc=0
wait "$small_pid" || small_rc=1
media_rc=0
wait "$media_pid" || media_rc=1
trap - EXIT INT TERM
[ $qt_rc -eq 0 ] && [ $small_rc -eq 0 ] && [ $media_rc -eq 0 ] ||
    die "build failed; scratch folder kept: $work"

# --- finish the prefix --------------------------------------------------------------------
# libtool archives and manuals are of no use to a cross build.
rm -f "$stage"/lib/*.la
rm -rf "$stage/share/man" "$stage/share/doc" "$stage/doc"
# Text files (pkg-config, CMake, qmake .pri/.prl, curl-config) name the staging path; after
# the rename it is the prefix. Qt's CMake packages and qmake find their own location.
grep -rlIF -- "$stage" "$stage" | while IFS= read -r f; do
    WD_FROM=$stage WD_TO=$prefix perl -pi -e 's/\Q$ENV{WD_FROM}\E/$ENV{WD_TO}/g' "$f"
done

# A build that "succeeded" without one of these is not complete.
expected=(
    bin/Qt5Core.dll bin/Qt5Gui.dll bin/Qt5Widgets.dll bin/Qt5Network.dll bin/Qt5Concurrent.dll
    bin/Qt5Multimedia.dll bin/Qt5MultimediaWidgets.dll bin/qmake bin/moc bin/rcc bin/uic
    plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll
    plugins/audio/qtaudio_windows.dll plugins/mediaservice/dsengine.dll
    plugins/mediaservice/wmfengine.dll
    lib/cmake/Qt5/Qt5Config.cmake lib/cmake/Qt5Multimedia/Qt5MultimediaConfig.cmake
    bin/libturbojpeg.dll include/turbojpeg.h lib/pkgconfig/libturbojpeg.pc
    bin/libportaudio-2.dll include/portaudio.h lib/pkgconfig/portaudio-2.0.pc
    bin/libsodium-23.dll include/sodium.h lib/pkgconfig/libsodium.pc
    bin/libcurl-4.dll include/curl/curl.h lib/pkgconfig/libcurl.pc
    include/nlohmann/json.hpp share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake
    bin/SDL2.dll include/SDL2/SDL.h lib/pkgconfig/sdl2.pc
    lib/libx264.a include/x264.h lib/pkgconfig/x264.pc
    bin/ffmpeg.exe bin/ffplay.exe bin/ffprobe.exe
    bin/avcodec-59.dll bin/avformat-59.dll bin/avdevice-59.dll bin/avfilter-8.dll
    bin/avutil-57.dll bin/swresample-4.dll bin/swscale-6.dll bin/libwinpthread-1.dll
    include/libavcodec/avcodec.h lib/pkgconfig/libavcodec.pc lib/pkgconfig/libavformat.pc
    lib/pkgconfig/libavfilter.pc lib/pkgconfig/libavutil.pc lib/pkgconfig/libswresample.pc
    lib/pkgconfig/libswscale.pc lib/pkgconfig/libavdevice.pc
    share/licenses/libsdl2/copyright share/licenses/x264/copyright
    share/licenses/ffmpeg/copyright
    bin/libfreetype-6.dll bin/libfribidi-0.dll bin/libharfbuzz-0.dll bin/libass-9.dll
    lib/pkgconfig/libass.pc bin/mpv.exe share/licenses/freetype/copyright
    share/licenses/fribidi/copyright share/licenses/harfbuzz/copyright
    share/licenses/libass/copyright share/licenses/mpv/copyright bin/libgcc_s_seh-1.dll
    share/licenses/gcc-mingw-w64/copyright
)
for f in "${expected[@]}"; do
    [ -e "$stage/$f" ] || die "missing after the build: $f (scratch folder kept: $work)"
done

{
    echo "recipe $hash"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) on $(nproc) cores, $WD_JOBS jobs a chain, in $(($(date +%s) - t_all)) s"
    echo "compiler $("$host-g++-posix" -dumpfullversion) (posix threads)"
    printf 'source %s\n' "${sources[@]}"
} >"$stage/windeps.txt"

mv -T "$stage" "$prefix"
if [ "${NORU_WINDEPS_KEEP_WORK:-0}" = 1 ]; then say "scratch folder kept: $work"; else rm -rf "$work"; fi
say "built in $(($(date +%s) - t_all)) s, $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
