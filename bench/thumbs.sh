#!/usr/bin/env bash
# Peak memory while the thumbnail strip is scrolled end to end over the 1,200-page generated
# document, on a private Xvfb and openbox desktop as the user has it.
# Usage: bench/thumbs.sh [BUILD-DIR]   (a build made with -DKELVARO_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-thumbs.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/make_long_ps.py" "$work/long.ps" 1200
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
"$here/../tests/xvfb_session.sh" "$build/bench/kelvaro_thumbs_memory" "$work/long.ps"
