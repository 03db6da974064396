#!/usr/bin/env bash
# Installs Kelvaro into a scratch prefix, starts it on our sample document under Xvfb, waits
# for the conversion to end, and compares the page area on the real screen with the page
# that Ghostscript wrote.  Args: BUILD_DIR SOURCE_DIR COMPARE_TOOL
set -euo pipefail
build=$1 src=$2 compare=$3
work=$(mktemp -d)
cleanup() {
  # The viewer closes as from the close box on SIGTERM: let it finish before its files go.
  [ -n "${viewer:-}" ] && { kill "$viewer" 2>/dev/null; wait "$viewer" 2>/dev/null; } || true
  [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp "$src/examples/sample.ps" "$work/sample.ps"

# Let the server pick a free display and tell us its number.
exec 3<> "$work/displayfd" || true
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xserver=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
echo "Xvfb on $DISPLAY"

# A known place for the window: no window manager runs, so the client area stands there.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME/Nimbrel"
printf '[General]\nWindowLeft=40\nWindowTop=30\nWindowWidth=900\nWindowHeight=800\n' \
  > "$XDG_CONFIG_HOME/Nimbrel/Kelvaro.conf"
QT_QPA_PLATFORM=xcb "$work/prefix/bin/kelvaro" "$work/sample.ps" >"$work/viewer.log" 2>&1 &
viewer=$!

info="$work/prefix/bin/KLV_PBMS/sample/PBMINFO.TXT"
for _ in $(seq 600); do [ -f "$info" ] && break; sleep 0.1; done
[ -f "$info" ] || { echo "the conversion did not end"; cat "$work/viewer.log"; exit 1; }
sleep 1 # the paint after the last tick
# The page area stands at 64, 0 of the client area, 900 - 71 by 800 - 45, inside a 2-pixel frame.
shot="$build/xvfb-screen.png"
QT_QPA_PLATFORM=xcb "$compare" "$work/prefix/bin/KLV_PBMS/sample/001.pbm" $((40 + 64 + 2)) $((30 + 2)) \
  $((900 - 71 - 4)) $((800 - 45 - 4)) "$shot" ||
  { echo "the screen as grabbed is in $shot"; exit 1; }
