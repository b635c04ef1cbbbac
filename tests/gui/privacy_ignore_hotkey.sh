# The ignore-next-copy hotkey: set in the settings, registered by the program itself at start (the
# page never registers it); a press makes the next copy go unrecorded, and only that one.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x

cmd() {
  "$GUI_BIN/vessly-cmd" --db "$GUI_DB" "$@" 2>/dev/null
}
mkdir -p "$(dirname "$GUI_DB")"
settings=$(cmd get_settings) || fail "get_settings failed"
new_settings=$(sqlite3 :memory: "select json_set('$settings', '\$.ignoreNextCopyHotkey', 'Ctrl+Alt+J')")
cmd update_settings "{\"newSettings\":$new_settings}" >/dev/null || fail "update_settings failed"

gui_start_app
grep -qF 'Ignore-next-copy hotkey registered hotkey=Ctrl+Alt+J' "$GUI_LOG" ||
  wait_for "the hotkey to be registered" 20 grep -qF 'Ignore-next-copy hotkey registered hotkey=Ctrl+Alt+J' "$GUI_LOG"

xdotool key ctrl+alt+j
wait_for "the press to be heard" 20 grep -qF 'Ignore-next-copy hotkey pressed' "$GUI_LOG"
[ "$(log_count 'event global-shortcut')" = 0 ] || fail "the press reached the page as a shortcut"
copy "skipped by the hotkey"
wait_for "the next change to be skipped" 20 grep -qF 'Clipboard change skipped: ignore-next-copy hotkey' "$GUI_LOG"
[ "$(clip_count "skipped by the hotkey")" = 0 ] || fail "the copy after the hotkey was stored"
grep -qF "skipped by the hotkey" "$GUI_LOG" && fail "the skipped text reached the log"

copy "recorded after the skip"
wait_for "the following copy to be stored" 20 has_clip "recorded after the skip"
echo "PASS"
