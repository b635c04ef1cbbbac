# quit_app ends the program with status 0, and "Quitting..." is the last line it logs.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
gui_start_app
wait_for "the hotkey to be grabbed" 20 hotkey_grabbed

xdotool key super+shift+v
wait_for "the panel to be shown" 20 panel_viewable
wait_for "the panel to have the focus" 20 active_is Vessly
wait_for "the page to have the focus" 20 more_than 'page focused' 0
xdotool key ctrl+q
wait_for "the program to end" 20 sh -c "! kill -0 $GUI_APP_PID"
status=0
wait "$GUI_APP_PID" || status=$?
[ "$status" = 0 ] || fail "exit status $status"
last=$(grep -v '^$' "$GUI_LOG" | tail -n1)
[[ "$last" == *" INFO Quitting..." ]] || fail "last log line is: $last"
echo "PASS"
