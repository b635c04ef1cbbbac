#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark executables of the core and the store, then the
# whole-app measurement scripts under bench/app/. They print figures; none of them pass or fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
for exe in $(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort); do
  echo "== $exe"
  "$exe" --benchmark_counters_tabular=true || status=1
done
for script in $(find bench/app -maxdepth 1 -type f -name '*.sh' 2>/dev/null | sort); do
  echo "== $script"
  bash "$script" "$build" || status=1
done
exit $status
