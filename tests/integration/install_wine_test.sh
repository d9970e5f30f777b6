#!/usr/bin/env bash
# The shipped installer under Wine, as a school uses it: the zip of tools/package_windows.sh is
# unpacked, Noruinst.exe is started from it and its start button clicked (Wine's X11 driver on
# an X server of this test's own, in a Wine prefix of its own), over an earlier installation.
# Then C:\Norudesk holds the payload (an earlier installation's own files kept), the
# all-users desktop the shortcut (the user's own copy and the capture drivers' icons gone,
# other shortcuts kept) and the all-users Startup folder the batch. The shortcut is
# opened as a double click opens it: the installed Norudesk.exe connects to the Linux console
# simulator on loopback. The batch is run as a logon runs it: the installed Norustart.exe starts
# the installed Norudesk.exe, and starts it again after it is killed.
#   install_wine_test.sh <wine loader> <source root> <mingw build folder> <Linux console_sim>
# As root it runs in network and PID namespaces of its own. Screenshots go to $NORU_ARTIFACTS
# (default: the working folder).
set -u
test_name=install_wine
source "$(dirname "$0")/wine_session.sh"
enter_own_namespaces optional "$@"
wine=$1
root=$2
build=$3
sim=$4
[ -f "$sim" ] || { say "FAIL: missing $sim (tools/test_windows.sh builds it in <build>/host)"; exit 1; }

open_wine_session noru-install-wine inst_pid

# The zip, as it would go onto a USB stick.
if ! OUT_ZIP=$tmp/Noruinst.zip NORU_WIN_BUILD=$build bash "$root/tools/package_windows.sh" \
    >"$tmp/package.log" 2>&1; then
    cat "$tmp/package.log"
    say "FAIL: the package script failed"
    exit 1
fi
mkdir -p "$tmp/usb"
unzip -q "$tmp/Noruinst.zip" -d "$tmp/usb" || { say "FAIL: unzip"; exit 1; }

start_private_xvfb
# Wine links the profile's shell folders to the Unix home's: a home of the test's own keeps
# the installer's shortcuts off the real desktop.
export HOME=$tmp/home
mkdir -p "$HOME"
init_wine_prefix

public=$(unix_path "$(winvar PUBLIC)")
programdata=$(unix_path "$(winvar ProgramData)")
profile=$(unix_path "$(winvar USERPROFILE)")
local_unix=$(unix_path "$(winvar LOCALAPPDATA)")
dest=$(unix_path 'C:\Norudesk')
common_desktop=$public/Desktop
common_startup="$programdata/Microsoft/Windows/Start Menu/Programs/StartUp"
user_desktop=$profile/Desktop
say "all-users desktop $common_desktop, Startup $common_startup, user desktop $user_desktop"
[ -d "$public" ] && [ -d "$programdata" ] && [ -d "$profile" ] && [ -n "$dest" ] ||
    { say "FAIL: Wine did not report its folders"; exit 1; }

# What an earlier set-up left: the user's own shortcut, a capture driver's icon, another
# program's shortcut.
mkdir -p "$user_desktop" "$common_desktop"
echo old >"$user_desktop/Norudesk.lnk"
echo capture >"$common_desktop/NORU Screen Capturer.lnk"
echo other >"$common_desktop/Calculator.lnk"
# An earlier installation: an older agent, and a file of its own that stays.
mkdir -p "$dest/log"
echo older >"$dest/Norudesk.exe"
echo kept >"$dest/log/earlier.log"

inst_dir=$tmp/usb/Noruinst
(cd "$inst_dir" && exec "$wine" Noruinst.exe) >"$tmp/installer.log" 2>&1 </dev/null &
inst_pid=$!
if wid=$(wait_window '^Application Installer$' 60); then
    say "ok: the installer's window is up ($wid)"
    sleep 1
    mkdir -p "$artifacts"
    import -window root "$artifacts/install_wine_window.png" 2>/dev/null
    # The start button: the left half of the button row at the bottom of the 520 x 260 window.
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    say "window at $X,$Y size ${WIDTH}x$HEIGHT"
    check "the window has its fixed size 520 x 260" test "$WIDTH" = 520 -a "$HEIGHT" = 260
    xdotool mousemove $((X + WIDTH / 4)) $((Y + HEIGHT - 30)) click 1
    if done_wid=$(wait_window '^Hoàn tất$' 120); then
        say "ok: the box \"Hoàn tất\" says the installation is done"
        import -window root "$artifacts/install_wine_done.png" 2>/dev/null
        # Its OK button has the focus: Return closes the box, and then the window.
        xdotool mousemove --window "$done_wid" 10 10 click 1 key Return
        ended() {
            local i
            for ((i = 0; i < 200; i++)); do
                kill -0 "$inst_pid" 2>/dev/null || return 0
                sleep 0.1
            done
            return 1
        }
        check "the installer ends after the box" ended
    else
        check "the installation finishes with \"Hoàn tất\"" false
        import -window root "$artifacts/install_wine_failed.png" 2>/dev/null
    fi
