#!/usr/bin/env bash
# Installs what Kelvaro needs on Debian when it is missing, then configures and builds.
# Usage: scripts/setup.sh [build-dir] [extra cmake options...]
#   KELVARO_PACKAGES=run   only what building and running the viewer takes (no test tools)
#   KELVARO_TARGETS="a b"  build only these targets
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
shift || true

# libxkbcommon-dev lets Qt's CMake files find XKB, which they otherwise report as missing.
# libpoppler-private-dev builds the text run's reader of PDF pages; libcups2-dev gives printing the
# CUPS header (the library itself is loaded at the first print).
packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev zlib1g-dev
          libpoppler-private-dev libcups2-dev ghostscript fonts-ipafont-gothic fonts-ipafont-mincho)
# The producers the find tests typeset their documents with, and the CUPS scheduler the print test
# starts, taken without their recommends (TeX's alone would pull in a gigabyte of fonts and
# documentation; CUPS's are the avahi and colord daemons, which the test does not use).
producers=()
if [ "${KELVARO_PACKAGES:-all}" != run ]; then
  packages+=(xvfb xauth openbox x11-utils xdotool libbenchmark-dev clang libclang-rt-14-dev desktop-file-utils
             libx11-dev libxtst-dev libxdamage-dev groff libgs-dev)
  producers=(texlive-base texlive-binaries fop poppler-utils enscript a2ps python3-cairo cups cups-bsd)
fi
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing_packages < <(missing "${packages[@]}")
mapfile -t missing_producers < <(missing "${producers[@]}")
if ((${#missing_packages[@]} + ${#missing_producers[@]})); then
  echo "Installing: ${missing_packages[*]} ${missing_producers[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  if ((${#missing_packages[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing_packages[@]}"
  fi
  if ((${#missing_producers[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing_producers[@]}"
  fi
fi

# Configure only when the build folder is new or asked for other options: the build step
# itself configures again whenever a CMakeLists.txt has changed.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "$@")
stamp="$build/kelvaro-configured-with"
if [ ! -f "$build/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]}" ]; then
  cmake -S "$here" -B "$build" "${options[@]}" >/dev/null
  printf '%s' "${options[*]}" >"$stamp"
fi
targets=()
for t in ${KELVARO_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
