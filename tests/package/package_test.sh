#!/usr/bin/env bash
# The Debian package from end to end: builds it (a Release tree of its own), checks it with
# lintian, installs it with apt-get into a fresh Debian 12 root made by debootstrap, logs two
# students in there (the autostart entry's command, run twice each as a desktop session and
# the menu would), and checks that each session gets one watchdog and one agent that connects
# to the console simulator on 127.0.0.1, that the watchdog brings a killed agent back, and that
# removing and purging the package stops nobody's programs and keeps the students' profiles.
#
#   package_test.sh SOURCE_DIR [PACKAGE_BUILD_DIR]
#
# Needs root (chroot, mounts) and Debian's mirror (apt-get in the root). The base root is
# cached in $NORU_PKG_CACHE (default ~/.cache/norudesk) as a tar file, and so are the
# downloaded .deb files: a re-run only unpacks. The agents draw on the X server
# $NORU_TEST_DISPLAY (a private Xvfb is started when none answers there; without it, on a
# free display number the server picks).
set -euo pipefail
src=$(cd "$1" && pwd)
build=${2:-$src/build/package}
cache=${NORU_PKG_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/norudesk}
base_tar=$cache/bookworm-minbase.tar
archives=$cache/pkgtest-apt-archives
root=$cache/pkgtest-root
work=$(mktemp -d /tmp/noru-pkgtest.XXXXXX)
failures=0

step() { echo "== $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*"
    exit 1
}
[ "$(id -u)" = 0 ] || die "the package test needs root (debootstrap, chroot, mounts)"
# The installed agents' clean-up ends processes by name (every ffmpeg and ffplay): the whole
# test, with the sessions it starts in the root, runs in a PID namespace of its own, where the
# root's /proc shows only them.
if [ -z "${NORU_PKGTEST_OWN_PIDS:-}" ]; then
    NORU_PKGTEST_OWN_PIDS=1 exec "$src/tests/support/own_pids.sh" bash "$0" "$@"
fi
for tool in lintian debootstrap dpkg-deb dpkg-buildflags cpack xdotool; do
    command -v "$tool" >/dev/null || die "$tool is missing (tools/packages.txt)"
done

# --- the package --------------------------------------------------------------------------
step "building the package in $build"
# Debian's hardening flags, as a package built by dpkg-buildpackage would get them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORU_WERROR=ON \
    -DNORU_BENCH=OFF "-DCMAKE_C_FLAGS=$cppflags $(dpkg-buildflags --get CFLAGS)" \
    "-DCMAKE_CXX_FLAGS=$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log"
    die "configure failed"
}
nice cmake --build "$build" --target Norudesk Norustart noru_admin_hash noru_img console_sim \
    -j"${NORU_PKG_JOBS:-6}" >"$work/build.log" 2>&1 || {
    tail -50 "$work/build.log"
    die "build failed"
}
rm -f "$build"/package/norudesk_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    die "cpack failed"
}
debs=("$build"/package/norudesk_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || die "expected one norudesk_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $deb"

step "lintian"
lintian_out=$(lintian --fail-on error --display-level '>=warning' "$deb" 2>&1) || fail "lintian"
echo "$lintian_out"
grep -q '^E: ' <<<"$lintian_out" && fail "lintian reports errors"

step "contents and fields"
contents=$(dpkg-deb -c "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}')
while read -r want; do
    grep -qxF "$want" <<<"$contents" || fail "the package lacks $want"
done <<'EOF'
./usr/lib/norudesk/Norudesk
./usr/lib/norudesk/Norustart
./usr/lib/norudesk/noru_admin_hash
./usr/lib/norudesk/norudesk-session
./usr/lib/norudesk/img -> ../../share/norudesk/img
./usr/lib/norudesk/norudesk_settings.json -> /etc/norudesk/norudesk_settings.json
./usr/share/norudesk/img/lock_screen.png
./usr/share/norudesk/img/icons/uninstall.png
./etc/norudesk/norudesk_settings.json
./etc/xdg/autostart/norudesk.desktop
./usr/share/applications/norudesk.desktop
./usr/share/icons/hicolor/256x256/apps/norudesk.png
./usr/share/doc/norudesk/copyright
./usr/share/doc/norudesk/changelog.Debian.gz
EOF
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libqt5core5a libqt5gui5 libqt5widgets5 libqt5multimedia5-plugins libx11-6 libxext6 \
    libxtst6 libturbojpeg0 libcurl4 libsodium23 ffmpeg mpv wmctrl; do
    grep -Eq "(^|, )$pkg( |,|$)" <<<"$depends" || fail "Depends lacks $pkg: $depends"
done
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)
for f in /etc/norudesk/norudesk_settings.json /etc/xdg/autostart/norudesk.desktop; do
    grep -qxF "$f" <<<"$conffiles" || fail "$f is not a conffile"
done
if command -v desktop-file-validate >/dev/null; then
    dpkg-deb -x "$deb" "$work/unpacked"
    desktop-file-validate "$work/unpacked/etc/xdg/autostart/norudesk.desktop" \
        "$work/unpacked/usr/share/applications/norudesk.desktop" || fail "a desktop entry is invalid"
else
    fail "desktop-file-validate is missing (tools/packages.txt)"
fi
# Removal stops nobody's programs: the package carries no maintainer scripts that could.
for s in preinst postinst prerm postrm; do
    dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | grep -qx "./$s" && fail "unexpected $s script"
done

# --- a fresh Debian 12 --------------------------------------------------------------------
# Ends whatever still runs inside the root, then unmounts it.
release_root() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    for m in var/cache/apt/archives dev proc; do
        mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
    done
    return 0
}
# start_xvfb and stop_test_services: a private X server unless one answers on the display.
source "$src/tools/test_env.sh"
sim_pid=""
cleanup() {
    release_root
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    stop_test_services
    rm -rf "$work"
}
# One run at a time uses the root: another checkout's test (a second CI run on this machine)
# may be in it, and its clean-up ends what runs there. Held until this process ends; taken
# before the trap, so that a run still waiting releases nothing of the other's.
mkdir -p "$cache"
exec 9>"$cache/pkgtest-root.lock"
if ! flock -n 9; then
    step "waiting for another package test to leave $root"
    flock -w 1800 9 || die "another package test has held $root for 30 minutes"
