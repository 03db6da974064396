#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build (the viewers bench/side_by_side.py times
# Kelvaro against, and a session bus for evince) on Debian when missing, then builds build-bench/.
# Usage: bench/setup.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
peers=(gv zathura zathura-ps evince dbus-x11)
missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
"$here/scripts/setup.sh" "$build" -DKELVARO_BENCH=ON -DKELVARO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
