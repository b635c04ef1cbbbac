# Capture when others are slow: a writer holding the database's write lock for 1.5 s delays a copy
# but does not lose it; an owner that lists its targets only after 300 ms is still asked whether its
# copy is secret; one that does not answer within the watcher's second counts as secret, and its
# late answer is never taken for the next copy's.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
gui_start_app

# Another connection holds the write lock while the copy is made; the clip is stored once it is free.
copy "warm up"
wait_for "the first copy to be stored" 20 has_clip "warm up"
sqlite3 "$GUI_DB" ".timeout 5000" "BEGIN IMMEDIATE;" ".print locked" ".shell sleep 1.5" "COMMIT;" \
  >"$GUI_TMP/writer.out" 2>&1 &
writer=$!
GUI_PIDS+=($writer)
wait_for "the writer to hold the lock" 10 grep -q locked "$GUI_TMP/writer.out"
copy "made while the store was locked"
wait "$writer" || fail "the writer failed: $(cat "$GUI_TMP/writer.out")"
wait_for "the copy made under the lock to be stored" 30 has_clip "made while the store was locked"

owner() {  # owner NAME ARGS...: another client takes the clipboard and answers as told
  local name=$1
  shift
  "$GUI_HELPERS/vessly-test-clipboard-owner" "$@" >"$GUI_TMP/$name.out" &
  GUI_PIDS+=($!)
  wait_for "$name to hold the clipboard" 10 grep -q owned "$GUI_TMP/$name.out"
}

# 300 ms to list the targets: the mark is seen, so the secret is not stored; the plain copy is.
owner slow-secret --secret --delay 300 "slow owner secret"
owner slow-plain --delay 300 "slow owner plain"
wait_for "the slow plain copy to be stored" 20 has_clip "slow owner plain"
[ "$(clip_count "slow owner secret")" = 0 ] || fail "a slow owner's secret was stored"

# No answer within the watcher's time: counted as secret. The secret right after it, answered at
# once, must be judged on its own answer, and the copy after that is stored.
owner too-slow --delay 2500 "too slow to tell"
owner quick-secret --secret "quick secret after a slow one"
copy "after the slow ones"
wait_for "the copy after the slow owners to be stored" 20 has_clip "after the slow ones"
sleep 3  # the late answer has come by now; nothing may follow from it
[ "$(clip_count "too slow to tell")" = 0 ] || fail "an owner that never listed its targets in time was stored"
[ "$(clip_count "quick secret after a slow one")" = 0 ] || fail "a secret after a slow owner was stored"
grep -qF "secret after" "$GUI_LOG" && fail "a secret reached the log"
echo PASS
