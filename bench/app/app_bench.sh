#!/usr/bin/env bash
# Whole-program figures for Vessly (the product with its real page) under a private Xvfb with a
# window manager. Usage: bench/app/app_bench.sh BUILD-DIR. Prints figures; passes or fails nothing.
#   - copy-to-stored latency over 200 copies by another client (copy -> clip in the database)
#   - hotkey-to-visible latency (Super+Shift+V -> panel mapped, and -> panel focused)
#   - CPU per capture, and idle CPU and context switches over 30 s
#   - with 5,000 clips: start to first copy stored; memory (PSS of the program and its WebKit
#     processes, each named) at start, after a show, past the web view's release delay, and after
#     1,000 copies and 100 shows; the first show after a release; CPU per capture with the view
#     alive and released; idle CPU and wake-ups with the view released
# Any build can be measured (an older one simply never releases its view).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
copies=${VESSLY_BENCH_COPIES:-200}
presses=${VESSLY_BENCH_PRESSES:-20}
idle_seconds=${VESSLY_BENCH_IDLE:-30}
prefill=${VESSLY_BENCH_CLIPS:-5000}
many_copies=${VESSLY_BENCH_MANY_COPIES:-1000}
many_shows=${VESSLY_BENCH_MANY_SHOWS:-100}
# The release delay for this run: short enough to wait for, long enough that 100 shows in a row
# keep one view.
release=${VESSLY_BENCH_RELEASE:-15}
for tool in Xvfb openbox sqlite3 c++ pkg-config; do
  command -v $tool >/dev/null || { echo "app_bench: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done
[ -x "$build/vessly" ] || { echo "app_bench: $build/vessly is not built"; exit 1; }

source "$here/lib.sh" app_bench
app=

c++ -std=c++2b -O2 -o "$tmp/app_probe" "$here/app_probe.cpp" $(pkg-config --cflags --libs x11 xtst sqlite3)


start_x

start_app() {
  : >"$tmp/app.log"
  local t0=$EPOCHREALTIME
  "$build/vessly" 2>"$tmp/app.log" >/dev/null &
  app=$!
  pids+=($app)
  # Ready once the hotkey is registered (by the program itself, or by the page in older builds).
  wait_for 60 grep -q "Hotkey registered" "$tmp/app.log"
  printf 'start to hotkey registered:   %.0f ms\n' "$(echo "($EPOCHREALTIME - $t0) * 1000" | bc)"
}

stop_app() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

family() {  # the program and every process below it (the WebKit web and network processes)
  local list=($app) i=0
  while ((i < ${#list[@]})); do
    list+=($(pgrep -P "${list[$i]}" || true))
    i=$((i + 1))
  done
  echo "${list[@]}"
}

cpu_ticks() {  # user + system clock ticks of the given processes
  local total=0 p
  for p in "$@"; do
    [ -r /proc/$p/stat ] || continue
    total=$((total + $(awk '{print $14 + $15}' /proc/$p/stat)))
  done
  echo $total
}

switches() {  # "thread-id context-switches" for every thread of one process
  local t
  for t in /proc/$1/task/*; do
    echo "$(basename "$t") $(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null)"
  done | sort
}

switch_delta() {  # switch_delta BEFORE AFTER: switches of the threads that lived through both
  join "$1" "$2" | awk '{d = $3 - $2; if (d > 0) s += d} END {print s + 0}'
}

pss_report() {  # pss_report LABEL
  local total=0 p line=""
  for p in $(family); do
    local kb anon name
    kb=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    anon=$(awk '/^Pss_Anon:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    name=$(cat /proc/$p/comm 2>/dev/null || echo "?")
    total=$((total + kb))
    # Anonymous memory apart: the rest is library text, shared and given back under pressure.
    line+=" $name=$((kb / 1024)) (anon $((anon / 1024)))"
  done
  printf '%-29s %d MiB (%s )\n' "PSS $1:" $((total / 1024)) "$line"
}

hz=$(getconf CLK_TCK)
echo "== Vessly whole-program figures (Xvfb, openbox, software GL)"
start_app
sleep 5  # let start-up work (page load, history pass) finish before measuring idle
pss_report "at start, hidden"

procs=$(family)
t0=$(cpu_ticks $procs)
switches "$app" >"$tmp/switches0"
sleep "$idle_seconds"
t1=$(cpu_ticks $procs)
switches "$app" >"$tmp/switches1"
woke=$(switch_delta "$tmp/switches0" "$tmp/switches1")
printf 'idle CPU over %ss:            %.2f %% of one core (all processes), %d context switches of the program (%.2f/s)\n' \
  "$idle_seconds" "$(echo "($t1 - $t0) * 100 / $hz / $idle_seconds" | bc -l)" "$woke" \
  "$(echo "$woke / $idle_seconds" | bc -l)"
for t in /proc/$app/task/*; do  # which threads woke up while idle
  tid=$(basename "$t")
  n=$(switch_delta <(grep "^$tid " "$tmp/switches0") <(grep "^$tid " "$tmp/switches1"))
  if [ "$n" -gt 0 ]; then echo "  thread $(cat "$t/comm" 2>/dev/null): $n"; fi
done

t0=$(cpu_ticks $procs) a0=$(cpu_ticks "$app")
"$tmp/app_probe" copies "$copies" "$db"
t1=$(cpu_ticks $procs) a1=$(cpu_ticks "$app")
printf 'CPU per capture:              %.2f ms in all (program %.2f ms, WebKit processes %.2f ms) over %d copies\n' \
  "$(echo "($t1 - $t0) * 1000 / $hz / $copies" | bc -l)" "$(echo "($a1 - $a0) * 1000 / $hz / $copies" | bc -l)" \
  "$(echo "(($t1 - $t0) - ($a1 - $a0)) * 1000 / $hz / $copies" | bc -l)" "$copies"

"$tmp/app_probe" hotkey "$presses"
pss_report "after use"
stop_app

have=$(sqlite3 "$db" "select count(*) from objects where collection='clips'")
echo "prefilling the history to $prefill clips with vessly-cmd (three writers at once) ..."
for ((i = have; i < prefill; i++)); do
  printf '{"content":"prefilled clip %d: %s","contentType":"text"}\n' "$i" "$(head -c 48 /dev/urandom | base64 -w0)"
done >"$tmp/prefill"
split -n l/3 "$tmp/prefill" "$tmp/prefill."
writers=()
for part in "$tmp"/prefill.*; do
  while read -r args; do
    "$build/vessly-cmd" --db "$db" save_clip "$args" >/dev/null 2>&1 || true
  done <"$part" &
  writers+=($!)
done
wait "${writers[@]}"
echo "== with $(sqlite3 "$db" "select count(*) from objects where collection='clips'") clips, release delay ${release} s"

drawn_stats() {  # drawn_stats FIRST-LINE: how long the plain panel stood in, for the shows logged after that line
  tail -n +"$1" "$tmp/app.log" | grep -oE 'Panel content shown after_ms=[0-9]+' | grep -oE '[0-9]+$' | sort -n |
    awk '{v[NR] = $1} END {if (NR == 0) {print "not logged"; exit}
         p95 = v[int(0.95 * NR) > 0 ? int(0.95 * NR) : 1]; if (NR >= 20) p95 = v[int(0.95 * NR) + 1]
         printf "n=%d median=%d ms p95=%d ms max=%d ms\n", NR, v[int((NR + 1) / 2)], p95, v[NR]}'
}
log_lines() { wc -l <"$tmp/app.log"; }

capture_cpu() {  # capture_cpu LABEL N: CPU per capture over N copies, split between the program and WebKit
  local procs t0 a0 t1 a1
  procs=$(family)
  t0=$(cpu_ticks $procs) a0=$(cpu_ticks "$app")
  "$tmp/app_probe" copies "$2" "$db" | sed 's/^/  /'
  t1=$(cpu_ticks $procs) a1=$(cpu_ticks "$app")
  printf 'CPU per capture, %s: %.2f ms in all (program %.2f ms, WebKit processes %.2f ms) over %d copies\n' "$1" \
    "$(echo "($t1 - $t0) * 1000 / $hz / $2" | bc -l)" "$(echo "($a1 - $a0) * 1000 / $hz / $2" | bc -l)" \
    "$(echo "(($t1 - $t0) - ($a1 - $a0)) * 1000 / $hz / $2" | bc -l)" "$2"
}

# Start to the first copy stored: copies are offered from the moment the program is started.
: >"$tmp/app.log"
VESSLY_WEBVIEW_IDLE_SECONDS=$release "$build/vessly" 2>"$tmp/app.log" >/dev/null &
app=$!
pids+=($app)
"$tmp/app_probe" firstcopy "$db"
wait_for 60 grep -q "Hotkey registered" "$tmp/app.log"
sleep 5
pss_report "hidden, at start"

"$tmp/app_probe" hotkey 1 >/dev/null
sleep 3
pss_report "after one show, hidden"
sleep $((release + 3))
pss_report "past the release delay"

procs=$(family)
t0=$(cpu_ticks $procs)
switches "$app" >"$tmp/switches0"
sleep "$idle_seconds"
t1=$(cpu_ticks $procs)
switches "$app" >"$tmp/switches1"
woke=$(switch_delta "$tmp/switches0" "$tmp/switches1")
printf 'idle past the release, %ss:   %.3f %% of one core (all processes), %d context switches of the program (%.2f/s)\n' \
  "$idle_seconds" "$(echo "($t1 - $t0) * 100 / $hz / $idle_seconds" | bc -l)" "$woke" "$(echo "$woke / $idle_seconds" | bc -l)"
capture_cpu "no web view" "$copies"

from=$(log_lines)
echo "first show after the release:"
"$tmp/app_probe" hotkey 1 | sed 's/^/  /'
echo "  plain panel until the page drew: $(drawn_stats $((from + 1)))"

capture_cpu "web view alive, hidden" "$many_copies"
from=$(log_lines)
echo "$many_shows shows while the web view lives:"
"$tmp/app_probe" hotkey "$many_shows" | sed 's/^/  /'
echo "  plain panel until the page drew: $(drawn_stats $((from + 1)))"
sleep 3
pss_report "after $many_copies copies and $many_shows shows"
sleep $((release + 3))
pss_report "past the release delay again"
stop_app
