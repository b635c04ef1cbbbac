# Pausing from the tray: "Pause recording" → "For 5 minutes" stops the capture (a real copy made
# meanwhile is neither stored nor shown), the page hears recording-state, "Resume recording" brings
# the capture back, and a pause never outlives the program.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox trayer
gui_start_app

# The program's popup menu: a mapped window of its own that is neither the panel nor a helper.
menu_open() {
  local w
  for w in $(xwininfo -root -children | grep '("vessly" "Vessly")' | grep -v '520x480\|10x10' | awk '{print $1}'); do
    xwininfo -id "$w" | grep -q 'IsViewable' && return 0
  done
  return 1
}

icon=$(xdotool search --classname '^main-tray$' | head -n1)
[ -n "$icon" ] || fail "no tray icon"
eval "$(xdotool getwindowgeometry --shell "$icon")"
open_tray_menu() {
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  wait_for "the tray menu to open" 20 menu_open
}

copy "recorded before the pause"
wait_for "the copy before the pause to be stored" 20 has_clip "recorded before the pause"

# Settings…, then "Pause recording"; Right opens its submenu on "For 5 minutes".
open_tray_menu
xdotool key Down Down Right Return
wait_for "the pause to start" 20 grep -qF 'INFO Recording paused until=' "$GUI_LOG"
wait_for "the page to hear the pause" 20 grep -qF 'event recording-state {"paused":true,"until":"' "$GUI_LOG"
until_text=$(grep -oE 'Recording paused until=[^ ]+' "$GUI_LOG" | head -n1 | cut -d= -f2)
start=$(date -u +%s)
end=$(date -u -d "$until_text" +%s)
[ $((end - start)) -ge 290 ] && [ $((end - start)) -le 300 ] || fail "the pause ends at $until_text, not in 5 minutes"

copy "copied while paused"
wait_for "the paused capture to skip the change" 20 grep -qF 'Clipboard change skipped: recording is paused' "$GUI_LOG"
[ "$(clip_count "copied while paused")" = 0 ] || fail "a copy made while paused was stored"
[ "$(log_count 'event clip-saved')" = 1 ] || fail "a copy made while paused reached the page"

# While paused the menu offers "Resume recording" where "Pause recording" was.
open_tray_menu
xdotool key Down Down Return
wait_for "the capture to resume" 20 grep -qF 'INFO Recording resumed' "$GUI_LOG"
wait_for "the page to hear the end of the pause" 20 grep -qF 'event recording-state {"paused":false,"until":null}' "$GUI_LOG"
copy "recorded after resuming"
wait_for "the copy after resuming to be stored" 20 has_clip "recorded after resuming"

# Until resumed, then a restart: the program records again.
open_tray_menu
xdotool key Down Down Right Down Down Return
wait_for "the pause until resumed" 20 grep -qF 'INFO Recording paused until resumed' "$GUI_LOG"
kill -TERM "$GUI_APP_PID"
wait_for "the program to end" 20 sh -c "! kill -0 $GUI_APP_PID"
gui_start_app
# On a loaded machine the first copy after this restart went unsaved now and then, with nothing
# logged at info level: capture fails closed, and an owner too slow to list its targets counts as
# a secret (logged at debug only). What is checked here is that recording is back after a restart,
# so one more copy may prove it.
copy "recorded after a restart"
for _ in $(seq 100); do has_clip "recorded after a restart" && break; sleep 0.1; done
if ! has_clip "recorded after a restart"; then
  echo "note: the first copy after the restart was not stored; copying again" >&2
  copy "recorded after a restart, again"
  wait_for "a copy after the restart to be stored" 20 has_clip "recorded after a restart, again"
fi
echo "PASS"
