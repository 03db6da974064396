#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while (default 60 s each).
# Usage: scripts/fuzz.sh [seconds]   e.g. scripts/fuzz.sh 600 for ten minutes each
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
KELVARO_TARGETS="fuzz_pbm fuzz_paths fuzz_text fuzz_split" "$here/scripts/setup.sh" "$here/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DKELVARO_FUZZ=ON \
  -DKELVARO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
for target in pbm paths text split; do
  work=$(mktemp -d)
  mkdir "$work/corpus"
  cp -r "$here/fuzz/corpus_$target/." "$work/corpus/"
  echo "== fuzz_$target for $seconds s"
  status=0
  (cd "$work" && "$here/build-fuzz/fuzz/fuzz_$target" corpus -max_total_time="$seconds" \
    -rss_limit_mb=4096 -print_final_stats=1 >log 2>&1) || status=$?
  grep -E "^(Done|stat::number_of_executed_units)" "$work/log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/log"
    echo "fuzz_$target found a fault (its input is in $work)"
    exit 1
  fi
  rm -rf "$work"
done
