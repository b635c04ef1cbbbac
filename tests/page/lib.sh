# Shared by the desktop tests of the real page inside `vessly`. Usage, at the top of a test script:
#   source "$(dirname "$0")/lib.sh" "$@"
#     $1: the vessly executable, $2: directory of the desktop-test helpers (vessly-test-entry),
#     $3: directory of vessly-test-key-grabbed, $4: directory for screenshots kept after the run
#   gui_start_x openbox [xcompmgr]
#   page_start_app                 # vessly with its embedded page; waits until the hotkey is registered
# Builds on the desktop tests' harness (Xvfb, window manager, waiting, clipboard, database, panel lookup).
PAGE_VESSLY=${1:?the vessly executable}
PAGE_GRAB_DIR=${3:?directory of vessly-test-key-grabbed}
PAGE_ARTIFACTS=${4:?directory for screenshots}
source "$(dirname "${BASH_SOURCE[0]}")/../gui/lib.sh" "$(dirname "$PAGE_VESSLY")" "${2:?directory of the helpers}"
mkdir -p "$PAGE_ARTIFACTS"

# page_start_app [ACCELERATOR]: starts vessly and waits until its page has registered the accelerator
# (default the default hotkey). The page registers it after it has subscribed to every event, so from
# then on the panel, the clipboard relay and the key map all work.
page_start_app() {
  local accelerator=${1:-Super+Shift+V}
  # The pointer rests in a corner, away from where the panel appears, so it highlights no row.
  xdotool mousemove 1279 799
  "$PAGE_VESSLY" 2>"$GUI_LOG" >/dev/null &
  GUI_APP_PID=$!
  GUI_PIDS+=($GUI_APP_PID)
  wait_for "the page to register $accelerator" 90 grep -qF "[Vessly] Hotkey registered: $accelerator" "$GUI_LOG"
}

# page_stop_app: ends the running vessly as a user would (SIGTERM) and waits for it.
page_stop_app() {
  kill "$GUI_APP_PID"
  wait "$GUI_APP_PID" 2>/dev/null || true
}

# holds_for DESCRIPTION SECONDS COMMAND...: COMMAND keeps succeeding for SECONDS (checked every 50 ms).
# Only for what must NOT happen after an action that has already been seen to finish.
holds_for() {
  local what=$1 seconds=$2
  shift 2
  local end
  end=$(awk -v now="$EPOCHREALTIME" -v s="$seconds" 'BEGIN {printf "%.3f", now + s}')
  while awk -v now="$EPOCHREALTIME" -v end="$end" 'BEGIN {exit !(now < end)}'; do
    "$@" >/dev/null 2>&1 || fail "$what"
    sleep 0.05
  done
}

# key_grabbed COMBINATION [SECONDS] (xdotool spelling, e.g. ctrl+alt+j): some client holds it as a
# global hotkey (at every try during SECONDS, when given).
key_grabbed() {
  "$PAGE_GRAB_DIR/vessly-test-key-grabbed" "$@"
}

key_free() {
  local status=0
  "$PAGE_GRAB_DIR/vessly-test-key-grabbed" "$1" || status=$?
  [ "$status" = 1 ]
}

# page_open_panel COMBINATION: presses the hotkey and waits until the panel is shown, has the focus and
# the page has its history. Keys pressed after this reach a page with its clips loaded: the core logs
# the answer before it goes back to the page, and key presses travel behind it on the same channel.
page_open_panel() {
  local loads
  loads=$(log_count 'get_clips returning clips')
  xdotool key "$1"
  wait_for "the panel to be shown" 30 panel_viewable
  wait_for "the panel to have the focus" 30 active_is Vessly
  wait_for "the page to load the history" 30 more_than 'get_clips returning clips' "$loads"
}

clipboard_text() {
  xclip -selection clipboard -o 2>/dev/null
}

clipboard_is() {
  [ "$(clipboard_text)" = "$1" ]
}

# settings_field NAME: a field of the stored settings record (empty while none was saved).
settings_field() {
  sqlite3 -readonly "$GUI_DB" \
    "select json_extract(body,'\$.$1') from objects where collection='settings' and id='user'" 2>/dev/null
}

settings_field_is() {
  [ "$(settings_field "$1")" = "$2" ]
}

# panel_geometry: the panel window's place on the screen as 520x480+X+Y.
panel_geometry() {
  local w
  w=$(panel_window)
  [ -n "$w" ] || return 1
  xwininfo -id "$w" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    END {print "520x480+" x "+" y}'
}

# panel_drawn FILE: the panel's part of the screen capture FILE is not one flat colour, so the page
# has painted into the (possibly transparent) window.
panel_drawn() {
  local geometry
  geometry=$(panel_geometry) || return 1
  [ "$(convert "$1" -crop "$geometry" +repage -format '%[fx:standard_deviation > 0.01]' info:)" = 1 ]
}

# panel_corner FILE: the brightest channel (0-255) of the panel window's top-left pixel in FILE.
panel_corner() {
  local geometry
  geometry=$(panel_geometry) || return 1
  convert "$1" -crop "$geometry" +repage -format '%[fx:int(255*max(p{0,0}.r,max(p{0,0}.g,p{0,0}.b))+0.5)]' info:
}

# corner_shows_desktop FILE: the panel's corner is neither black (a transparent window without a
# compositing manager) nor the panel's own light fill: the grey desktop shows through it.
corner_shows_desktop() {
  local level
  level=$(panel_corner "$1") || return 1
  [ "$level" -ge 60 ] && [ "$level" -le 200 ]
}

capture_corner_shows_desktop() {
  import -window root "$1" && corner_shows_desktop "$1"
}

capture_drawn() {
  import -window root "$1" && panel_drawn "$1"
}

# page_screenshot NAME: saves the whole screen as NAME.png among the artefacts once the page has painted
# the panel and two captures in a row agree (its entrance animation has ended). A screen that keeps
# changing (a blinking caret) is saved as it last was after a few tries; the picture is for people to
# look at, never a check.
page_screenshot() {
  local out=$PAGE_ARTIFACTS/$1.png previous=$GUI_TMP/shot-previous.png current=$GUI_TMP/shot-current.png
  local tries
  wait_for "the page to paint the panel" 30 capture_drawn "$previous"
  for ((tries = 0; tries < 20; tries++)); do
    import -window root "$current"
    if cmp -s <(convert "$previous" rgba:-) <(convert "$current" rgba:-); then
      break
    fi
    mv "$current" "$previous"
  done
  cp "$current" "$out"
  echo "screenshot: $out"
}

# page_start_entry: the text-field application, started and active; what it receives is written to
# $GUI_TMP/entry.txt.
page_start_entry() {
  "$GUI_HELPERS/vessly-test-entry" "$GUI_TMP/entry.txt" &
  GUI_PIDS+=($!)
  wait_for "the entry window to be active" 30 active_is vessly-test-entry
}

# copy_stored TEXT...: another client copies each TEXT in turn, and each is stored before the next.
copy_stored() {
  local text
  for text in "$@"; do
    copy "$text"
    wait_for "\"$text\" to be stored" 30 has_clip "$text"
  done
}