fi
trap cleanup EXIT
# The Debian mirror this system installs from: the deb822 file of a Debian 12 cloud or
# container image, or the one-line sources.list that the installer and debootstrap write.
debian_mirror() {
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources
    elif [ -f /etc/apt/sources.list ]; then
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { if ($i !~ /security/) { print $i; exit } break } }' \
            /etc/apt/sources.list
    fi
}
mkdir -p "$cache" "$archives/partial"
if [ ! -f "$base_tar" ]; then
    step "debootstrap (once; cached in $base_tar)"
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || die "no Debian mirror in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
    rm -rf --one-file-system "$cache/base-root.tmp"
    debootstrap --variant=minbase bookworm "$cache/base-root.tmp" "$mirror" \
        >"$cache/debootstrap.log" 2>&1 || die "debootstrap failed (see $cache/debootstrap.log)"
    tar -C "$cache/base-root.tmp" -cf "$base_tar.tmp" . && mv "$base_tar.tmp" "$base_tar"
    rm -rf --one-file-system "$cache/base-root.tmp"
fi
step "fresh root in $root"
release_root
rm -rf --one-file-system "$root" && mkdir -p "$root" && tar -C "$root" -xf "$base_tar"
# Debian's own archive only, as on a school's machine: this system's Debian sources, in
# whichever of the two forms it keeps them.
rm -f "$root/etc/apt/sources.list"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
else
    cp /etc/apt/sources.list "$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind "$archives" "$root/var/cache/apt/archives"
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

step "apt-get install ./$(basename "$deb")"
mkdir -p "$root/pkg" && cp "$deb" "$root/pkg/"
in_root apt-get update -q >"$work/apt-update.log" 2>&1 || {
    cat "$work/apt-update.log"
    die "apt-get update failed"
}
if ! in_root sh -c "cd /pkg && apt-get install -y -q ./$(basename "$deb")" >"$work/apt.log" 2>&1; then
    tail -40 "$work/apt.log"
    die "apt-get install of the package failed"
fi
grep -E '^(Setting up|Unpacking) norudesk' "$work/apt.log" | head -2
in_root dpkg-query -W -f '${Status}\n' norudesk | grep -qx 'install ok installed' ||
    die "norudesk is not installed"
