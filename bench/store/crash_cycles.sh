#!/usr/bin/env bash
# Crash durability of the store: bursts of `vessly-cmd save_clip` processes killed with SIGKILL at
# random moments. A save counts as acknowledged once its process printed the answer; every
# acknowledged clip must be in the database afterwards, and the database must pass SQLite's
# integrity check. Prints the figures and exits non-zero when a clip was lost or the check failed.
#
#   crash_cycles.sh VESSLY_CMD [CYCLES] [WRITERS]
set -euo pipefail

cmd=${1:?usage: crash_cycles.sh VESSLY_CMD [CYCLES] [WRITERS]}
cycles=${2:-100}
writers=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/vessly.db"
acked="$work/acked"
: >"$acked"

# One writer: saves numbered texts one after another, each answer in its own file.
writer() {
    local tag=$1 i=0
    while :; do
        local text="crashclip ${tag}n${i}x $RANDOM"
        local out="$work/out.$tag.$i"
        printf '%s' "$text" >"$out.text"
        "$cmd" --db "$db" save_clip "{\"content\":\"$text\",\"contentType\":\"text\"}" >"$out" 2>/dev/null || true
        i=$((i + 1))
    done
}

lost=0
for ((cycle = 0; cycle < cycles; cycle++)); do
    pids=()
    set -m
    for ((w = 0; w < writers; w++)); do
        writer "c${cycle}w${w}" &
        pids+=($!)
    done
    set +m
    # Once the burst has saved something, a random moment between 0.05 and 0.8 s later.
    for ((tries = 0; tries < 200; tries++)); do
        grep -qs '"id":"clip_' "$work"/out.c${cycle}w*.0 && break
        sleep 0.05
    done
    sleep "0.$(printf '%02d' $((5 + RANDOM % 75)))"
    for pid in "${pids[@]}"; do
        kill -9 -- "-$pid" 2>/dev/null || true
    done
    { wait; } 2>/dev/null || true
    # Acknowledged: the process printed its answer (a JSON object with the clip's id).
    for out in "$work"/out.c${cycle}w*; do
        [[ $out == *.text ]] && continue
        if grep -q '"id":"clip_' "$out" 2>/dev/null; then
            cat "$out.text" >>"$acked"
            printf '\n' >>"$acked"
        fi
    done
    rm -f "$work"/out.c${cycle}w*
done

total=$(grep -c . "$acked" || true)
while IFS= read -r text; do
    [[ -z $text ]] && continue
    quoted=${text//\'/\'\'}
    found=$(sqlite3 "$db" "SELECT count(*) FROM objects WHERE collection = 'clips' AND json_extract(body, '\$.content') = '$quoted'")
    if [[ $found != 1 ]]; then
        lost=$((lost + 1))
        echo "lost: $text" >&2
    fi
done <"$acked"
integrity=$(sqlite3 "$db" "PRAGMA integrity_check" | head -1)

echo "cycles: $cycles"
echo "acknowledged saves: $total"
echo "lost acknowledged saves: $lost"
echo "integrity_check: $integrity"
[[ $lost == 0 && $integrity == ok && $total -gt 0 ]]
