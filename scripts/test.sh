#!/usr/bin/env bash
# Builds Kelvaro with its tests and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The benchmarks are built too, so they cannot rot; bench/run.sh runs them.
"$here/scripts/setup.sh" "$here/build" -DKELVARO_BENCH=ON
cd "$here/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j2
