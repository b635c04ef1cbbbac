# The hotkey's grab lives through keyboard-map notices. X sends one whenever the typing device
# changes (a second keyboard, synthetic input) although no key moved: the grab must stay held
# throughout, or a hotkey pressed at that moment types into the focused window instead. When a
# modifier really moves, the grab follows it.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
page_start_app
page_start_entry

# The same map loaded again and again: a notice each time, and never a moment without the grab.
(while :; do setxkbmap us; sleep 0.02; done) >/dev/null 2>&1 &
notices=$!
GUI_PIDS+=($notices)
key_grabbed super+shift+v 3 || fail "the hotkey was free for a moment while the keyboard map was reloaded"
kill "$notices"
wait "$notices" 2>/dev/null || true
page_open_panel super+shift+v
xdotool key Escape
wait_for "the panel to be hidden" 30 panel_hidden
wait_for "the entry to have the focus again" 30 active_is vessly-test-entry

# Super moves from Mod4 to Mod3: the grab moves with it, and the hotkey still works.
xmodmap -e "remove mod4 = Super_L Super_R" -e "add mod3 = Super_L Super_R"
wait_for "the hotkey to be held with Super as Mod3" 30 key_grabbed mod3+shift+v
key_free super+shift+v || fail "the grab with Super as Mod4 stayed behind"
page_open_panel super+shift+v
echo PASS
