#!/usr/bin/env bash
# The Windows package: tools/package_windows.sh builds the zip from the mingw build folder;
# its entries are checked against what a school must get (the installer with its assets, the
# payload with the agent, the watchdog, img\, the settings, the batch, the shortcut, the media
# tools in ffmpeg\bin and their licences) and against what must stay behind (test programs,
# their libraries, build helpers). Every DLL a shipped program or plugin imports is shipped in
# the folder Windows loads it from or is one of Windows' own (a fixed list), and every shipped
# DLL is imported by something shipped.
#   package_test.sh <source root> <mingw build folder>
set -u
root=$1
build=$2
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

test_name=package_test
source "$(dirname "$0")/wine_session.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/noru-package-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

zip=$tmp/Noruinst.zip
if ! OUT_ZIP=$zip NORU_WIN_BUILD=$build bash "$root/tools/package_windows.sh" >"$tmp/package.log" 2>&1; then
    cat "$tmp/package.log"
    say "FAIL: the package script failed"
    exit 1
fi
mapfile -t entries < <(unzip -Z1 "$zip" | grep -v '/$')
say "${#entries[@]} files in the zip"
printf '%s\n' "${entries[@]}" >"$tmp/entries"

has() { grep -qxF "$1" "$tmp/entries" || { say "missing: $1"; return 1; }; }
inst=Noruinst
pay=$inst/payload/Norudesk
required=(
    "$inst/Noruinst.exe" "$inst/assets/NORU.ico" "$inst/assets/bg_installer.jpg"
    "$inst/assets/logo.png" "$inst/Qt5Core.dll" "$inst/Qt5Gui.dll" "$inst/Qt5Widgets.dll"
    "$inst/platforms/qwindows.dll" "$inst/libstdc++-6.dll"
    "$pay/Norudesk.exe" "$pay/Norustart.exe" "$pay/Norustart.bat" "$pay/Norudesk.lnk"
    "$pay/norudesk_settings.json" "$pay/Qt5Core.dll" "$pay/Qt5Gui.dll" "$pay/Qt5Widgets.dll"
    "$pay/libturbojpeg.dll" "$pay/libsodium-23.dll" "$pay/libcurl-4.dll" "$pay/libportaudio-2.dll"
    "$pay/libstdc++-6.dll" "$pay/libgcc_s_seh-1.dll" "$pay/libwinpthread-1.dll"
    "$pay/platforms/qwindows.dll" "$pay/styles/qwindowsvistastyle.dll"
    "$pay/mediaservice/wmfengine.dll" "$pay/mediaservice/dsengine.dll"
    "$pay/imageformats/qjpeg.dll" "$pay/imageformats/qico.dll"
    "$pay/img/NORU.ico" "$pay/img/logo.png" "$pay/img/bg.jpg" "$pay/img/lock_screen.png"
    "$pay/img/icons/chat.png" "$pay/img/icons/hand.png"
    "$pay/ffmpeg/bin/ffmpeg.exe" "$pay/ffmpeg/bin/ffplay.exe" "$pay/ffmpeg/bin/ffprobe.exe"
    "$pay/ffmpeg/bin/SDL2.dll" "$pay/ffmpeg/bin/avcodec-59.dll" "$pay/ffmpeg/bin/avdevice-59.dll"
    "$pay/licenses/ffmpeg/copyright" "$pay/licenses/ffmpeg/COPYING.GPLv2"
    "$pay/licenses/ffmpeg/COPYING.LGPLv2.1" "$pay/licenses/ffmpeg/source.txt"
    "$pay/licenses/x264/copyright" "$pay/licenses/x264/COPYING"
    "$pay/licenses/libsdl2/copyright" "$pay/licenses/libsdl2/LICENSE.txt"
    "$pay/licenses/mingw-w64/copyright"
    "$pay/mpv/mpv.exe" "$pay/mpv/libass-9.dll" "$pay/mpv/avcodec-59.dll"
    "$pay/licenses/mpv/copyright" "$pay/licenses/libass/copyright"
    "$pay/licenses/harfbuzz/copyright" "$pay/licenses/fribidi/copyright"
    "$pay/licenses/freetype/copyright" "$pay/licenses/gcc-mingw-w64/copyright"
)
all_required() {
    local e ok=0
    for e in "${required[@]}"; do has "$e" || ok=1; done
    return $ok
}
check "the installer, its assets and the payload's runtime files are in the zip" all_required

