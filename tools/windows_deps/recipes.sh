# How each library is cross-built for Windows. tools/build_windows_deps.sh sources this file
# in a shell of its own for each library (bash -euo pipefail) and calls build_<name> with:
#   WD_SRC/<source package>  the unpacked Debian source (Debian's patches applied)
#   WD_BUILD                 a folder for out-of-tree builds
#   WD_PREFIX                where to install (the staging prefix, renamed when all is done)
#   WD_JOBS, WD_HOST, WD_TOOLCHAIN, WD_PATCHES
# and PATH starting with a folder in which x86_64-w64-mingw32-gcc/g++ are the posix-thread
# compilers, so that qmake's CROSS_COMPILE and autotools' --host pick the same compilers as
# cmake/toolchain-mingw64.cmake. Output goes to the library's log; wd_time also reports to fd 3.

wd_time() {
    local label=$1 start rc
    shift
    start=$(date +%s)
    echo "== $label: $*"
    "$@" && rc=0 || rc=$?
    local line="windeps: $WD_STEP $label $(($(date +%s) - start)) s (exit $rc)"
    echo "$line"
    echo "$line" >&3
    return $rc
}

# Our patches on top of Debian's, in name order.
wd_apply_patches() {
    local pkg=$1 dir=$2 p
    for p in "$WD_PATCHES/$pkg"/*.patch; do
        [ -e "$p" ] || continue
        echo "== patch $(basename "$p")"
        patch -d "$dir" -p1 --forward --batch <"$p"
    done
}

wd_autotools() {
    # configure script, then its arguments; builds in WD_BUILD/<step>
    local configure=$1
    shift
    mkdir -p "$WD_BUILD/$WD_STEP" && cd "$WD_BUILD/$WD_STEP"
    wd_time configure "$configure" --host="$WD_HOST" --prefix="$WD_PREFIX" \
        --enable-shared --disable-static CFLAGS=-O2 "$@" </dev/null
    wd_time build make -j"$WD_JOBS"
    wd_time install make install
}

wd_cmake() {
    # source folder, then extra cache entries; builds in WD_BUILD/<step>
    local src=$1
    shift
    wd_time configure cmake -S "$src" -B "$WD_BUILD/$WD_STEP" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$WD_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$WD_PREFIX" "$@"
    wd_time build cmake --build "$WD_BUILD/$WD_STEP" -j"$WD_JOBS"
    wd_time install cmake --install "$WD_BUILD/$WD_STEP"
}

build_qtbase() {
    local src=$WD_SRC/qtbase-opensource-src
    wd_apply_patches qtbase-opensource-src "$src"
    mkdir -p "$WD_BUILD/qtbase" && cd "$WD_BUILD/qtbase"
    # MAKEFLAGS: configure bootstraps qmake with make, serially unless told otherwise.
    # -no-opengl: the agent draws with QPainter only, and the GL-free build runs under Wine
    # without any GL driver. -no-feature-tabletevent: Debian's repacked source lacks the
    # Wintab header. Schannel gives Qt Network TLS without OpenSSL.
    export MAKEFLAGS=-j$WD_JOBS
    wd_time configure "$src/configure" -prefix "$WD_PREFIX" \
        -xplatform win32-g++ -device-option CROSS_COMPILE="$WD_HOST-" \
        -release -shared -opensource -confirm-license \
        -nomake examples -nomake tests \
        -no-opengl -no-feature-tabletevent -no-direct2d \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -qt-doubleconversion \
        -no-dbus -no-icu -no-openssl -schannel \
        -no-sql-sqlite -no-sql-odbc </dev/null
    unset MAKEFLAGS
    wd_time build make -j"$WD_JOBS"
    wd_time install make -j"$WD_JOBS" install
    # The bundled static libraries are named by their build path; they are installed too.
    local f
    for f in "$WD_PREFIX"/mkspecs/modules/qt_ext_*.pri; do
        WD_FROM=$WD_BUILD/qtbase/lib WD_TO=$WD_PREFIX/lib \
            perl -pi -e 's/\Q$ENV{WD_FROM}\E/$ENV{WD_TO}/g' "$f"
    done
}

build_qtmultimedia() {
    local src=$WD_SRC/qtmultimedia-opensource-src
    wd_apply_patches qtmultimedia-opensource-src "$src"
    mkdir -p "$WD_BUILD/qtmultimedia" && cd "$WD_BUILD/qtmultimedia"
    # Media Foundation (wmfengine) plays the exam's MP3/AAC/M4A/WAV clips; DirectShow
    # (dsengine) stays as Qt's fallback. Our patch makes the WMF test find mingw-w64's
    # lower-case import libraries; -wmf turns a failed test into a failed build.
    wd_time configure "$WD_PREFIX/bin/qmake" "$src" -- -wmf -directshow </dev/null
    wd_time build make -j"$WD_JOBS"
    wd_time install make -j"$WD_JOBS" install
}

build_libjpeg_turbo() {
    # SIMD on (nasm): it is most of TurboJPEG's speed.
    wd_cmake "$WD_SRC/libjpeg-turbo" -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=ON -DWITH_JPEG8=ON \
        -DREQUIRE_SIMD=ON
}

build_portaudio() {
    local src=$WD_SRC/portaudio19
    wd_apply_patches portaudio19 "$src"
    # The CMake build of this version refuses WASAPI outside Visual Studio: use autotools.
    wd_autotools "$src/configure" --with-winapi=wmme,wasapi
    # Only portaudio.h is installed; the host API extensions are public API too.
    install -m 644 "$src"/include/pa_win_wasapi.h "$src"/include/pa_win_wmme.h \
        "$src"/include/pa_win_waveformat.h "$WD_PREFIX/include/"
}

build_libsodium() {
    local src=$WD_SRC/libsodium
    # Debian's source is the git tree: no generated configure.
    (cd "$src" && wd_time autoreconf autoreconf -fi)
    wd_autotools "$src/configure"
}

build_curl() {
    local src=$WD_SRC/curl
    # As Debian's rules do for the plain libcurl: take off the two last patches of the
    # series, which turn the tree into the GnuTLS and NSS flavours.
    (cd "$src" && patch -R -p1 --batch <debian/patches/99_nss.patch &&
        patch -R -p1 --batch <debian/patches/90_gnutls.patch)
    (cd "$src" && wd_time autoreconf autoreconf -fi)
    # HTTP and HTTPS only, TLS through Schannel and the Windows certificate store.
    wd_autotools "$src/configure" --with-schannel --without-openssl --without-gnutls \
        --without-ca-bundle --without-ca-path --without-zlib --without-brotli --without-zstd \
        --without-libpsl --without-librtmp --without-libidn2 --without-nghttp2 \
        --without-libssh2 --without-libgsasl \
        --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
        --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
        --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
        --disable-ntlm-wb
}

build_nlohmann_json() {
    # Header-only: installed for its CMake package and pkg-config file.
    wd_cmake "$WD_SRC/nlohmann-json3" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# Programs we ship carry their licences: Debian's copyright file (it names every licence of
# the source), the upstream licence files given, and the exact source package they came from.
wd_licenses() {
    local pkg=$1 src=$WD_SRC/$1 dst=$WD_PREFIX/share/licenses/$1 f
    shift
    mkdir -p "$dst"
    cp "$src/debian/copyright" "$dst/copyright"
    for f in "$@"; do cp "$src/$f" "$dst/"; done
    echo "Debian source package $pkg $(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)" \
        >"$dst/source.txt"
}

build_sdl2() {
    # Only for ffplay's window and sound: no joystick, haptic or sensor support, no tests.
    wd_cmake "$WD_SRC/libsdl2" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF \
        -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF
    wd_licenses libsdl2 LICENSE.txt
}

build_x264() {
    # The library only, static, for ffmpeg's libx264 encoder (the sample student's screen is
    # sent as H.264 through it); its assembly needs nasm.
    local src=$WD_SRC/x264
    mkdir -p "$WD_BUILD/x264" && cd "$WD_BUILD/x264"
    wd_time configure "$src/configure" --host="$WD_HOST" --cross-prefix="$WD_HOST-" \
        --prefix="$WD_PREFIX" --enable-static --disable-cli --disable-opencl \
        --disable-lavf --disable-swscale --disable-ffms --disable-gpac --disable-lsmash \
        </dev/null
    wd_time build make -j"$WD_JOBS"
    wd_time install make install-lib-static
    wd_licenses x264 COPYING
}

# What the agent's ffmpeg, ffplay and ffprobe command lines use, and what mpv needs to play
# the usual media files; everything else is left out.
wd_ffmpeg_components=(
    --enable-indev=gdigrab,dshow,lavfi
    --enable-protocol=file,pipe,udp
    --enable-demuxer=mpegts,h264,hevc,aac,mp3,flac,wav,mov,matroska,avi,ogg,mpegps,m4v
    --enable-demuxer=mjpeg,image2,ac3,eac3,asf
    --enable-muxer=mpegts,flac,wav,null
    --enable-decoder=h264,hevc,mpeg4,mpeg2video,mpeg1video,mjpeg,vp8,vp9,theora,bmp,rawvideo
    --enable-decoder=aac,aac_latm,mp3,mp3float,mp2,mp2float,flac,vorbis,opus,ac3,eac3,alac
    --enable-decoder=wmav2,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s32le,pcm_f32le,pcm_u8
    --enable-decoder=pcm_alaw,pcm_mulaw
    --enable-encoder=libx264,flac,pcm_s16le,wrapped_avframe
    --enable-parser=h264,hevc,aac,aac_latm,mpegaudio,flac,mpeg4video,mpegvideo,vp8,vp9,ac3
    --enable-parser=opus,vorbis,mjpeg
    --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,aac_adtstoasc
    --enable-filter=format,aformat,scale,aresample,asetpts,setpts,amix,volume,null,anull
    --enable-filter=trim,atrim,crop,transpose,hflip,vflip,rotate,pad,fps
    --enable-filter=sine,anullsrc,testsrc,testsrc2,color
)

build_ffmpeg() {
    # Shared libraries, so that mpv links the same ones. --disable-autodetect: nothing from
    # the build machine or the prefix is picked up unless named here. GPL because of
    # libx264; no nonfree parts.
    local src=$WD_SRC/ffmpeg
    mkdir -p "$WD_BUILD/ffmpeg" && cd "$WD_BUILD/ffmpeg"
    wd_time configure "$src/configure" --prefix="$WD_PREFIX" \
        --enable-cross-compile --cross-prefix="$WD_HOST-" --arch=x86_64 --target-os=mingw32 \
        --pkg-config=pkg-config --enable-shared --disable-static \
        --disable-autodetect --enable-w32threads --enable-sdl2 \
        --enable-gpl --enable-libx264 \
        --disable-everything --disable-doc --disable-postproc --disable-debug \
        --enable-ffmpeg --enable-ffplay --enable-ffprobe \
        "${wd_ffmpeg_components[@]}" </dev/null
    wd_time build make -j"$WD_JOBS"
    wd_time install make install
    # avutil imports the compiler's thread library: beside the programs, they run from bin/.
    cp "$("$WD_HOST-gcc" -print-file-name=libwinpthread-1.dll)" "$WD_PREFIX/bin/"
    mkdir -p "$WD_PREFIX/share/licenses/mingw-w64"
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$WD_PREFIX/share/licenses/mingw-w64/"
    echo "Debian package mingw-w64-x86-64-dev $(dpkg-query -W -f '${Version}' mingw-w64-x86-64-dev)" \
        >"$WD_PREFIX/share/licenses/mingw-w64/source.txt"
    wd_licenses ffmpeg LICENSE.md COPYING.GPLv2 COPYING.GPLv3 COPYING.LGPLv2.1 COPYING.LGPLv3
}

# --- mpv and what its subtitles and on-screen text need ------------------------------------

wd_meson() {
    # source folder, then meson options; builds in WD_BUILD/<step>. The cross file names the
    # compilers through PATH, as autotools' --host does. --wrap-mode=nodownload: a missing
    # dependency fails the configure instead of being fetched.
    local src=$1 cross=$WD_BUILD/$WD_STEP.cross
    shift
    cat >"$cross" <<CROSS
[binaries]
c = '$WD_HOST-gcc'
cpp = '$WD_HOST-g++'
ar = '$WD_HOST-gcc-ar'
nm = '$WD_HOST-gcc-nm'
ranlib = '$WD_HOST-gcc-ranlib'
strip = '$WD_HOST-strip'
windres = '$WD_HOST-windres'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
    wd_time configure meson setup "$WD_BUILD/$WD_STEP" "$src" --cross-file "$cross" \
        --prefix="$WD_PREFIX" --libdir=lib --buildtype=release --default-library=shared \
        --wrap-mode=nodownload "$@" </dev/null
    wd_time build ninja -C "$WD_BUILD/$WD_STEP" -j"$WD_JOBS"
    wd_time install meson install -C "$WD_BUILD/$WD_STEP" --no-rebuild --strip
}

build_freetype() {
    # Its own copy of zlib's inflate reads gzip-compressed fonts; no PNG, bzip2, Brotli or
    # HarfBuzz (that one is built on top of it).
    wd_meson "$WD_SRC/freetype" -Dzlib=internal -Dpng=disabled -Dbzip2=disabled \
        -Dbrotli=disabled -Dharfbuzz=disabled -Dtests=disabled
    wd_licenses freetype LICENSE.TXT docs/FTL.TXT docs/GPLv2.TXT
}

build_fribidi() {
    wd_meson "$WD_SRC/fribidi" -Ddocs=false
    wd_licenses fribidi COPYING
}

build_harfbuzz() {
    # Shaping with FreeType only: no GLib, Cairo, ICU or introspection.
    wd_meson "$WD_SRC/harfbuzz" -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled \
        -Dcairo=disabled -Dchafa=disabled -Dicu=disabled -Dtests=disabled \
        -Dintrospection=disabled -Ddocs=disabled -Dbenchmark=disabled
    wd_licenses harfbuzz COPYING
    # It imports libgcc's __popcountdi2: the compiler's DLL goes beside it, as winpthread does.
    cp "$("$WD_HOST-gcc" -print-file-name=libgcc_s_seh-1.dll)" "$WD_PREFIX/bin/"
    mkdir -p "$WD_PREFIX/share/licenses/gcc-mingw-w64"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$WD_PREFIX/share/licenses/gcc-mingw-w64/"
    echo "Debian package gcc-mingw-w64-base $(dpkg-query -W -f '${Version}' gcc-mingw-w64-base)" \
        >"$WD_PREFIX/share/licenses/gcc-mingw-w64/source.txt"
}

build_libass() {
    # Fonts come from DirectWrite (Windows' own font list) instead of fontconfig.
    wd_autotools "$WD_SRC/libass/configure" --disable-fontconfig --enable-directwrite \
        --disable-libunibreak
    wd_licenses libass COPYING
}

build_mpv() {
    # Only what the agent uses: playback from files and standard input, the JSON IPC server
    # (a named pipe on Windows, always built), WASAPI sound, and two video outputs that need
    # nothing beyond the system's own Direct3D 9 and OpenGL: direct3d and gpu (opengl, win32
    # context). d3d11 would need shaderc and SPIRV-Cross. No Lua, JavaScript, libarchive,
    # iconv or screenshots; --auto-features=disabled keeps new dependencies out.
    wd_meson "$WD_SRC/mpv" --auto-features=disabled -Dlua=disabled -Dgpl=true \
        -Dcplayer=true -Dlibmpv=false -Dbuild-date=false -Dmanpage-build=disabled \
        -Dwasapi=enabled -Ddirect3d=enabled -Dgl=enabled -Dgl-win32=enabled \
        -Dstdatomic=enabled -Dzlib=disabled
    # Not its upstream "Copyright" file: beside Debian's "copyright" the two are one name on
    # Windows (Debian's file carries the same terms, file by file).
    wd_licenses mpv LICENSE.GPL LICENSE.LGPL
}
