#!/usr/bin/env bash
# Checks every C++ source of the tree against .clang-format without changing anything.
# Prints the files clang-format would change and exits 1 when there are any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

dirs=()
for d in agent platform watchdog installer tools tests bench fuzz; do
    [ -d "$d" ] && dirs+=("$d")
done
mapfile -t files < <(find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# One clang-format per file, in parallel; a file that would change prints its name (one short
# write, so parallel names do not mix).
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
    xargs -0 -P "$(nproc)" -I{} sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' _ {} |
    sort)

if [ ${#bad[@]} -gt 0 ]; then
    printf '%s\n' "${bad[@]}"
    echo "check_format: ${#bad[@]} of ${#files[@]} files differ from .clang-format" \
        "(clang-format -i FILE fixes one)" >&2
    exit 1
fi
echo "check_format: all ${#files[@]} files match .clang-format"
