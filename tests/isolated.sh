#!/usr/bin/env bash
# Runs one test executable from a copy in a folder of its own, so the page cache it makes
# beside the executable (KLV_PBMS/) and the user folders it falls back to are its own: never
# the build folder, never the real ~/.cache or ~/.config.  Args: EXECUTABLE [ARGS...]
set -euo pipefail
exe=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-test.XXXXXX")
cleanup() {
  chmod -R u+rwx "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir "$work/bin" "$work/cache" "$work/config" "$work/data"
cp "$exe" "$work/bin/"
# Programs the one under test runs from its own folder (KELVARO_BESIDE, ":" between them).
IFS=: read -r -a beside <<<"${KELVARO_BESIDE:-}"
for b in "${beside[@]}"; do
  [ -n "$b" ] && cp "$b" "$work/bin/"
done
# The runs it starts are walled in; the schedules and wrapper scripts of its tests work here.
export KELVARO_TEST_SANDBOX_ALSO="${TMPDIR:-/tmp}"
status=0
XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  "$work/bin/$(basename "$exe")" "$@" || status=$?
exit "$status"
