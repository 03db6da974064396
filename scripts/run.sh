#!/usr/bin/env bash
# Builds the viewer alone (no tests, no benchmarks) in build-run/ and opens it on the files
# given, or on our sample document. Building the program builds all it starts or loads (its text
# run, its print dialog), so it works here as it does installed. With no display it runs on the
# offscreen platform and saves a picture of the window.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-run"
KELVARO_PACKAGES=run KELVARO_TARGETS=kelvaro "$here/scripts/setup.sh" "$build" -DKELVARO_TESTS=OFF
[ $# -gt 0 ] || set -- "$here/examples/sample.ps"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot="$build/kelvaro-window.png"
  echo "No display: running on the offscreen platform."
  # A login gives a runtime folder; where none was given (a container, su, ssh as root) Qt warns
  # that it has none. This run gets one of its own.
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-runtime.XXXXXX")
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
  fi
  QT_QPA_PLATFORM=offscreen "$build/kelvaro" --screenshot "$shot" -- "$@"
  echo "The window as it was shown is in $shot"
else
  exec "$build/kelvaro" -- "$@"
fi
