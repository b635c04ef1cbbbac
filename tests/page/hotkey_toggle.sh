# The hotkey toggles the panel: pressed while the panel is shown, it hides the panel and the panel
# stays hidden. Pressing a grabbed combination takes the keyboard focus from the panel for the
# moment of the grab, which must not count as the panel losing the focus.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
page_start_app

page_start_entry

page_open_panel super+shift+v
# The user looks at the panel for a moment before closing it again: longer than the short guard after
# showing, during which the page ignores any loss of focus.
sleep 1
loads=$(log_count 'get_clips returning clips')
xdotool key super+shift+v
wait_for "the second press to hide the panel" 30 panel_hidden
wait_for "the entry to have the focus again" 30 active_is vessly-test-entry
holds_for "the panel came back after the hotkey hid it" 2 panel_hidden
[ "$(log_count 'get_clips returning clips')" = "$loads" ] || fail "the page showed the panel again after it was hidden"
[ "$(log_count "Hotkey pressed hotkey=Super+Shift+V")" = 2 ] || fail "expected two presses of the hotkey"

# And a third press shows it again.
page_open_panel super+shift+v
echo PASS
