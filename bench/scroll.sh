#!/usr/bin/env bash
# Frame time and peak memory while the wheel scrolls generated documents from end to end in
# continuous mode, on a desktop of its own (Xvfb and openbox). Args: BUILD_DIR [PAGES...]
# (default 397 1200); KELVARO_SCROLL_OPTIONS="--thumbnails" adds the strip of thumbnails. BUILD_DIR needs bench/kelvaro_scroll (configure with -DKELVARO_BENCH=ON).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(397 1200)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-scroll.XXXXXX")
trap 'rm -rf "$work"' EXIT
for n in "${pages[@]}"; do
  python3 "$here/bench/make_long_ps.py" "$work/long$n.ps" "$n"
  echo "== $n pages (bench/make_long_ps.py)"
  "$here/tests/xvfb_session.sh" "$build/bench/kelvaro_scroll" "$work/long$n.ps" ${KELVARO_SCROLL_OPTIONS:-} 2>&1 | grep -v XDG_RUNTIME_DIR
done
