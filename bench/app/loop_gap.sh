#!/usr/bin/env bash
# The longest time the main loop of the running program could not react (panel, tray, hotkey)
# while a large copy is saved, or while a long trim of the history runs.
# Usage: bench/app/loop_gap.sh BUILD-DIR [MIB]        a copy of MIB MiB (default 50)
#        bench/app/loop_gap.sh BUILD-DIR trim [N]     start on a history of N clips (default 100,000),
#                                                     which the start-up pass trims to the 5,000 kept
# Runs vessly-dev (its development page stores each copy with save_clip through the bridge) under a
# private Xvfb with VESSLY_LOOP_PROBE=1, copies MIB MiB of text with another client and waits until
# the clip is stored. Meanwhile app_probe pings the panel window every 5 ms from outside (the
# toolkit answers from the main loop), which works for any build; the program's own probe reports
# its longest gap between main-loop ticks when it has one. Prints figures; passes or fails nothing.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mib=${2:-50}
clips=100000
if [ "$mib" = trim ]; then
  clips=${3:-100000}
fi
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox xclip sqlite3 python3 c++ pkg-config bc; do
  command -v $tool >/dev/null || { echo "loop_gap: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done
[ -x "$build/vessly-dev" ] || { echo "loop_gap: $build/vessly-dev is not built"; exit 1; }

source "$here/lib.sh" loop_gap

c++ -std=c++2b -O2 -o "$tmp/app_probe" "$here/app_probe.cpp" $(pkg-config --cflags --libs x11 xtst sqlite3)

export VESSLY_RELEASE_BASE=https://releases.invalid/x
# The development page answers the probe's questions, so its view must exist from the start.
export VESSLY_WEBVIEW_AT_START=1
if [ "$mib" != trim ]; then
  # A copy above the default size limit would be refused: raise the limit past the copy first.
  "$build/vessly-cmd" --db "$db" get_settings >"$tmp/settings.json"
  python3 - "$tmp/settings.json" "$mib" >"$tmp/args.json" <<'PY'
import json, sys
settings = json.load(open(sys.argv[1]))
settings["maxClipBytes"] = (int(sys.argv[2]) + 1) * 1048576 + 4096
print(json.dumps({"newSettings": settings}))
PY
  "$build/vessly-cmd" --db "$db" update_settings "$(cat "$tmp/args.json")" >/dev/null
fi

start_x

if [ "$mib" = trim ]; then
  # The rows save_clip writes, made in one statement: a hundred thousand saves would take too long.
  # The store's triggers index them as they are inserted.
  "$build/vessly-cmd" --db "$db" get_settings >/dev/null 2>&1
  sqlite3 "$db" "
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $clips),
    c(i, id, content, stamp) AS (
      SELECT i, printf('clip_%012x', i), printf('prefilled clip %d: %s', i, hex(randomblob(40))),
             strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('+%d seconds', i)) FROM n)
    INSERT INTO objects (collection, id, body, version, created_at, updated_at)
      SELECT 'clips', id, json_object('id', id, 'content', content, 'contentType', 'text',
               'contentHash', lower(hex(randomblob(32))), 'sourceApp', NULL, 'isPinned', json('false'),
               'byteSize', length(content), 'createdAt', stamp, 'contentSubtype', NULL), 1, stamp, stamp FROM c;"
  echo "clips before the trim: $(sqlite3 "$db" "select count(*) from objects where collection='clips'")"
  t0=$EPOCHREALTIME
  VESSLY_LOOP_PROBE=1 "$build/vessly-dev" 2>"$tmp/app.log" >/dev/null &
  app=$!
  pids+=($app)
  wait_for 60 grep -q 'dev page ready' "$tmp/app.log"
  "$tmp/app_probe" ping "$tmp/stop" >"$tmp/ping.txt" &
  ping_pid=$!
  pids+=($ping_pid)
  wait_for 900 grep -q 'History limit enforced' "$tmp/app.log"
  printf 'start to trim done:  %.0f ms\n' "$(echo "($EPOCHREALTIME - $t0) * 1000" | bc)"
  touch "$tmp/stop"
  wait "$ping_pid" || true
  grep -v '^  ' "$tmp/ping.txt"
  kill -TERM "$app"
  wait_for 120 sh -c "! kill -0 $app"
  echo "clips after the trim: $(sqlite3 "$db" "select count(*) from objects where collection='clips'")"
  echo "timeline (the ping starts once the page is ready):"
  {
    grep -aE 'Main loop gap|Store initialized|History limit enforced|dev page ready' "$tmp/app.log" |
      cut -c12-26,28-120 | sed 's/^/  /'
    grep '^  ' "$tmp/ping.txt" || true
  } | sort
  exit 0
fi

VESSLY_LOOP_PROBE=1 "$build/vessly-dev" 2>"$tmp/app.log" >/dev/null &
app=$!
pids+=($app)
wait_for 60 grep -q 'dev page ready' "$tmp/app.log"

python3 -c "import sys; sys.stdout.write(('0123456789abcdef' * 65536 + '\n') * $mib)" >"$tmp/big.txt"
size=$(stat -c %s "$tmp/big.txt")
"$tmp/app_probe" ping "$tmp/stop" >"$tmp/ping.txt" &
ping_pid=$!
pids+=($ping_pid)
sleep 1
t0=$EPOCHREALTIME
xclip -selection clipboard -i -quiet <"$tmp/big.txt" >/dev/null 2>&1 &
pids+=($!)
stored() {
  [ "$(sqlite3 -readonly "$db" "select count(*) from objects where collection='clips' and length(body) > $size" 2>/dev/null)" = 1 ]
}
wait_for 300 stored
printf 'copy of %d MiB to stored:   %.0f ms\n' "$mib" "$(echo "($EPOCHREALTIME - $t0) * 1000" | bc)"
# The page has heard of it too (the development page logs "saved {id}" for each clip-saved).
wait_for 300 sh -c "[ \$(grep -c 'saved clip_' '$tmp/app.log') -ge 1 ]"
sleep 1
touch "$tmp/stop"
wait "$ping_pid" || true
grep -v '^  ' "$tmp/ping.txt"
kill -TERM "$app"
wait_for 60 sh -c "! kill -0 $app"
grep -E 'Main loop longest gap' "$tmp/app.log" | sed 's/^[^ ]*  *INFO /  /' || true
# When each step happened: the page hears of the copy, the store has saved it, the page has the
# answer; a gap line is written when the gap ends.
echo "timeline:"
{
  grep -aE 'Main loop gap|Saved clip|event clipboard-changed|message="?saved clip_' "$tmp/app.log" | cut -c12-26,28-120 |
    sed 's/^/  /'
  grep '^  ' "$tmp/ping.txt" || true
} | sort
