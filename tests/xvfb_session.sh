#!/usr/bin/env bash
# Runs a command on a desktop of its own, as a user sees Kelvaro: an Xvfb server with the openbox
# window manager, DISPLAY pointing at it and Qt on xcb. Args: COMMAND [ARGS...]
# KELVARO_XFT_DPI, when set, is the Xft.dpi resource of the desktop.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-xvfb.XXXXXX")
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

source "$(dirname "${BASH_SOURCE[0]}")/poll.sh"

for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

# The server picks a free display and tells us its number.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xserver=$!
until_ok 10 test -s "$work/displayfd" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
exec 3>&-
export DISPLAY=":$(head -n1 "$work/displayfd")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
until_ok 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  { echo "openbox did not start"; cat "$work/openbox.log"; exit 1; }
echo "Xvfb and openbox on $DISPLAY"
# KELVARO_XFT_DPI=192: the desktop's scale as a desktop set to 200 % gives it to Qt.
if [ -n "${KELVARO_XFT_DPI:-}" ]; then
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	${KELVARO_XFT_DPI}
"
  echo "Xft.dpi: $KELVARO_XFT_DPI"
fi

export QT_QPA_PLATFORM=xcb
status=0
"$@" || status=$?
exit "$status"
