#!/usr/bin/env bash
# Memory of the running program while another client offers a huge clipboard text (default 200 MiB,
# above the default size limit, so it is refused). Samples the PSS of the whole process tree (the
# program and its WebKit processes) every 20 ms from before the copy until the refusal is logged
# and 3 s after, and prints the baseline, the peak and the figure afterwards.
# A size under the limit (say 9) shows what saving a large clip costs instead.
# Usage: bench/app/big_copy.sh BUILD-DIR [MIB]. Prints figures; passes or fails nothing.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mib=${2:-200}
for tool in Xvfb openbox xclip python3; do
  command -v $tool >/dev/null || { echo "big_copy: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done
[ -x "$build/vessly-app" ] || { echo "big_copy: $build/vessly-app is not built"; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" big_copy

export VESSLY_RELEASE_BASE=https://releases.invalid/vessly-releases

start_x

"$build/vessly-app" 2>"$tmp/app.log" >/dev/null &
app=$!
pids+=($app)
wait_for 60 grep -q "Tray icon shown" "$tmp/app.log"
sleep 5  # let start-up work settle before the baseline

family() {  # the program and every process below it
  local list=($app) i=0
  while ((i < ${#list[@]})); do
    list+=($(pgrep -P "${list[$i]}" || true))
    i=$((i + 1))
  done
  echo "${list[@]}"
}

pss_kib() {
  local total=0 p kb
  for p in $(family); do
    kb=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + kb))
  done
  echo $total
}

python3 -c 'import sys; sys.stdout.write("huge-copy " * (int(sys.argv[1]) * 1048576 // 10))' "$mib" >"$tmp/huge.txt"
base=$(pss_kib)
peak=$base
xclip -selection clipboard -i -quiet "$tmp/huge.txt" >/dev/null 2>&1 &
pids+=($!)
t0=$SECONDS
until grep -q "Clip not saved\|Clip saved" "$tmp/app.log"; do
  kb=$(pss_kib); ((kb > peak)) && peak=$kb
  ((SECONDS - t0 < 120)) || { echo "big_copy: no outcome within 120 s"; exit 1; }
  sleep 0.02
done
end=$((SECONDS + 3))
while ((SECONDS < end)); do
  kb=$(pss_kib); ((kb > peak)) && peak=$kb
  sleep 0.02
done
after=$(pss_kib)
echo "== A ${mib} MiB copy (process tree PSS)"
echo "outcome:  $(grep -o 'Clip not saved[^=]*\|Clip saved[^(]*' "$tmp/app.log" | head -n1)"
printf 'baseline: %d MiB\npeak:     %d MiB (+%d MiB)\nafter:    %d MiB (%+d MiB)\n' \
  $((base / 1024)) $((peak / 1024)) $(((peak - base) / 1024)) $((after / 1024)) $(((after - base) / 1024))
