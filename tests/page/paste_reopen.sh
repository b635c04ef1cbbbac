# Opening the panel again right after a paste gives a panel that is drawn and takes keys: the
# paste's own hiding of the panel, due a moment after the paste, must not hide the page inside the
# panel the user has just opened again (an invisible window holding the keyboard focus).
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
page_start_app

page_start_entry
copy_stored "older copy" "newer copy"

page_open_panel super+shift+v
xdotool key Down Return
wait_for "the first row to arrive in the other application" 30 grep -qxF "newer copy" "$GUI_TMP/entry.txt"
# At once, as someone pasting two clips in a row would.
page_open_panel super+shift+v
# Longer than the page's delay between a paste and its own hiding of the panel.
sleep 1
panel_viewable || fail "the reopened panel was hidden"
wait_for "the page to draw the reopened panel" 30 capture_drawn "$GUI_TMP/reopened.png"
xdotool key Down Down Return
wait_for "the second paste to arrive in the other application" 30 \
  grep -qxF "newer copyolder copy" "$GUI_TMP/entry.txt"
wait_for "the panel to be hidden after the second paste" 30 panel_hidden
echo PASS