# Beside the zip: every Debian source package the Windows libraries and tools were built from
# (the list the prefix records), whole as its .dsc names it, with our recipes, and the zip
# says where they are.
sources_given() {
    local dir=$tmp/Noruinst-sources pkg ver dsc f size ok=0 n=0
    has "$pay/licenses/SOURCES.txt" || return 1
    local prefix
    prefix=$(sed -n 's/^NORU_WINDEPS_PREFIX:PATH=//p' "$build/CMakeCache.txt")
    while read -r pkg ver; do
        n=$((n + 1))
        dsc=$dir/${pkg}_${ver#*:}.dsc
        [ -f "$dsc" ] || { say "no source package $pkg $ver beside the zip"; ok=1; continue; }
        unzip -p "$zip" "$pay/licenses/SOURCES.txt" | grep -qF "$pkg $ver" ||
            { say "SOURCES.txt does not name $pkg $ver"; ok=1; }
        while read -r size f; do
            [ "$(stat -c %s "$dir/$f" 2>/dev/null)" = "$size" ] ||
                { say "$f (named in $(basename "$dsc")) missing or of the wrong size"; ok=1; }
        done < <(awk '/^Files:/ { on = 1; next } on && /^ / { print $2, $3; next } { on = 0 }' "$dsc")
    done < <(sed -n 's/^source //p' "$prefix/windeps.txt")
    [ "$n" -gt 0 ] || { say "the prefix lists no sources"; ok=1; }
    tar -tJf "$dir/norudesk-windows-recipes.tar.xz" | grep -qx 'tools/windows_deps/recipes.sh' ||
        { say "the recipes are not beside the zip"; ok=1; }
    return $ok
}
check "the sources of the shipped libraries and tools are beside the zip" sources_given

# Nothing a test or a build step uses: the only programs are the three of the product and the
# media tools it starts.
shipped_programs=(
    "$inst/Noruinst\.exe" "$pay/Norudesk\.exe" "$pay/Norustart\.exe"
    "$pay/ffmpeg/bin/ffmpeg\.exe" "$pay/ffmpeg/bin/ffplay\.exe" "$pay/ffmpeg/bin/ffprobe\.exe"
    "$pay/mpv/mpv\.exe"
)
only_product_programs() {
    local bad
    bad=$(grep -iE '\.exe$' "$tmp/entries" | grep -vxE "$(IFS='|'; echo "${shipped_programs[*]}")")
    [ -z "$bad" ] || { say "other programs: $bad"; return 1; }
}
check "no program but Noruinst.exe, Norudesk.exe, Norustart.exe and the media tools" \
    only_product_programs
# Windows' file names ignore case: two entries that differ only in it are one file there.
no_case_twins() {
    local twins
    twins=$(tr '[:upper:]' '[:lower:]' <"$tmp/entries" | sort | uniq -d)
    [ -z "$twins" ] || { say "names that differ only in case: $twins"; return 1; }
}
check "no two names differ only in case" no_case_twins
# Debian's copyright file names every licence of a shipped tool's source; source.txt the
# exact source package.
licences_ok() {
    local d ok=0
    for d in "$tmp/x/$pay"/licenses/*/; do
        [ -s "$d/copyright" ] || { say "no copyright file in ${d#"$tmp/x/"}"; ok=1; }
    done
    grep -q '^License: GPL-2+' "$tmp/x/$pay/licenses/ffmpeg/copyright" || ok=1
    grep -qx 'Debian source package ffmpeg [0-9]*:[0-9.]*-.*' \
        "$tmp/x/$pay/licenses/ffmpeg/source.txt" || { say "ffmpeg: no source version"; ok=1; }
    return $ok
}
nothing_test_only() {
    local bad
    bad=$(grep -iE '(^|/)(Qt5Test\.dll|[^/]*gtest[^/]*|[^/]*gmock[^/]*|[^/]*_test[^/]*|CMakeLists\.txt|[^/]*\.py|[^/]*\.cmake|[^/]*\.o(bj)?|[^/]*\.a)$' \
        "$tmp/entries")
    [ -z "$bad" ] || { say "test or build files: $bad"; return 1; }
}
check "no test library, test data or build file" nothing_test_only

mkdir -p "$tmp/x"
unzip -q "$zip" -d "$tmp/x"
# The built file without its debug information and stamped with its own time, as the
# package ships it.
# The product's three programs also carry the link to their .debug file beside the zip.
debug_dir=$tmp/Noruinst-debug
shipped_form() { # built file, output
    SOURCE_DATE_EPOCH=$(stat -c %Y "$1") "${STRIP:-x86_64-w64-mingw32-strip}" --strip-debug \
        -o "$2" "$1"
    case $(basename "$1") in
    Norudesk.exe | Norustart.exe | Noruinst.exe)
        (cd "$debug_dir" && SOURCE_DATE_EPOCH=$(stat -c %Y "$1") \
            "${OBJCOPY:-x86_64-w64-mingw32-objcopy}" \
            --add-gnu-debuglink="$(basename "$1" .exe).debug" "$2")
        ;;
    esac
}
same_as_built() {
    local f ok=0 dir rel
    for f in "$inst|Noruinst.exe" "$inst|Qt5Core.dll" "$inst|platforms/qwindows.dll" \
        "$pay|Norudesk.exe" "$pay|Norustart.exe" "$pay|libturbojpeg.dll" \
        "$pay|imageformats/qjpeg.dll"; do
        dir=${f%%|*} rel=${f#*|}
        shipped_form "$build/bin/$rel" "$tmp/form" || { ok=1; continue; }
        cmp -s "$tmp/form" "$tmp/x/$dir/$rel" || { say "differs: $dir/$rel"; ok=1; }
    done
    cmp -s "$root/installer/Norustart.bat" "$tmp/x/$pay/Norustart.bat" || { say "differs: batch"; ok=1; }
    return $ok
}
check "the shipped programs are the built ones, without their debug information" same_as_built

# Windows programs: GUI subsystem (no console window), a manifest with the right execution
# level, version information, the icon; no debug information shipped, all of it in the
# .debug file the program links to.
sections() { "$objdump" -h "$1" | awk '{ print $2 }'; }
version=$(sed -n 's/^project(Norudesk VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# The version strings of the resource section (UTF-16): "Name=value" lines.
version_text() {
    python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
for key in ("FileVersion", "ProductVersion", "OriginalFilename", "ProductName"):
    k = key.encode("utf-16-le") + b"\0\0"
    at = data.find(k)
    if at < 0:
        continue
    at += len(k)
    at += (-at) % 4  # the value starts on a 32-bit boundary
    end = data.find(b"\0\0", at)
    while end >= 0 and (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    print(key + "=" + data[at:end].decode("utf-16-le", "replace"))
PY
}
programs_ok() {
    local ok=0 f level name pe
    for f in "$inst|Noruinst.exe|requireAdministrator" "$pay|Norudesk.exe|asInvoker" \
        "$pay|Norustart.exe|asInvoker"; do
        IFS='|' read -r dir name level <<<"$f"
        pe=$tmp/x/$dir/$name
        "$objdump" -p "$pe" | grep -q '^Subsystem.*(Windows GUI)' || { say "$name: not a GUI program"; ok=1; }
        sections "$pe" | grep -qx .rsrc || { say "$name: no resources"; ok=1; }
        grep -qaF "level=\"$level\"" "$pe" || { say "$name: no $level manifest"; ok=1; }
        grep -qaF 'PerMonitorV2' "$pe" || { say "$name: no per-monitor DPI awareness"; ok=1; }
        grep -qaF 'Microsoft.Windows.Common-Controls' "$pe" || { say "$name: no common controls 6"; ok=1; }
        grep -qaF '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' "$pe" || { say "$name: no supportedOS"; ok=1; }
        # Version strings are UTF-16 in the resource section.
        version_text "$pe" | grep -qx "FileVersion=$version" ||
            { say "$name: no version information $version"; ok=1; }
        version_text "$pe" | grep -qx "OriginalFilename=$name" ||
            { say "$name: its version information names another file"; ok=1; }
        sections "$pe" | grep -q '^\.debug_' && { say "$name: debug information shipped"; ok=1; }
        sections "$pe" | grep -qx .gnu_debuglink || { say "$name: no debug link"; ok=1; }
        sections "$debug_dir/${name%.exe}.debug" | grep -qx .debug_info ||
            { say "$name: no debug information in its .debug file"; ok=1; }
    done
    return $ok
}
check "the programs are GUI programs with manifest, version, icon and a debug link" programs_ok
check "the package says it is unsigned" grep -qx 'package_windows: unsigned (set NORU_SIGN_PFX and NORU_SIGN_PASSWORD to sign)' "$tmp/package.log"

# Signing with a throwaway self-signed certificate: every shipped .exe and .dll verifies.
signed_ok() {
    local s=$tmp/sign ok=0 f n=0
    mkdir -p "$s"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$s/key.pem" -out "$s/cert.pem" -days 2 \
        -subj "/CN=Norudesk test signer" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 || return 1
    openssl pkcs12 -export -out "$s/signer.pfx" -inkey "$s/key.pem" -in "$s/cert.pem" \
        -passout pass:'test pass' >/dev/null 2>&1 || return 1
    OUT_ZIP=$s/Noruinst.zip NORU_WIN_BUILD=$build NORU_SIGN_PFX=$s/signer.pfx \
        NORU_SIGN_PASSWORD='test pass' bash "$root/tools/package_windows.sh" >"$s/log" 2>&1 ||
        { cat "$s/log"; return 1; }
    grep -q '^package_windows: signed [0-9]* programs and libraries$' "$s/log" || { cat "$s/log"; return 1; }
    mkdir -p "$s/x"
    unzip -q "$s/Noruinst.zip" -d "$s/x"
    while IFS= read -r -d '' f; do
        n=$((n + 1))
        osslsigncode verify -CAfile "$s/cert.pem" -in "$f" >"$s/verify.log" 2>&1 ||
            { say "not verified: ${f#"$s/x/"}"; tail -5 "$s/verify.log"; ok=1; }
    done < <(find "$s/x" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    say "$n signatures checked"
    [ "$n" -gt 10 ] || ok=1
    # The password never reaches a command line or the log.
    grep -qF 'test pass' "$s/log" && { say "the password is in the log"; ok=1; }
    return $ok
}
check "signed with a self-signed certificate, every program and library verifies" signed_ok

# The shell link's header: its size (0x4C) and the link class id.
is_shell_link() {
    [ "$(head -c 20 "$tmp/x/$pay/Norudesk.lnk" | od -An -tx1 | tr -d ' \n')" = \
        4c0000000114020000000000c000000000000046 ]
}
check "Norudesk.lnk is a shell link" is_shell_link
check "the link points at C:\\Norudesk\\Norudesk.exe" \
    grep -qaF 'C:\Norudesk\Norudesk.exe' "$tmp/x/$pay/Norudesk.lnk"
check "the tools' licence folders hold Debian's copyright files and the source versions" licences_ok
check "the settings are JSON" python3 -c 'import json, sys; json.load(open(sys.argv[1]))' \
    "$tmp/x/$pay/norudesk_settings.json"

# What Windows itself provides (System32); a name outside this list that nothing ships is a
# missing DLL on a school's PC.
declare -A system_dll=()
for d in advapi32 avrt bcrypt comctl32 comdlg32 crypt32 d3d11 d3d9 dnsapi dwmapi dwrite dxgi \
    dxva2 gdi32 imm32 iphlpapi kernel32 mpr msvcrt netapi32 ntdll ole32 oleaut32 psapi rpcrt4 \
    secur32 setupapi shell32 shlwapi user32 userenv uxtheme version winmm wldap32 ws2_32 \
    wtsapi32 mf mfplat mfreadwrite evr ksuser dsound opengl32 normaliz wintrust shcore hid \
    cfgmgr32 powrprof mswsock winhttp wininet urlmon; do
    system_dll[$d.dll]=1
done
system_dll[winspool.drv]=1
is_system_dll() { [ -n "${system_dll[${1,,}]:-}" ] || [[ ${1,,} == api-ms-win-* ]]; }

# The DLL closure of one program folder, both ways: every import of a program or plugin in it
# (sub-folders too, except the named ones, which are folders of their own) is shipped in it or
# comes with Windows, and every DLL shipped in it is imported by something there.
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'; }
closure_ok() { # folder, sub-folders that are not part of it...
    local dir=$1 ok=0 pe dll f n
    shift
    local -a prune=()
    for f in "$@"; do prune+=(-path "$dir/$f" -prune -o); done
    local -A shipped=() used=()
    # The agent loads these by name at their first use: no import names them.
    used[libcurl-4.dll]=1
    used[libportaudio-2.dll]=1
    while IFS= read -r -d '' f; do
        n=$(basename "$f")
        shipped[${n,,}]=1
    done < <(find "$dir" -maxdepth 1 -type f -iname '*.dll' -print0)
    while IFS= read -r -d '' pe; do
        while IFS= read -r dll; do
            used[${dll,,}]=1
            [ -n "${shipped[${dll,,}]:-}" ] && continue
            is_system_dll "$dll" && continue
            say "${pe#"$tmp/x/"} imports $dll, which is neither beside it nor part of Windows"
            ok=1
        done < <(imports "$pe")
    done < <(find "$dir" "${prune[@]}" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    for dll in "${!shipped[@]}"; do
        [ -n "${used[$dll]:-}" ] || { say "${dir#"$tmp/x/"}: $dll is imported by nothing shipped"; ok=1; }
    done
    return $ok
}
check "the installer's folder has the DLLs it imports and no others" closure_ok "$tmp/x/$inst" payload
check "the payload has the DLLs it imports and no others" closure_ok "$tmp/x/$pay" ffmpeg mpv
check "ffmpeg\\bin has the DLLs its programs import and no others" closure_ok "$tmp/x/$pay/ffmpeg/bin"
check "mpv\\ has the DLLs mpv.exe imports and no others" closure_ok "$tmp/x/$pay/mpv"
if [ "$failures" -ne 0 ]; then
    echo "---- entries"
    cat "$tmp/entries"
fi
finish_checks package
