#!/bin/sh
# Test runner for the Windows build: runs one program under the Wine loader given first.
# Its output goes through a file, not straight into ctest's pipe: Wine's console hosts
# inherit that pipe, and one whose child was ended early can outlive the test, which would
# keep ctest waiting for the pipe to close.
loader=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/noru-wine-out.XXXXXX") || exit 125
"$loader" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
