#!/usr/bin/env bash
# Makes docs/dark.png (the page dark, Ctrl+I) and docs/thumbnails.png (the strip, F9): Kelvaro on a
# desktop of its own (tests/xvfb_session.sh: Xvfb and openbox) with the real Ghostscript, the
# keys through the X server (xdotool), the window grabbed from the screen by ImageMagick's import.
# The document is examples/sample.ps with its pages given labels (i, ii, A-1), so the status bar
# shows one. Usage: scripts/reading-screenshots.sh [DOCS-DIR] [BUILD-DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
docs=$(realpath -m "${1:-$here/docs}")
build=$(realpath "${2:-$here/build}")
for tool in import xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cp "$build/kelvaro" "$build"/libkelvaro_window* "$work/bin/"
sed -e 's/^%%Page: 1 1/%%Page: i 1/' -e 's/^%%Page: 2 2/%%Page: ii 2/' -e 's/^%%Page: 3 3/%%Page: A-1 3/' \
  "$here/examples/sample.ps" >"$work/sample.ps"

export KELVARO_WORK="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" KELVARO_DOCS="$docs"
"$here/tests/xvfb_session.sh" bash -c '
set -euo pipefail
wait_for() { for _ in $(seq 300); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done; echo "gave up: $1"; exit 1; }
shot() {
  read -r x y w h < <(xwininfo -id "$wid" | awk "/Absolute upper-left X/{x=\$NF}/Absolute upper-left Y/{y=\$NF}/Width/{w=\$NF}/Height/{h=\$NF}END{print x, y, w, h}")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
}
"$KELVARO_WORK/bin/kelvaro" "$KELVARO_WORK/sample.ps" &
viewer=$!
wait_for "xdotool search --onlyvisible --pid $viewer"
wid=$(xdotool search --onlyvisible --pid $viewer | head -n1)
xdotool windowactivate --sync "$wid"
wait_for "ls \"$KELVARO_WORK\"/bin/KLV_PBMS/sample/PBMINFO.TXT"
xdotool key --clearmodifiers ctrl+i
# The window has redrawn once the keys have been handled and the X server is idle again; a
# moment more for the compositor-free Xvfb to have the pixels.
sleep 1
shot "$KELVARO_DOCS/dark.png"
xdotool key --clearmodifiers ctrl+i F9
sleep 1
shot "$KELVARO_DOCS/thumbnails.png"
xdotool key --clearmodifiers ctrl+q
wait $viewer 2>/dev/null || true
'
echo "wrote $docs/dark.png and $docs/thumbnails.png"
