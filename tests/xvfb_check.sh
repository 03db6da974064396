#!/usr/bin/env bash
# Installs Kelvaro into a scratch prefix and runs it under Xvfb as a user would see it:
# 1. With no window manager, on our sample document: the page area on the real screen must
#    match the page that Ghostscript wrote.
# 2. Under openbox, two sessions opened and closed with Ctrl+Q: the title the window manager
#    reads must be exactly "Kelvaro", then "Kelvaro  --sample.ps--", and the outer size stored
#    in the settings file must come back unchanged session after session.
# 3. Under openbox, a click on the page, Ctrl+A and Ctrl+C: another X client reads the page's
#    text from the clipboard and from the primary selection.
# Args: BUILD_DIR SOURCE_DIR COMPARE_TOOL CLIPBOARD_TOOL
set -euo pipefail
build=$1 src=$2 compare=$3 clipboard=$4
work=$(mktemp -d)
cleanup() {
  # The viewer closes as from the close box on SIGTERM: let it finish before its files go.
  [ -n "${viewer:-}" ] && { kill "$viewer" 2>/dev/null; wait "$viewer" 2>/dev/null; } || true
  [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null || true
  for p in ${wm:-}; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$src/tests/poll.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp "$src/examples/sample.ps" "$work/sample.ps"

# Let the server pick a free display and tell us its number. -noreset: between the parts no
# client is connected, and a server resetting then turns the next one away.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xserver=$!
until_ok 10 test -s "$work/displayfd" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/displayfd")"
echo "Xvfb on $DISPLAY"

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
conf="$XDG_CONFIG_HOME/Nimbrel/Kelvaro.conf"
mkdir -p "$XDG_CONFIG_HOME/Nimbrel"

# --- 1. The page on the screen ----------------------------------------------------------------
# A known place for the window: no window manager runs, so the client area stands there.
printf '[General]\nWindowLeft=40\nWindowTop=30\nWindowWidth=900\nWindowHeight=800\n' >"$conf"
QT_QPA_PLATFORM=xcb "$work/prefix/bin/kelvaro" "$work/sample.ps" >"$work/viewer.log" 2>&1 &
viewer=$!
info="$work/prefix/bin/KLV_PBMS/sample/PBMINFO.TXT"
until_ok 60 test -f "$info" || { echo "the conversion did not end"; cat "$work/viewer.log"; exit 1; }
# The page area stands at 64, 0 of the client area, 900 - 71 by 800 - 45, inside a 2-pixel frame;
# a page narrower or shorter than it stands in its middle.
# The paint after the last tick comes when it comes: compare until it matches or time is up.
shot="$build/xvfb-screen.png"
page_shown() {
  local first="$work/prefix/bin/KLV_PBMS/sample/001.pbm" w h area_w=$((900 - 71 - 4)) area_h=$((800 - 45 - 4))
  read -r w h < <(head -c 200 "$first" | sed -n 3p)
  # The picture is the reduced page and its 4-pixel white edge.
  local pw=$(( w / 2 + 4 )) ph=$(( h / 2 + 4 ))
  local in_x=$(( pw < area_w ? (area_w - pw) / 2 : 0 )) in_y=$(( ph < area_h ? (area_h - ph) / 2 : 0 ))
  QT_QPA_PLATFORM=xcb "$compare" "$first" $((40 + 64 + 2 + in_x)) $((30 + 2 + in_y)) \
    $((area_w - in_x)) $((area_h - in_y)) "$shot" >"$work/compare.log" 2>&1
}
until_ok 20 page_shown || { cat "$work/compare.log"; echo "the screen as grabbed is in $shot"; exit 1; }
cat "$work/compare.log"
kill "$viewer"
wait "$viewer" 2>/dev/null || true
viewer=

# --- 2. Under a window manager: the title and the size over sessions --------------------------
openbox >"$work/openbox.log" 2>&1 &
wm=$!
until_ok 20 xprop -root _NET_SUPPORTING_WM_CHECK || { echo "openbox did not start"; cat "$work/openbox.log"; exit 1; }
until_ok 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || { echo "openbox is not managing"; cat "$work/openbox.log"; exit 1; }

stored_size() {
  local w h
  w=$(sed -n 's/^WindowWidth=//p' "$conf")
  h=$(sed -n 's/^WindowHeight=//p' "$conf")
  echo "${w}x${h}"
}
title_of() {
  xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}
framed() {
  xprop -id "$1" _NET_FRAME_EXTENTS | grep -q "= "
}

# session TITLE [FILE]: starts the viewer, checks the window manager's title, closes it with Ctrl+Q;
# with the file and COPY set, copies the first page's text first and checks what X clients read.
session() {
  local want=$1 wid=""
  shift
  QT_QPA_PLATFORM=xcb "$work/prefix/bin/kelvaro" "$@" >"$work/viewer.log" 2>&1 &
  viewer=$!
  find_window() { wid=$(xdotool search --onlyvisible --pid "$viewer" | head -n1) && [ -n "$wid" ]; }
  local deadline=$((SECONDS + 30))
  until find_window; do
    ((SECONDS < deadline)) || { echo "no window appeared"; cat "$work/viewer.log"; exit 1; }
    sleep 0.1
  done
  until_ok 20 framed "$wid" || { echo "openbox did not frame the window"; exit 1; }
  until_ok 20 sh -c "xprop -id $wid _NET_WM_NAME | grep -qF -- '= \"$want\"'" || true
  local title
  title=$(title_of "$wid")
  if [ "$title" != "$want" ]; then
    echo "the window manager shows the title \"$title\", not \"$want\""
    exit 1
  fi
  echo "title as the window manager reads it: \"$title\""
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
  until_ok 10 sh -c "[ \"\$(xdotool getactivewindow)\" = $wid ]" || { echo "the window did not get the focus"; exit 1; }
  if [ -n "${COPY:-}" ]; then
    copy_page "$wid"
  fi
  xdotool key --clearmodifiers ctrl+q
  until_ok 20 sh -c "! kill -0 $viewer" || { echo "Ctrl+Q did not close the window"; exit 1; }
  wait "$viewer" || { echo "the viewer exited with a failure"; cat "$work/viewer.log"; exit 1; }
  viewer=
}

# copy_page WINDOW: once the text of the sample's pages is read, a click on the page (which takes
# the keys there), Ctrl+A and Ctrl+C; both selections must then hold page 1's text.
copy_page() {
  local text="$work/prefix/bin/KLV_PBMS/sample/003.txt"
  until_ok 60 test -f "$text" || { echo "the text of the pages was not read"; cat "$work/viewer.log"; exit 1; }
  printf '%s\n' "Kelvaro" "A small, fast viewer for PostScript documents." "Text at 24 points" "Text at 18 points" \
    "Text at 12 points reads smoothly after the grey reduction." \
    "Text at 9 points: the quick brown fox jumps over the lazy dog." \
    "Text at 6 points: five greys keep even small type legible on screen." >"$work/want.txt"
  printf 'Page 1 of 3' >>"$work/want.txt"
  xdotool mousemove --window "$1" 300 200 click 1
  xdotool key --clearmodifiers ctrl+a ctrl+c
  local mode
  for mode in clipboard selection; do
    read_it() { QT_QPA_PLATFORM=xcb "$clipboard" "$mode" >"$work/$mode.txt" 2>"$work/$mode.log" && cmp -s "$work/want.txt" "$work/$mode.txt"; }
    until_ok 20 read_it || {
      echo "the $mode holds:"; cat "$work/$mode.txt" "$work/$mode.log"; echo; echo "not:"; cat "$work/want.txt"; exit 1
    }
    echo "the $mode holds the first page's text, as another X client reads it"
  done
}

printf '[General]\nWindowWidth=900\nWindowHeight=700\n' >"$conf"
session "Kelvaro"
first=$(stored_size)
COPY=1 session "Kelvaro  --sample.ps--" "$work/sample.ps"
second=$(stored_size)
echo "stored outer size: 900x700 at first, then $first, then $second"
if [ "$first" != "900x700" ] || [ "$second" != "900x700" ]; then
  echo "the stored outer size changed over sessions with no resize"
  cat "$conf"
  exit 1
fi
