# When another program holds the hotkey, registering it at start fails with an error text in the log,
# and the program keeps running.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
"$GUI_HELPERS/vessly-test-grab-key" >"$GUI_TMP/grab.out" &
GUI_PIDS+=($!)
wait_for "the other program's grab" 10 grep -q grabbed "$GUI_TMP/grab.out"

"$GUI_BIN/vessly-dev" 2>"$GUI_LOG" >/dev/null &
GUI_APP_PID=$!
GUI_PIDS+=($GUI_APP_PID)
wait_for "the page to be ready" 60 grep -qF "dev page ready" "$GUI_LOG"
grep -qF "Failed to register hotkey error=Failed to register hotkey Super+Shift+V:" "$GUI_LOG" ||
  fail "the registration did not fail with its error text"
kill -0 "$GUI_APP_PID" || fail "the program ended"
copy "captured despite the conflict"
wait_for "the copy to be stored" 20 has_clip "captured despite the conflict"
echo PASS
