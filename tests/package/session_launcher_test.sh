#!/usr/bin/env bash
# The session launcher of the package picks the temporary folder the watchdog and the agent
# get: a private /tmp/norudesk-UID when it is safe to use, otherwise it leaves TMPDIR alone.
# Each case runs the real script as an unprivileged user on a private /tmp (a mount namespace
# of this test), with a stand-in Norustart beside it that prints what it was given.
#
#   session_launcher_test.sh LAUNCHER
set -euo pipefail
launcher=$(readlink -f "$1")
[ "$(id -u)" = 0 ] || {
    echo "SKIPPED: needs root (a mount namespace and a second user)"
    exit 77
}
user=65534 # nobody
# Outside /tmp: each case mounts a fresh /tmp over it.
work=$(mktemp -d /var/tmp/noru-launcher.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$launcher" "$work/norudesk-session"
cat >"$work/Norustart" <<'EOF'
#!/bin/sh
echo "TMPDIR=${TMPDIR-unset}"
EOF
chmod 755 "$work/norudesk-session" "$work/Norustart"

# name | set-up run as root in the private /tmp | TMPDIR given | expected TMPDIR | expected
# state of /tmp/norudesk-UID afterwards (mode:owner, or "absent")
cases=$(
    cat <<EOF
fresh login|:|unset|/tmp/norudesk-$user|700:$user
earlier login of the same user|install -d -m 700 -o $user /tmp/norudesk-$user|unset|/tmp/norudesk-$user|700:$user
folder made by another user|install -d -m 700 -o 0 /tmp/norudesk-$user|unset|unset|700:0
folder open to others|install -d -m 755 -o $user /tmp/norudesk-$user|unset|unset|755:$user
symbolic link to a folder of the user|install -d -m 700 -o $user /tmp/elsewhere; ln -s /tmp/elsewhere /tmp/norudesk-$user|unset|unset|link
a file in its place|touch /tmp/norudesk-$user|unset|unset|644:0
TMPDIR already set|:|/var/tmp|/var/tmp|absent
EOF
)
failures=0
while IFS='|' read -r name setup given want_tmp want_state; do
    out=$(unshare --mount --propagation private sh -c '
        mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 90
        sh -c "$1" || exit 91
        env_tmp=""
        [ "$3" = unset ] || env_tmp="TMPDIR=$3"
        setpriv --reuid="$4" --regid="$4" --clear-groups \
            env -i PATH=/usr/bin:/bin $env_tmp "$2/norudesk-session"
        d=/tmp/norudesk-$4
        if [ -L "$d" ]; then echo "STATE=link"
        elif [ -e "$d" ]; then echo "STATE=$(stat -c %a:%u "$d")"
        else echo "STATE=absent"; fi
    ' sh "$setup" "$work" "$given" "$user" 2>&1) || {
        echo "FAIL: $name: the case did not run: $out"
        failures=$((failures + 1))
        continue
    }
    got_tmp=$(sed -n 's/^TMPDIR=//p' <<<"$out")
    got_state=$(sed -n 's/^STATE=//p' <<<"$out")
    if [ "$got_tmp" = "$want_tmp" ] && [ "$got_state" = "$want_state" ]; then
        echo "ok: $name"
    else
        echo "FAIL: $name: TMPDIR=$got_tmp (want $want_tmp), folder $got_state (want $want_state)"
        failures=$((failures + 1))
    fi
done <<<"$cases"
[ "$failures" = 0 ]