else
    check "the installer's window \"Application Installer\" shows" false
fi

same_tree() {
    diff -r -x earlier.log -x Noruinst.exe "$inst_dir/payload/Norudesk" "$dest" >"$tmp/diff" 2>&1 ||
        { head "$tmp/diff"; return 1; }
}
check "C:\\Norudesk holds the whole payload, the older agent replaced" same_tree
check "the earlier installation's own file stays" grep -qx kept "$dest/log/earlier.log"
check "the all-users desktop has the shortcut" \
    cmp -s "$inst_dir/payload/Norudesk/Norudesk.lnk" "$common_desktop/Norudesk.lnk"
check "the user's own copy of the shortcut is gone" test ! -e "$user_desktop/Norudesk.lnk"
check "the capture driver's icon is gone" test ! -e "$common_desktop/NORU Screen Capturer.lnk"
check "another program's shortcut stays" test -f "$common_desktop/Calculator.lnk"
check "the all-users Startup folder has the batch" \
    cmp -s "$root/installer/Norustart.bat" "$common_startup/Norustart.bat"
check "the installation keeps its own copy of the installer for its uninstall" \
    cmp -s "$inst_dir/Noruinst.exe" "$dest/Noruinst.exe"
reg_value() { # name
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Norudesk' /v "$1" \
        2>/dev/null </dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
check "Apps & Features lists it: name, publisher, the quiet uninstall command" \
    test "$(reg_value DisplayName)|$(reg_value Publisher)|$(reg_value QuietUninstallString)" = \
    'Norudesk|NORU|"C:\Norudesk\Noruinst.exe" /quiet /uninstall'

# The installed programs, started the ways the installation provides. The agent finds the
# console through the profile it remembers, and runs unattended: no modal boxes (the
# watchdog passes its environment on).
start_console "$sim"
remember_console
export NORU_NO_MODAL_BOXES=1
# The command lines of this prefix's processes (Wine 8's tasklist prints nothing): Wine
# names each process by its Windows path.
wine_procs() {
    local p
    for p in /proc/[0-9]*; do
        tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        tr '\0' ' ' <"$p/cmdline" 2>/dev/null
        echo
    done
}
kill_agent() { # the number of the connection that must close
    "$wine" taskkill /F /IM Norudesk.exe >>"$tmp/kill.log" 2>&1 </dev/null
    wait_lines "$tmp/console.log" "^CLOSED $1( |\$)" 1 30
}

# The desktop shortcut, opened as a double click opens it.
"$wine" start "$(winvar PUBLIC)\Desktop\Norudesk.lnk" >"$tmp/shortcut.log" 2>&1 </dev/null
check "the desktop shortcut starts the installed agent, which connects" \
    wait_lines "$tmp/console.log" '^CONNECTED 1 127\.0\.0\.1:' 1 90
wine_procs >"$tmp/tasks0"
check "the shortcut's agent is C:\\Norudesk\\Norudesk.exe" \
    grep -qiF 'C:\Norudesk\Norudesk.exe' "$tmp/tasks0"
check "the console sees that agent go when it is killed" kill_agent 1

# The logon: the Startup batch starts the installed watchdog, which starts the agent.
"$wine" cmd /c "$(winvar ProgramData)\Microsoft\Windows\Start Menu\Programs\StartUp\Norustart.bat" \
    >"$tmp/batch.log" 2>&1 </dev/null
check "the batch's watchdog starts the installed agent, which connects" \
    wait_lines "$tmp/console.log" '^CONNECTED 2 127\.0\.0\.1:' 1 90
wine_procs >"$tmp/tasks1"
check "C:\\Norudesk\\Norustart.exe runs" grep -qiF 'C:\Norudesk\Norustart.exe' "$tmp/tasks1"
check "C:\\Norudesk\\Norudesk.exe runs" grep -qiF 'C:\Norudesk\Norudesk.exe' "$tmp/tasks1"
check "the console sees the killed agent go" kill_agent 2
check "the watchdog starts the agent again, which connects again" \
    wait_lines "$tmp/console.log" '^CONNECTED 3 127\.0\.0\.1:' 1 90

# The watchdog's own log (Wine runs programs as an administrator: under ProgramData).
wlog=$(find "$programdata/NORU/logs" "$local_unix/NORU/logs" -name 'watchdog_S*.log' 2>/dev/null | head -n 1)
say "watchdog log: ${wlog:-none}"
check "the watchdog logged two starts of C:\\Norudesk\\Norudesk.exe and the exit between" \
    awk '/Launch command: \[.C:\\Norudesk\\Norudesk\.exe.\]/ { l = 1 }
         /Started client PID=/ && l { pid[++s] = $NF }
         /Client exited with code/ && s == 1 { e = 1 }
         END { exit !(l && s >= 2 && e && pid[1] != pid[2]) }' "${wlog:-/dev/null}"

# An upgrade while the installed watchdog and agent run: a newer package (every file with a
# time of its own, a changed default setting), installed unattended over the school's
# edited settings.
cp -a "$tmp/usb" "$tmp/usb2"
new_payload=$tmp/usb2/Noruinst/payload/Norudesk
python3 - "$new_payload/norudesk_settings.json" <<'PY'
import json, sys
p = sys.argv[1]
d = json.load(open(p, encoding="utf-8"))
d["upgrade_marker"] = "v2"
open(p, "w", encoding="utf-8").write(json.dumps(d, ensure_ascii=False, indent=2) + "\n")
PY
find "$tmp/usb2" -exec touch -h -d '2031-02-03 04:05:06' {} +
python3 - "$dest/norudesk_settings.json" <<'PY'
import json, sys
p = sys.argv[1]
d = json.load(open(p, encoding="utf-8"))
d["school_edit"] = True
open(p, "w", encoding="utf-8").write(json.dumps(d, ensure_ascii=False, indent=2) + "\n")
PY
cp "$dest/norudesk_settings.json" "$tmp/edited_settings.json"
wine_procs >"$tmp/tasks2"
check "before the upgrade the installed agent runs" grep -qiF 'C:\Norudesk\Norudesk.exe' "$tmp/tasks2"
(cd "$tmp/usb2/Noruinst" && exec "$wine" Noruinst.exe /quiet) >"$tmp/quiet.log" 2>&1 </dev/null
quiet_rc=$?
qlog=$programdata/NORU/Noruinst.log
check "the quiet upgrade ends with exit code 0" test "$quiet_rc" = 0
check "its log under ProgramData\\NORU ends with the success line" \
    grep -qF 'Installation completed successfully. (exit 0)' "$qlog"
check "it ended the watchdog before the agent" \
    awk '/Ended [0-9]+ Norustart.exe/ { w = NR } /Ended [0-9]+ Norudesk.exe/ { a = NR } END { exit !(w && a && w < a) }' "$qlog"
check "the running agent's connection closed for the upgrade" \
    wait_lines "$tmp/console.log" '^CLOSED 3( |$)' 1 60
every_file_new() {
    local ok=0 rel
    while IFS= read -r -d '' f; do
        rel=${f#"$new_payload/"}
        [ "$rel" = norudesk_settings.json ] && continue
        cmp -s "$f" "$dest/$rel" || { say "not the new file: $rel"; ok=1; continue; }
        [ "$(stat -c %Y "$dest/$rel")" = "$(stat -c %Y "$f")" ] || { say "old time: $rel"; ok=1; }
    done < <(find "$new_payload" -type f -print0)
    return $ok
}
check "every file of the installation is the new one" every_file_new
check "the edited settings are kept" cmp -s "$tmp/edited_settings.json" "$dest/norudesk_settings.json"
check "the new default settings lie beside them as .new" \
    cmp -s "$new_payload/norudesk_settings.json" "$dest/norudesk_settings.json.new"
check "no staging or old folder is left" test ! -e "${dest}_Staging" -a ! -e "${dest}_Old"
check "the installer started the watchdog again, whose agent connects" \
    wait_lines "$tmp/console.log" '^CONNECTED 4 127\.0\.0\.1:' 1 90
wine_procs >"$tmp/tasks3"
check "the watchdog runs again from C:\\Norudesk" grep -qiF 'C:\Norudesk\Norustart.exe' "$tmp/tasks3"

# The unattended uninstall, run as Apps & Features runs it: the installation's own copy.
"$wine" 'C:\Norudesk\Noruinst.exe' /quiet /uninstall >"$tmp/uninstall.log" 2>&1 </dev/null
un_rc=$?
check "the quiet uninstall ends with exit code 0" test "$un_rc" = 0
check "its log says so" grep -qF 'Uninstall completed successfully. (exit 0)' "$qlog"
check "the agent is gone" wait_lines "$tmp/console.log" '^CLOSED 4( |$)' 1 60
dest_gone() {
    local i
    for i in $(seq 60); do [ -e "$dest" ] || return 0; sleep 1; done
    return 1
}
check "C:\\Norudesk is gone (its last files once the uninstaller has ended)" dest_gone
check "the Startup batch and the shortcut are gone" \
    test ! -e "$common_startup/Norustart.bat" -a ! -e "$common_desktop/Norudesk.lnk"
check "the Apps & Features entry is gone" test -z "$(reg_value DisplayName)"

console quit
exec 5>&-

if [ "$failures" -ne 0 ]; then
    echo "---- watchdog log"
    [ -n "$wlog" ] && cat "$wlog"
    echo "---- processes"
    cat "$tmp/tasks0" "$tmp/tasks1"
    echo "---- quiet runs' log"
    cat "$programdata/NORU/Noruinst.log" 2>/dev/null
fi
finish_checks package installer console shortcut batch kill
