# The page's view, and the web engine with it, is made on the panel's first show; the view is
# dropped after the panel stayed hidden for the idle delay. The hotkey and the capture work without
# it. Copies made while no view exists (never made, dropped when idle, its web process killed) are
# stored and listed on the next show.
export VESSLY_WEBVIEW_AT_START=0 VESSLY_WEBVIEW_IDLE_SECONDS=2
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
gui_launch_app

web_process() {  # the program's web process, if any
  local p
  for p in $(pgrep -P "$GUI_APP_PID"); do
    if [ "$(cat /proc/$p/comm 2>/dev/null)" = WebKitWebProces ]; then echo "$p"; fi
  done
}
no_web_process() {
  [ -z "$(web_process)" ]
}
# show_and_expect TEXT: the hotkey shows the panel, whose page lists TEXT first; the hotkey hides it.
show_and_expect() {
  local painted
  painted=$(log_count "message=painted")
  xdotool key super+shift+v
  wait_for "the panel to be shown" 20 panel_viewable
  wait_for "the page to draw its list" 30 more_than "message=painted" "$painted"
  grep -F "message=painted" "$GUI_LOG" | tail -n1 | grep -qF "first: $1" ||
    fail "the panel listed '$(grep -F "message=painted" "$GUI_LOG" | tail -n1)', not '$1' first"
  xdotool key super+shift+v
  wait_for "the panel to be hidden" 20 panel_hidden
}

# Never made: the program runs, grabs its hotkey and stores copies with no page at all.
wait_for "the hotkey to be grabbed" 30 hotkey_grabbed
wait_for "the clipboard monitor" 30 grep -qF "Clipboard monitor started" "$GUI_LOG"
copy "copied before any view"
wait_for "the copy to be stored" 20 has_clip "copied before any view"
no_web_process || fail "a web process runs although the panel was never shown"
[ "$(log_count "Page view created")" = 0 ] || fail "the view was made before the first show"
engine_loaded() {
  grep -qF libwebkit2gtk "/proc/$GUI_APP_PID/maps"
}
engine_loaded && fail "the web engine was loaded before the first show"

# The hotkey shows the panel with no page yet; the new page lists the copy.
show_and_expect "copied before any view"
[ "$(log_count "Page view created")" = 1 ] || fail "expected one view"
engine_loaded || fail "the view was made without loading the web engine into the program"

# Hidden for the idle delay: the view and its web process go; copies are still stored.
wait_for "the view to be released" 20 grep -qF "Page view released" "$GUI_LOG"
wait_for "the web process to end" 20 no_web_process
copy "copied while released"
wait_for "the copy made while released to be stored" 20 has_clip "copied while released"
show_and_expect "copied while released"
[ "$(log_count "Page view created")" = 2 ] || fail "the view was not made again"

# The web process killed while the panel is hidden: the view is dropped, copies are stored, and
# the next show makes a new one.
wp=$(web_process)
[ -n "$wp" ] || fail "no web process after the show"
kill -9 "$wp"
wait_for "the view to be dropped after its process ended" 20 more_than "Page view released" 1
copy "copied after the kill"
wait_for "the copy made after the kill to be stored" 20 has_clip "copied after the kill"
show_and_expect "copied after the kill"
kill -0 "$GUI_APP_PID" || fail "the program ended"

# A program whose engine module is missing still records, and its panel still opens (without a
# page), with the reason in the log.
kill "$GUI_APP_PID"
wait "$GUI_APP_PID" 2>/dev/null || true
mkdir -p "$GUI_TMP/bare"
cp "$GUI_BIN/vessly-dev" "$GUI_TMP/bare/"
"$GUI_TMP/bare/vessly-dev" 2>"$GUI_LOG" >/dev/null &
GUI_APP_PID=$!
GUI_PIDS+=($GUI_APP_PID)
wait_for "the hotkey to be grabbed without the engine" 30 hotkey_grabbed
wait_for "the clipboard monitor without the engine" 30 grep -qF "Clipboard monitor started" "$GUI_LOG"
copy "copied without the engine"
wait_for "the copy to be stored without the engine" 20 has_clip "copied without the engine"
xdotool key super+shift+v
wait_for "the panel to be shown without the engine" 20 panel_viewable
wait_for "the engine's absence to be logged" 20 grep -qF "Unable to load the page engine" "$GUI_LOG"
xdotool key super+shift+v
wait_for "the panel to be hidden without the engine" 20 panel_hidden
kill -0 "$GUI_APP_PID" || fail "the program without its engine ended"
echo PASS
