#!/usr/bin/env bash
# Builds the Linux tree into build/linux (BUILD_DIR overrides). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/locale.sh"
build=${BUILD_DIR:-$root/build/linux}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
