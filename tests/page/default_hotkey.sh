# The default hotkey is one the desktop leaves free: Super+Shift+V opens the panel, while
# Control+Shift+C, the copy key of every terminal, reaches the application in front and opens nothing.
# In the panel, typing a word highlights the first match and Enter pastes it into that application.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
page_start_app
key_grabbed super+shift+v || fail "the default hotkey is not grabbed"
key_free ctrl+shift+c || fail "Control+Shift+C is grabbed"

page_start_entry
copy_stored "alpha first" "bravo second" "charlie third"

# Control+Shift+C goes to the entry: it keeps the focus and takes the keys typed after it, and the
# panel hears no hotkey.
xdotool key ctrl+shift+c
xdotool type --delay 30 "kept"
wait_for "the entry to take the keys typed after Control+Shift+C" 30 grep -qxF "kept" "$GUI_TMP/entry.txt"
panel_hidden || fail "Control+Shift+C opened the panel"
active_is vessly-test-entry || fail "Control+Shift+C took the focus from the application in front"
[ "$(log_count 'Hotkey pressed')" = 0 ] || fail "Control+Shift+C opened the panel"
xdotool key ctrl+a BackSpace
wait_for "the entry to be empty again" 30 sh -c "[ ! -s '$GUI_TMP/entry.txt' ]"

# Type a word, Enter: the match is pasted, with no arrow key pressed.
page_open_panel super+shift+v
page_screenshot page-default-hotkey
xdotool type --delay 50 "brav"
xdotool key Return
wait_for "the match to arrive in the other application" 30 grep -qxF "bravo second" "$GUI_TMP/entry.txt"
wait_for "the panel to be hidden after the paste" 30 panel_hidden
echo PASS
