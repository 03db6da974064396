#!/usr/bin/env bash
# Makes docs/print.png: the desktop's print dialog over the window, with "Options >>" open. Kelvaro
# runs on a desktop of its own (tests/xvfb_session.sh: Xvfb and openbox) against a CUPS scheduler
# of its own with one queue, "office" (so the machine's CUPS is never touched); Ctrl+P and Alt+O
# go through the X server (xdotool), and ImageMagick's import grabs the screen around the window
# and the dialog. Usage: scripts/print-screenshot.sh OUT.png [BUILD-DIR]  (as root, like the tests)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
build=$(realpath "${2:-$here/build}")
for tool in /usr/sbin/cupsd lpadmin import xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-print.XXXXXX")
cleanup() {
  [ -n "${cupsd:-}" ] && kill "$cupsd" 2>/dev/null && wait "$cupsd" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# As in tests/test_print.cpp: cupsd runs its filters as lp, so the folders on the way are open.
chmod 755 "$work"
mkdir -p "$work"/{conf,spool/tmp,cache,state,log}
chown root:lp "$work/spool" "$work/spool/tmp" && chmod 0710 "$work/spool" && chmod 1770 "$work/spool/tmp"
cat >"$work/conf/cupsd.conf" <<CONF
LogLevel warn
Listen $work/cups.sock
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$work/conf/cups-files.conf" <<CONF
FileDevice Yes
SystemGroup root
ServerRoot $work/conf
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
CONF
/usr/sbin/cupsd -f -c "$work/conf/cupsd.conf" -s "$work/conf/cups-files.conf" &
cupsd=$!
export CUPS_SERVER="$work/cups.sock"
for _ in $(seq 100); do lpstat -r 2>/dev/null | grep -qx "scheduler is running" && break; sleep 0.1; done
lpadmin -p office -E -v file:///dev/null -m drv:///sample.drv/generic.ppd -D "Office" 2>/dev/null
lpadmin -d office

export KELVARO_BUILD="$build" KELVARO_OUT="$out" KELVARO_SAMPLE="$here/examples/sample.ps" XDG_CONFIG_HOME="$work/config"
"$here/tests/xvfb_session.sh" bash -c '
set -euo pipefail
wait_for() { for _ in $(seq 200); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done; echo "gave up: $1"; exit 1; }
"$KELVARO_BUILD/kelvaro" "$KELVARO_SAMPLE" &
viewer=$!
wait_for "xdotool search --onlyvisible --pid $viewer"
wid=$(xdotool search --onlyvisible --pid $viewer | head -n1)
xdotool windowactivate --sync "$wid"
wait_for "ls \"$KELVARO_BUILD\"/KLV_PBMS/sample/PBMINFO.TXT"
xdotool key --clearmodifiers ctrl+p
wait_for "xdotool search --onlyvisible --name \"^Print\$\""
dialog=$(xdotool search --onlyvisible --name "^Print\$" | head -n1)
xdotool windowactivate --sync "$dialog"
xdotool key --clearmodifiers alt+o
# The dialog grows when its options show; then it is drawn.
size() { xdotool getwindowgeometry "$dialog" | sed -n "s/ *Geometry: //p"; }
first=$(size)
wait_for "[ \"\$(xdotool getwindowgeometry $dialog | sed -n \"s/ *Geometry: //p\")\" != \"$first\" ]"
sleep 1
# The smallest box around both windows.
box() { xwininfo -id "$1" | awk "/Absolute upper-left X/{x=\$NF}/Absolute upper-left Y/{y=\$NF}/Width/{w=\$NF}/Height/{h=\$NF}END{print x, y, x+w, y+h}"; }
read -r ax ay aw ah < <(box "$wid")
read -r bx by bw bh < <(box "$dialog")
x=$((ax < bx ? ax : bx)); y=$((ay < by ? ay : by))
r=$((aw > bw ? aw : bw)); b=$((ah > bh ? ah : bh))
# Room for the frames openbox draws around the clients: the title bar above, a border around.
x=$((x - 8)); y=$((y - 30)); r=$((r + 8)); b=$((b + 8))
x=$((x < 0 ? 0 : x)); y=$((y < 0 ? 0 : y))
import -window root -crop "$((r - x))x$((b - y))+$x+$y" +repage "$KELVARO_OUT"
xdotool key --clearmodifiers Escape
kill $viewer
wait $viewer 2>/dev/null || true
'
echo "wrote $out"
