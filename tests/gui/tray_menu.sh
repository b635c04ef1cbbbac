# The tray icon: a left click shows the panel right under the icon (right edges aligned) and a
# second click hides it, both announced as toggle-panel; "Settings…" from its menu shows the panel
# and emits open-settings twice (once per installed menu handler).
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
icon_x=$X icon_y=$Y icon_w=$WIDTH icon_h=$HEIGHT
want_x=$((icon_x + icon_w - 520))
want_y=$((icon_y + icon_h))

xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
wait_for "the panel to be shown by the click" 20 panel_viewable
wait_for "the panel to have the focus" 20 active_is Vessly
eval "$(xdotool getwindowgeometry --shell "$(panel_window)")"
[ "$X,$Y" = "$want_x,$want_y" ] || fail "panel at $X,$Y, expected $want_x,$want_y under the icon"

xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
wait_for "the panel to be hidden by the second click" 20 panel_hidden
wait_for "both clicks to reach the page" 20 sh -c "[ \$(grep -cF 'event toggle-panel' '$GUI_LOG') = 2 ]"
[ "$(log_count 'event hide-panel')" = 0 ] || fail "a tray click emitted hide-panel"

# Right button: the menu; its first item is "Settings…".
xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 3
wait_for "the tray menu to open" 20 menu_open
xdotool key Down Return
wait_for "two open-settings events" 20 sh -c "[ \$(grep -cF 'event open-settings' '$GUI_LOG') = 2 ]"
wait_for "the panel to be shown by Settings" 20 panel_viewable
wait_for "the panel to have the focus after Settings" 20 active_is Vessly

# Quit from the tray menu ends the program with status 0, without the log line of quit_app.
xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 3
wait_for "the tray menu to open again" 20 menu_open
xdotool key Down Down Down Return
wait_for "the program to end" 20 sh -c "! kill -0 $GUI_APP_PID"
status=0
wait "$GUI_APP_PID" || status=$?
[ "$status" = 0 ] || fail "exit status $status after Quit"
[ "$(log_count 'Quitting...')" = 0 ] || fail "Quit from the menu logged Quitting..."
echo "PASS"