for exe in Norudesk Norustart noru_admin_hash; do
    missing=$(in_root ldd "/usr/lib/norudesk/$exe" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$exe: libraries not found in the fresh root: $missing"
done
for prog in ffmpeg ffplay mpv wmctrl; do
    in_root sh -c "command -v $prog" >/dev/null || fail "$prog is not installed by the dependencies"
done
# The agent's resource folder resolves to the installed pictures and settings.
in_root test -f /usr/lib/norudesk/img/lock_screen.png || fail "img/ is not reachable from /usr/lib/norudesk"
in_root test -f /usr/lib/norudesk/norudesk_settings.json || fail "the settings are not reachable"

# --- two students log in ------------------------------------------------------------------
start_xvfb
display=$DISPLAY
xdpyinfo -display "$display" >/dev/null 2>&1 || die "no X server on $display"

"$build/bin/console_sim" --bind 127.0.0.1 --control-port 0 --no-discovery --no-prompt \
    >"$work/console.log" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 1 100); do
    port=$(awk '$1 == "LISTEN" {print $3; exit}' "$work/console.log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || die "the console simulator did not listen: $(cat "$work/console.log")"
echo "console simulator on 127.0.0.1:$port"

autostart_exec=$(sed -n 's/^Exec=//p' "$root/etc/xdg/autostart/norudesk.desktop")
menu_exec=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/norudesk.desktop")
[ -n "$autostart_exec" ] && [ -n "$menu_exec" ] || die "a desktop entry has no Exec line"

students=(student1 student2)
for u in "${students[@]}"; do
    in_root useradd -m -s /bin/sh "$u"
    uid=$(in_root id -u "$u")
    install -d -m 700 -o "$uid" -g "$uid" "$root/run/user/$uid"
    home=$root/home/$u
    install -d -o "$uid" -g "$uid" "$home/.config" "$home/.config/NORU"
    printf '{"preferred_server": {"ip": "127.0.0.1", "port": %s}}\n' "$port" \
        >"$home/.config/NORU/client_profile.json"
    chown "$uid:$uid" "$home/.config/NORU/client_profile.json"
done
# A desktop session's environment; the session starts the autostart entry and the student
# also opens the menu entry, so the session's command runs twice.
login() {
    local u=$1 cmd=$2 uid
    uid=$(in_root id -u "$u")
    chroot --userspec="$u:$u" "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin \
        HOME="/home/$u" USER="$u" LOGNAME="$u" SHELL=/bin/sh LANG=C.UTF-8 DISPLAY="$display" \
        XDG_RUNTIME_DIR="/run/user/$uid" XDG_SESSION_TYPE=x11 NORU_NO_MODAL_BOXES=1 \
        sh -c "$cmd" >/dev/null 2>&1 &
    disown $!
}
for u in "${students[@]}"; do
    login "$u" "$autostart_exec"
    login "$u" "$menu_exec"
done

# Processes of the installed programs: "PID UID" lines for one program.
installed_procs() {
    local p exe
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        [ "$exe" = "$root/usr/lib/norudesk/$1" ] || continue
        echo "${p#/proc/} $(awk '/^Uid:/ {print $2}' "$p/status")"
    done
}
procs_of() { installed_procs "$1" | awk -v u="$2" '$2 == u {print $1}'; }
wait_for() { # wait_for SECONDS COMMAND...
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -ge $end ] && return 1
        sleep 0.25
    done
}
count_lines() { grep -c "$1" "$work/console.log" || true; }
two_screens() { [ "$(awk '$1 == "SCREEN" {print $2}' "$work/console.log" | sort -u | wc -l)" -ge 2 ]; }

step "two sessions: handshake and thumbnails"
wait_for 90 two_screens || fail "thumbnails from two agents did not arrive"
for u in "${students[@]}"; do
    grep -q "^LOGIN [0-9]* $u$" "$work/console.log" || fail "no handshake from $u"
