# A new hotkey recorded in the preferences replaces the old one at once and for good: the recorder
# releases the old combination while it listens, the new one is saved with the other settings kept,
# the new combination opens the panel and the old one no longer does, also after a restart.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
page_start_app
key_grabbed super+shift+v || fail "the default hotkey is not grabbed"

# Another application to come back to, which gets the old combination once it is free.
page_start_entry

page_open_panel super+shift+v
# Control-comma opens the preferences; Tab passes the back button and reaches the recorder; Space
# starts recording, which lets go of the global hotkey so the recorder can hear it.
xdotool key ctrl+comma Tab Tab space
wait_for "the recorder to release the hotkey while it listens" 30 key_free super+shift+v
page_screenshot page-settings-recording
xdotool key ctrl+alt+j
wait_for "the new hotkey to be saved" 30 settings_field_is hotkey "Ctrl+Alt+J"
# The page asks for the grab before it saves, and the shell answers in order.
key_grabbed ctrl+alt+j || fail "the new hotkey is not grabbed once saved"
key_free super+shift+v || fail "the old hotkey is still grabbed"
settings_field_is historySize 5000 || fail "historySize became '$(settings_field historySize)'"
settings_field_is theme system || fail "theme became '$(settings_field theme)'"
panel_viewable || fail "recording the hotkey hid the panel"

# Escape leaves the preferences; on the history with an empty search, Escape hides the panel.
xdotool key Escape Escape
wait_for "Escape to hide the panel" 30 panel_hidden
wait_for "the entry to have the focus again" 30 active_is vessly-test-entry

# The old combination now belongs to the application in front and does nothing in Vessly; the new
# one shows the panel. The shell handles presses in order, so once the new one's press is logged, a
# press of the old one would have been logged before it.
xdotool key super+shift+v
page_open_panel ctrl+alt+j
[ "$(log_count "Hotkey pressed hotkey=Ctrl+Alt+J")" = 1 ] || fail "expected one press of the new hotkey"
[ "$(log_count "Hotkey pressed hotkey=Super+Shift+V")" = 1 ] || fail "the old hotkey still opened the panel"

# After a restart the saved hotkey is the one in force.
page_stop_app
wait_for "the old program's grab to go" 30 key_free ctrl+alt+j
page_start_app "Ctrl+Alt+J"
key_grabbed ctrl+alt+j || fail "the saved hotkey is not grabbed after a restart"
wait_for "the default hotkey to be released after a restart" 30 key_free super+shift+v
page_open_panel ctrl+alt+j
echo PASS
