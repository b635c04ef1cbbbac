# Clipboard capture end to end: copies by other clients are stored by the program itself with the
# application in front, and the page hears of each; content present at start, the page's own
# clipboard writes, and content marked secret never are.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox

copy "present before start"
gui_start_app

# The data directory and the database are the owner's alone.
[ "$(stat -c %a "$(dirname "$GUI_DB")")" = 700 ] || fail "data directory mode is $(stat -c %a "$(dirname "$GUI_DB")")"
[ "$(stat -c %a "$GUI_DB")" = 600 ] || fail "database mode is $(stat -c %a "$GUI_DB")"

# With nothing in front (the panel shown and hidden again), the source is unknown.
wait_for "the hotkey to be grabbed" 20 hotkey_grabbed
xdotool key super+shift+v
wait_for "the panel to be shown" 20 panel_viewable
xdotool key super+shift+v
wait_for "the panel to be hidden" 20 panel_hidden
copy "nothing in front"
wait_for "the copy with nothing in front to be stored" 20 has_clip "nothing in front"
[ -z "$(clip_field "nothing in front" sourceApp)" ] || fail "sourceApp is '$(clip_field "nothing in front" sourceApp)'"

# A copy with a window in front names that window's application.
"$GUI_HELPERS/vessly-test-entry" "$GUI_TMP/entry.txt" &
GUI_PIDS+=($!)
wait_for "the entry window to be active" 20 active_is vessly-test-entry
copy "first copy after start"
wait_for "the first copy to be stored" 20 has_clip "first copy after start"
[ "$(clip_field "first copy after start" sourceApp)" = "Vessly-test-entry" ] ||
  fail "sourceApp is '$(clip_field "first copy after start" sourceApp)'"
[ "$(clip_count "present before start")" = 0 ] || fail "content present at start was stored"
# Two saves: the two copies above; the development page's own write at start is none.
[ "$(log_count 'event clip-saved')" = 2 ] || fail "expected exactly two clip-saved events"
[ "$(clip_count "written by the page")" = 0 ] || fail "the page's own clipboard write was stored"
[ "$(log_count 'event clipboard-changed')" = 0 ] || fail "clipboard-changed is still emitted"

# A password manager's copy is never announced, so never stored; an ordinary copy after it is.
"$GUI_HELPERS/vessly-test-clipboard-owner" --secret "hunter2-secret" >"$GUI_TMP/owner.out" &
GUI_PIDS+=($!)
wait_for "the secret owner to hold the clipboard" 10 grep -q owned "$GUI_TMP/owner.out"
"$GUI_HELPERS/vessly-test-clipboard-owner" "after the secret" >"$GUI_TMP/owner2.out" &
GUI_PIDS+=($!)
wait_for "the second owner to hold the clipboard" 10 grep -q owned "$GUI_TMP/owner2.out"
wait_for "the copy after the secret to be stored" 20 has_clip "after the secret"
[ "$(clip_count "hunter2-secret")" = 0 ] || fail "secret-marked content was stored"
[ "$(log_count 'event clip-saved')" = 3 ] || fail "the secret copy produced an event"
[ "$(log_count 'event clip-not-saved')" = 0 ] || fail "the secret copy produced a notice"
grep -qF "hunter2" "$GUI_LOG" && fail "the secret reached the log"

# Several copies in a row are all captured, in order.
for i in 1 2 3; do
  copy "burst $i"
  wait_for "burst $i to be stored" 20 has_clip "burst $i"
done
echo "PASS"
