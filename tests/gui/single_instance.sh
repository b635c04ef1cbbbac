# One program per user: a second start shows the running one's panel and exits 0; `vessly toggle`,
# `show`, `hide`, `copy` and `quit` drive it; without a running program they fail with a message;
# a killed program's lock and socket never block the next start.
source "$(dirname "$0")/lib.sh" "$@"
VESSLY=$GUI_BIN/vessly
gui_start_x openbox
gui_start_app
first=$GUI_APP_PID

# A second start, of the program itself and through the front end.
"$GUI_BIN/vessly-dev" 2>"$GUI_TMP/second.log" >/dev/null || fail "second start: status $? ($(cat "$GUI_TMP/second.log"))"
wait_for "the first program's panel to be shown" 20 panel_viewable
kill -0 "$first" || fail "the first program ended"

"$VESSLY" hide || fail "vessly hide: status $?"
wait_for "the panel to be hidden" 20 panel_hidden
"$VESSLY" 2>"$GUI_TMP/front.log" || fail "front end start: status $? ($(cat "$GUI_TMP/front.log"))"
wait_for "the panel to be shown again" 20 panel_viewable

"$VESSLY" toggle || fail "vessly toggle: status $?"
wait_for "the panel to be hidden by toggle" 20 panel_hidden
"$VESSLY" toggle || fail "vessly toggle: status $?"
wait_for "the panel to be shown by toggle" 20 panel_viewable
"$VESSLY" show || fail "vessly show: status $?"
panel_viewable || fail "show hid the panel"
"$VESSLY" hide
wait_for "the panel to be hidden" 20 panel_hidden

# copy: the history command line adds a clip beside the running program, which copies it.
id=$(printf 'copied from the command line' | "$VESSLY" add)
[[ "$id" == clip_* ]] || fail "vessly add printed: $id"
"$VESSLY" copy "$id" || fail "vessly copy: status $?"
wait_for "the clip on the clipboard" 20 sh -c "[ \"\$(xclip -selection clipboard -o)\" = 'copied from the command line' ]"
status=0
"$VESSLY" copy clip_000000000000 2>"$GUI_TMP/copy.err" || status=$?
[ "$status" = 1 ] || fail "copy of a missing clip: status $status"
grep -q 'Clip not found: clip_000000000000' "$GUI_TMP/copy.err" || fail "copy error: $(cat "$GUI_TMP/copy.err")"

"$VESSLY" quit || fail "vessly quit: status $?"
wait_for "the program to end" 20 sh -c "! kill -0 $first"
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "exit status $status after quit"

for verb in toggle show hide quit; do
  status=0
  "$VESSLY" $verb 2>"$GUI_TMP/none.err" >"$GUI_TMP/none.out" || status=$?
  [ "$status" = 1 ] || fail "vessly $verb without a program: status $status"
  grep -qx 'vessly: Vessly is not running' "$GUI_TMP/none.err" || fail "vessly $verb: $(cat "$GUI_TMP/none.err")"
  [ ! -s "$GUI_TMP/none.out" ] || fail "vessly $verb wrote to standard output"
done

# A crash leaves the lock file and the socket behind; neither blocks the next start.
gui_start_app
kill -KILL "$GUI_APP_PID"
wait "$GUI_APP_PID" 2>/dev/null || true
[ -S "$XDG_RUNTIME_DIR/vessly/control.sock" ] || fail "no socket left behind to test with"
gui_start_app
"$VESSLY" toggle || fail "vessly toggle after a crash: status $?"
wait_for "the panel of the new program" 20 panel_viewable
[ "$(stat -c %a "$XDG_RUNTIME_DIR/vessly")" = 700 ] || fail "runtime directory is not 0700"
[ "$(stat -c %a "$XDG_RUNTIME_DIR/vessly/control.sock")" = 600 ] || fail "socket is not 0600"
echo "PASS"
