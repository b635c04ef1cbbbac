# Enter in the panel pastes the newest clip into the application the user was in, not into the
# panel; the global hotkey shows and focuses the panel and a second press hides it.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
gui_start_app
wait_for "the hotkey to be grabbed" 20 hotkey_grabbed

"$GUI_HELPERS/vessly-test-entry" "$GUI_TMP/entry.txt" &
GUI_PIDS+=($!)
wait_for "the entry window to be active" 20 active_is vessly-test-entry
copy "pasted into the other app"
wait_for "the copy to be stored" 20 has_clip "pasted into the other app"

xdotool key super+shift+v
wait_for "the panel to be shown" 20 panel_viewable
wait_for "the panel to have the focus" 20 active_is Vessly
wait_for "the page to have the focus" 20 more_than 'page focused' 0
[ "$(log_count 'event toggle-panel')" = 1 ] || fail "expected one toggle-panel event"
# Enter in the panel pastes the newest clip (the development page's binding).
xdotool key Return
wait_for "the text to arrive in the other application" 20 \
  grep -qxF "pasted into the other app" "$GUI_TMP/entry.txt"
wait_for "the panel to be hidden after the paste" 20 panel_hidden
active_is vessly-test-entry || fail "the focus did not return to the other application"
[ "$(log_count 'message=pasted')" = 1 ] || fail "paste_clip did not answer"
[ "$(log_count 'event hide-panel')" = 1 ] || fail "the paste did not announce hide-panel"

# The hotkey again: shown and focused, then hidden by a second press typed quickly while the page
# has the focus (its modifiers reach the page, their releases go to the grab), with the focus back
# where it was.
focused=$(log_count 'page focused')
xdotool key super+shift+v
wait_for "the panel to be shown again" 20 panel_viewable
wait_for "the panel to have the focus again" 20 active_is Vessly
wait_for "the page to have the focus again" 20 more_than 'page focused' "$focused"
xdotool key --delay 0 super+shift+v
wait_for "the panel to be hidden by the second press" 20 panel_hidden
wait_for "hide-panel to reach the page" 20 more_than "event hide-panel" 1
wait_for "the entry to have the focus again" 20 active_is vessly-test-entry

# Shown once more, the very first key still reaches the page: Enter pastes again.
focused=$(log_count 'page focused')
xdotool key super+shift+v
wait_for "the panel to be shown a third time" 20 panel_viewable
wait_for "the page to have the focus a third time" 20 more_than 'page focused' "$focused"
xdotool key Return
wait_for "the second paste to arrive" 20 \
  grep -qxF "pasted into the other apppasted into the other app" "$GUI_TMP/entry.txt"
echo "PASS"
