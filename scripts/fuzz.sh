#!/usr/bin/env bash
# Runs the libFuzzer targets one after another, each for SECONDS, starting from the seed corpus in
# fuzz/corpus/<target>. New inputs go to BUILD/corpus/<target> (the seeds in the repository stay as
# they are); a crashing input is written to BUILD/artifacts/ and ends the run with status 1.
#
#   scripts/fuzz.sh BUILD SECONDS [TARGET...]      (targets: dispatch records subtype index_text
#                                                    search_query search; default: all)
# Extra libFuzzer flags: FUZZ_FLAGS="-runs=10000000" scripts/fuzz.sh build-fuzz 0 records
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/fuzz.sh BUILD SECONDS [TARGET...]}
seconds=${2:?usage: scripts/fuzz.sh BUILD SECONDS [TARGET...]}
shift 2
targets=("$@")
((${#targets[@]})) || targets=(dispatch records subtype index_text search_query search)

dictionary() {
  case $1 in
    dispatch) echo fuzz/dict/dispatch.dict ;;
    search | search_query) echo fuzz/dict/search.dict ;;
    *) echo fuzz/dict/json.dict ;;
  esac
}

mkdir -p "$build/artifacts" "$build/logs"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/fuzz_$target
  [ -x "$binary" ] || { echo "fuzz: no target $binary" >&2; exit 2; }
  mkdir -p "$build/corpus/$target"
  log=$build/logs/$target.log
  # shellcheck disable=SC2086  # FUZZ_FLAGS holds several flags
  if "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$(dictionary "$target")" -artifact_prefix="$build/artifacts/$target-" ${FUZZ_FLAGS:-} \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    summary=$(grep -E '^#[0-9]+' "$log" | tail -n1 | awk '{print $1, $3, $4, $5, $6}')
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target ok: $runs executions, last: $summary"
  else
    echo "fuzz: $target FAILED (log: $log)" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
done
exit $status