done
# Give a second agent or watchdog time to show itself, then count per student.
sleep 3
declare -A first_watchdog first_agent
for u in "${students[@]}"; do
    uid=$(in_root id -u "$u")
    w=$(procs_of Norustart "$uid")
    a=$(procs_of Norudesk "$uid")
    [ "$(wc -w <<<"$w")" = 1 ] || fail "$u: expected one watchdog, found: ${w:-none}"
    [ "$(wc -w <<<"$a")" = 1 ] || fail "$u: expected one agent, found: ${a:-none}"
    first_watchdog[$u]=$w
    first_agent[$u]=$a
    log=$root/home/$u/.local/state/NORU/logs/watchdog_S0.log
    [ "$(grep -c '=== Watchdog start ===' "$log" 2>/dev/null)" = 1 ] ||
        fail "$u: the watchdog log should hold one start: $(cat "$log" 2>/dev/null)"
    # Each student's lock files sit in a temporary folder of their own.
    for f in noru_watchdog.S0.lock noru_client.S0.lock; do
        [ "$(stat -c %u "$root/tmp/norudesk-$uid/$f" 2>/dev/null)" = "$uid" ] ||
            fail "$u: /tmp/norudesk-$uid/$f is missing or not the student's"
    done
    [ "$(stat -c %a "$root/tmp/norudesk-$uid")" = 700 ] || fail "$u: the temporary folder is open to others"
done
[ "$(count_lines '^CONNECTED ')" = 2 ] || fail "expected two connections: $(grep ^CONNECTED "$work/console.log")"
windows=$(xdotool search --name '^Norudesk \(Client\)$' 2>/dev/null | wc -l)
[ "$windows" = 2 ] || fail "expected the two agents' main windows, found $windows"
if [ -n "${NORU_ARTIFACTS:-}" ]; then
    mkdir -p "$NORU_ARTIFACTS"
    import -window root -display "$display" "$NORU_ARTIFACTS/package_sessions.png" ||
        fail "no screenshot"
fi

step "a second agent in a session leaves at once"
uid1=$(in_root id -u student1)
rc=0
timeout 60 chroot --userspec=student1:student1 "$root" /usr/bin/env -i PATH=/usr/bin:/bin \
    HOME=/home/student1 USER=student1 DISPLAY="$display" TMPDIR="/tmp/norudesk-$uid1" \
    NORU_NO_MODAL_BOXES=1 /usr/lib/norudesk/Norudesk >"$work/second_agent.log" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "a second agent exited with $rc: $(cat "$work/second_agent.log")"
[ "$(count_lines '^CONNECTED ')" = 2 ] || fail "the second agent connected to the console"

step "the watchdog restarts a killed agent"
kill -9 "${first_agent[student1]}"
restarted() {
    local a
    a=$(procs_of Norudesk "$uid1")
    [ -n "$a" ] && [ "$a" != "${first_agent[student1]}" ] && [ "$(count_lines '^CONNECTED ')" -ge 3 ]
}
wait_for 30 restarted || fail "student1's agent did not come back and reconnect"

step "reinstalling keeps the school's settings"
settings=$root/etc/norudesk/norudesk_settings.json
printf '{"input_unlock_letter": "K"}\n' >"$settings"
in_root sh -c "cd /pkg && apt-get install -y -q --reinstall ./$(basename "$deb")" \
    >"$work/reinstall.log" 2>&1 || {
    tail -20 "$work/reinstall.log"
    fail "apt-get install --reinstall failed"
}
grep -q '"K"' "$settings" || fail "reinstalling replaced the edited settings: $(cat "$settings")"
for u in "${students[@]}"; do
    kill -0 "${first_watchdog[$u]}" 2>/dev/null || fail "reinstalling ended $u's watchdog"
done

step "removal stops nothing and keeps the profiles"
for u in "${students[@]}"; do
    sha256sum "$root/home/$u/.config/NORU/client_profile.json" \
        "$root/home/$u/.config/NORU/client_id.json" >>"$work/profiles.sha" ||
        fail "$u: profile files missing before removal"
done
for action in remove purge; do
    in_root apt-get "$action" -y -q norudesk >"$work/$action.log" 2>&1 || {
        cat "$work/$action.log"
        fail "apt-get $action failed"
    }
    for u in "${students[@]}"; do
        kill -0 "${first_watchdog[$u]}" 2>/dev/null || fail "$action ended $u's watchdog"
    done
    kill -0 "${first_agent[student2]}" 2>/dev/null || fail "$action ended student2's agent"
    sha256sum --quiet -c "$work/profiles.sha" || fail "$action changed or removed a profile"
done
[ ! -e "$root/usr/lib/norudesk/Norudesk" ] || fail "purge left the program in place"
[ ! -e "$root/etc/norudesk" ] || fail "purge left /etc/norudesk"

if [ "$failures" = 0 ]; then
    echo "PASS: package installed, two sessions ran one agent each, removal kept everything"
    exit 0
fi
echo "console simulator's log:"
cat "$work/console.log"
exit 1
