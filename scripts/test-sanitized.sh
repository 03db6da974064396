#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build-asan" -DKELVARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cd "$here/build-asan"
# Leaks fail the test as any other report does; tests/lsan.supp names what Qt allocates for
# itself and keeps to the end, which is Qt's, not ours, to free.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j2
