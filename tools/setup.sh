#!/usr/bin/env bash
# Installs the Debian packages of tools/packages.txt that are missing (needs root or sudo), and
# makes sure a C.UTF-8 locale exists for the scripts (tools/locale.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# One package a line; "#" starts a comment (a line's reason).
mapfile -t pkgs < <(sed -E 's/#.*//; s/[[:space:]]+$//; s/^[[:space:]]+//' "$here/packages.txt" | grep -v '^$')
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's libc ships C.UTF-8; a system without it gets it generated from the locales package.
source "$here/locale.sh" 2>/dev/null
if [ "$(noru_utf8_locale_name)" != C.UTF-8 ]; then
    echo "Generating the C.UTF-8 locale"
    $SUDO localedef -i C -f UTF-8 C.UTF-8 || echo "setup: could not generate C.UTF-8" >&2
fi
