#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints the ratios that the goals are set in.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/bench/setup.sh" "$here/build-bench"
out="$here/build-bench/bench.json"
"$here/build-bench/bench/kelvaro_bench" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
python3 "$here/bench/ratios.py" "$out"
