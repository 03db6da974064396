#!/usr/bin/env bash
# Builds Kelvaro and opens it on the files given, or on our sample document.
# With no display it runs on the offscreen platform and saves a picture of the window.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build"
[ $# -gt 0 ] || set -- "$here/examples/sample.ps"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot="$here/build/kelvaro-window.png"
  echo "No display: running on the offscreen platform."
  QT_QPA_PLATFORM=offscreen "$here/build/kelvaro" --screenshot "$shot" -- "$@"
  echo "The window as it was shown is in $shot"
else
  exec "$here/build/kelvaro" -- "$@"
fi
