#!/usr/bin/env bash
# Start-up figures of the program with a history of each given size, under a private Xvfb with a
# window manager: start to the tray icon (the log's "System tray created"), start to the panel's
# hotkey registered, and start to the first copy stored (copies offered every 20 ms from the start).
# Each size is measured RUNS times (default 3), each from a fresh copy of the same database.
# Usage: bench/app/start_bench.sh VESSLY VESSLY-CMD [CLIPS...]   (default 5000 100000)
# Prints figures; passes or fails nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vessly=$(realpath "$1")
vessly_cmd=$(realpath "$2")
shift 2
sizes=("${@:-5000 100000}")
[ $# -gt 0 ] || sizes=(5000 100000)
runs=${VESSLY_BENCH_RUNS:-3}
for tool in Xvfb openbox sqlite3 c++ pkg-config python3; do
  command -v $tool >/dev/null || { echo "start_bench: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

source "$here/lib.sh" start_bench
app=

c++ -std=c++2b -O2 -o "$tmp/app_probe" "$here/app_probe.cpp" $(pkg-config --cflags --libs x11 xtst sqlite3)


start_x

# A history of $1 clips of about 1 KB each, written straight into a database the program made (its
# triggers keep the full-text index), merged and checkpointed as a settled store is.
build_history() {
  "$vessly_cmd" --db "$2" get_settings >/dev/null 2>&1
  python3 - "$1" "$2" <<'PY'
import json, random, sqlite3, sys
count, path = int(sys.argv[1]), sys.argv[2]
words = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa "
         "quebec romeo sierra tango uniform victor whiskey xray yankee zulu copy paste clip board").split()
rng = random.Random(1)
con = sqlite3.connect(path, isolation_level=None)
con.execute("BEGIN")
for i in range(count):
    parts = ["clip", str(i)]
    while sum(len(w) + 1 for w in parts) < 1000:
        parts.append(rng.choice(words) if rng.random() < 0.8 else "w{}".format(rng.randrange(200_000)))
    content = " ".join(parts)
    body = json.dumps({"id": "clip_{:012x}".format(i), "content": content, "contentType": "text",
                       "contentHash": "{:064x}".format(rng.getrandbits(256)), "sourceApp": "Bench",
                       "isPinned": False, "byteSize": len(content),
                       "createdAt": "2026-01-01T00:{:02d}:{:02d}.{:06d}+00:00".format(i // 60000 % 60, i // 1000 % 60, i % 1000),
                       "contentSubtype": None})
    con.execute("INSERT INTO objects (collection, id, body, version) VALUES ('clips', ?, ?, 1)",
                ("clip_{:012x}".format(i), body))
con.execute("COMMIT")
con.execute("INSERT INTO object_text(object_text) VALUES('optimize')")
con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
con.close()
PY
}


for clips in "${sizes[@]}"; do
  settings=$(sqlite3 :memory: "select json_set('$("$vessly_cmd" --db "$tmp/probe.db" get_settings 2>/dev/null)', '\$.historySize', $((clips * 2)))")
  rm -f "$tmp/probe.db"* "$tmp/template.db"*
  build_history "$clips" "$tmp/template.db"
  # A history size above the history, so that the start's trim deletes nothing.
  "$vessly_cmd" --db "$tmp/template.db" update_settings "{\"newSettings\":$settings}" >/dev/null 2>&1
  echo "$clips clips ($(du -h "$tmp/template.db" | cut -f1)):"
  for ((run = 1; run <= runs; run++)); do
    rm -f "$db" "$db-wal" "$db-shm"
    cp "$tmp/template.db" "$db"
    : >"$tmp/app.log"
    t0=$EPOCHREALTIME
    "$vessly" 2>"$tmp/app.log" >/dev/null &
    app=$!
    pids+=($app)
    copy=$("$tmp/app_probe" firstcopy "$db" | grep -oE '[0-9]+ ms' | head -1)
    wait_for 120 grep -q "System tray created" "$tmp/app.log"
    t_tray=$(grep -m1 "System tray created" "$tmp/app.log" | cut -c1-26)
    wait_for 120 grep -q "Hotkey registered" "$tmp/app.log"
    t_hotkey=$(grep -m1 "Hotkey registered" "$tmp/app.log" | cut -c1-26)
    start=$(date -u -d "@$t0" '+%Y-%m-%dT%H:%M:%S.%6N')
    tray_ms=$(python3 -c "import datetime as d,sys;p=lambda s:d.datetime.fromisoformat(s.rstrip('Z'));print(round((p('$t_tray')-p('$start')).total_seconds()*1000))")
    hotkey_ms=$(python3 -c "import datetime as d,sys;p=lambda s:d.datetime.fromisoformat(s.rstrip('Z'));print(round((p('$t_hotkey')-p('$start')).total_seconds()*1000))")
    printf '  run %d: start to tray icon %5d ms, to hotkey registered %5d ms, to first copy stored %s\n' \
      "$run" "$tray_ms" "$hotkey_ms" "$copy"
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  done
done
