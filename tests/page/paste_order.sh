# Copies made in another application are listed newest first when the hotkey opens the panel, and
# the keyboard pastes the highlighted row into that application (not into the panel): with two
# copies, two ArrowDowns and Enter paste the older one, the second row.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
page_start_app

page_start_entry
copy_stored "older copy" "newer copy"

page_open_panel super+shift+v
page_screenshot page-history-opaque
# Without a compositing manager transparent pixels would be black: the page fills its whole window.
[ "$(panel_corner "$PAGE_ARTIFACTS/page-history-opaque.png")" -ge 60 ] ||
  fail "the panel has black corners without a compositing manager"
xdotool key Down Down Return
wait_for "the second row to arrive in the other application" 30 grep -qxF "older copy" "$GUI_TMP/entry.txt"
wait_for "the panel to be hidden after the paste" 30 panel_hidden
wait_for "the entry to have the focus again" 30 active_is vessly-test-entry
[ "$(log_count 'Pasting clip')" = 1 ] || fail "expected one paste, the log has $(log_count 'Pasting clip')"
# Pasting writes the clip back to the clipboard; that is no new clip.
[ "$(sqlite3 -readonly "$GUI_DB" "select count(*) from objects where collection='clips'")" = 2 ] ||
  fail "the paste changed the number of clips"
echo PASS
