# The panel's keys inside the real program: a digit copies that row of the list as shown while the
# search is empty, Alt with a digit copies a row of the search's results (plain digits are typed
# there), Escape first clears the search and keeps the panel, and a second Escape hides it. Runs with a compositing manager, so the panel is drawn translucent.
source "$(dirname "$0")/lib.sh" "$@"
# The compositing manager fills the desktop grey, so the screenshot tells transparent corners (grey)
# from a window without an alpha channel (black).
gui_start_x openbox xcompmgr
page_start_app

copy_stored "alpha first" "bravo second" "charlie third"
# A picture on the clipboard: no clip, and no text, so each digit's copy is seen on the clipboard.
printf '\x89PNG\r\n' | xclip -selection clipboard -t image/png -i -quiet >/dev/null 2>&1 &
GUI_PIDS+=($!)
wait_for "the picture to own the clipboard" 10 sh -c 'xclip -selection clipboard -o -t TARGETS | grep -qx image/png'

page_open_panel super+shift+v
wait_for "the desktop to show through the panel's rounded corner" 30 \
  capture_corner_shows_desktop "$GUI_TMP/corner.png"
page_screenshot page-history-composited
# "1" copies the first row: the newest clip.
xdotool key 1
wait_for "1 to copy the newest clip" 30 clipboard_is "charlie third"

# Typed letters and digits go to the search field; Alt+1 then copies the first result.
xdotool type --delay 50 "brav"
xdotool key alt+1
wait_for "Alt+1 to copy the search's first result" 30 clipboard_is "bravo second"

# Escape clears the search and keeps the panel: "3" copies the third row of the whole history again
# (with the search still in place it would copy nothing).
xdotool key Escape 3
wait_for "3 to copy the third clip of the whole history" 30 clipboard_is "alpha first"
panel_viewable || fail "the first Escape hid the panel"
active_is Vessly || fail "the first Escape took the focus from the panel"

# With the search empty, Escape hides the panel.
xdotool key Escape
wait_for "the second Escape to hide the panel" 30 panel_hidden

[ "$(log_count 'Copying clip to clipboard')" = 3 ] ||
  fail "expected three copies, the log has $(log_count 'Copying clip to clipboard')"
# The digits' own clipboard changes are no new clips.
[ "$(sqlite3 -readonly "$GUI_DB" "select count(*) from objects where collection='clips'")" = 3 ] ||
  fail "the copies changed the number of clips"
echo PASS
