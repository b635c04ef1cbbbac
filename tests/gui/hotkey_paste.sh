# The global hotkey shows and focuses the panel, a second press hides it; Enter in the panel pastes
# the newest clip into the application the user was in, not into the panel.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
gui_start_app

"$GUI_HELPERS/vessly-test-entry" "$GUI_TMP/entry.txt" &
GUI_PIDS+=($!)
wait_for "the entry window to be active" 20 active_is vessly-test-entry
copy "pasted into the other app"
wait_for "the copy to be stored" 20 has_clip "pasted into the other app"

xdotool key ctrl+shift+c
wait_for "the panel to be shown" 20 panel_viewable
wait_for "the panel to have the focus" 20 active_is Vessly
[ "$(log_count 'event toggle-panel')" = 1 ] || fail "expected one toggle-panel event"

xdotool key ctrl+shift+c
wait_for "the panel to be hidden" 20 panel_hidden
wait_for "hide-panel to reach the page" 20 grep -qF "event hide-panel" "$GUI_LOG"
wait_for "the entry to have the focus again" 20 active_is vessly-test-entry

focused=$(log_count 'page focused')
xdotool key ctrl+shift+c
wait_for "the panel to be shown again" 20 panel_viewable
wait_for "the page to have the focus" 20 more_than 'page focused' "$focused"
wait_for "the panel to have the focus again" 20 active_is Vessly
# Enter in the panel pastes the newest clip (the development page's binding).
xdotool key Return
wait_for "the text to arrive in the other application" 20 \
  grep -qxF "pasted into the other app" "$GUI_TMP/entry.txt"
wait_for "the panel to be hidden after the paste" 20 panel_hidden
active_is vessly-test-entry || fail "the focus did not return to the other application"
[ "$(log_count 'message=pasted')" = 1 ] || fail "paste_clip did not answer"
echo "PASS"
