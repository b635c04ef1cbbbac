#!/usr/bin/env bash
# Whole-program figures for Vessly (the product with its real page) under a private Xvfb with a
# window manager. Usage: bench/app/app_bench.sh BUILD-DIR. Prints figures; passes or fails nothing.
#   - copy-to-stored latency over 200 copies by another client (copy -> clip in the database)
#   - hotkey-to-visible latency (Ctrl+Shift+C -> panel mapped, and -> panel focused)
#   - CPU per capture, and idle CPU and context switches over 30 s
#   - memory (PSS of the program and its WebKit processes) at start, and with 5,000 clips
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
copies=${VESSLY_BENCH_COPIES:-200}
presses=${VESSLY_BENCH_PRESSES:-20}
idle_seconds=${VESSLY_BENCH_IDLE:-30}
prefill=${VESSLY_BENCH_CLIPS:-5000}
for tool in Xvfb openbox sqlite3 c++ pkg-config; do
  command -v $tool >/dev/null || { echo "app_bench: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done
[ -x "$build/vessly" ] || { echo "app_bench: $build/vessly is not built"; exit 1; }

tmp=$(mktemp -d /tmp/vessly-bench.XXXXXX)
pids=()
app=
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || { echo "app_bench: timed out waiting for: $*"; exit 1; }
    sleep 0.05
  done
}

c++ -std=c++2b -O2 -o "$tmp/app_probe" "$here/app_probe.cpp" $(pkg-config --cflags --libs x11 xtst sqlite3)

export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
db=$XDG_CONFIG_HOME/com.vessly.desktop/vessly.db

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
wait_for 20 test -s "$tmp/display"
export DISPLAY=:$(head -n1 "$tmp/display")
wait_for 20 xdpyinfo
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
wait_for 60 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"

start_app() {
  : >"$tmp/app.log"
  local t0=$EPOCHREALTIME
  "$build/vessly" 2>"$tmp/app.log" >/dev/null &
  app=$!
  pids+=($app)
  # The page registers its hotkey once it has loaded its settings: it is ready then.
  wait_for 60 grep -q "Hotkey registered" "$tmp/app.log"
  printf 'start to page ready:          %.0f ms\n' "$(echo "($EPOCHREALTIME - $t0) * 1000" | bc)"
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
    local kb name
    kb=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    name=$(cat /proc/$p/comm 2>/dev/null || echo "?")
    total=$((total + kb))
    line+=" $name=$((kb / 1024))"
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
echo "prefilling the history to $prefill clips with vessly-cmd ..."
for ((i = have; i < prefill; i++)); do
  printf '{"content":"prefilled clip %d: %s","contentType":"text"}\n' "$i" "$(head -c 48 /dev/urandom | base64 -w0)"
done | while read -r args; do
  "$build/vessly-cmd" --db "$db" save_clip "$args" >/dev/null 2>&1
done
echo "clips stored: $(sqlite3 "$db" "select count(*) from objects where collection='clips'")"
start_app
sleep 2
pss_report "with $prefill clips, hidden"
"$tmp/app_probe" hotkey 3 >/dev/null
xdotool key ctrl+shift+c >/dev/null 2>&1 || true
sleep 1
pss_report "with $prefill clips, shown"
stop_app
