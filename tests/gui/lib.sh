# Shared by the desktop tests. Usage, at the top of a test script:
#   source "$(dirname "$0")/lib.sh" "$@"      # $1: directory of vessly-dev, $2: of the helpers
#   gui_start_x openbox trayer              # any of: openbox trayer xcompmgr
#   gui_start_app                            # vessly-dev, waits until its page is ready
# Everything started here is stopped on exit. Conditions are awaited with time-outs, never slept on.
# GUI_KEEP=1 keeps the temporary directory (the program log among it) for a look afterwards.
set -euo pipefail

GUI_BIN=${1:?directory of vessly-dev}
GUI_HELPERS=${2:-$GUI_BIN}
GUI_TMP=$(mktemp -d /tmp/vessly-gui.XXXXXX)
GUI_PIDS=()
GUI_APP_PID=
GUI_LOG=$GUI_TMP/app.log
export HOME=$GUI_TMP/home
export XDG_CONFIG_HOME=$HOME/.config
# The page checks for updates when its history opens; keep that check off the network in tests.
export VESSLY_RELEASE_BASE=https://releases.invalid/vessly-releases
export XDG_RUNTIME_DIR=$GUI_TMP/run
export DBUS_SESSION_BUS_ADDRESS=disabled:
export NO_AT_BRIDGE=1
# Most tests drive the development page from the start: its view is made at once instead of on the
# panel's first show. Tests of the view's lifetime set 0 before starting the program.
export VESSLY_WEBVIEW_AT_START=${VESSLY_WEBVIEW_AT_START:-1}
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
GUI_DB=$XDG_CONFIG_HOME/com.vessly.desktop/vessly.db

gui_cleanup() {
  local status=$?
  if [ $status -ne 0 ] && [ -f "$GUI_LOG" ]; then
    echo "---- program log (last 40 lines) ----" >&2
    tail -n 40 "$GUI_LOG" >&2 || true
  fi
  local i
  for ((i = ${#GUI_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${GUI_PIDS[$i]}" 2>/dev/null || true
  done
  for ((i = ${#GUI_PIDS[@]} - 1; i >= 0; i--)); do
    wait "${GUI_PIDS[$i]}" 2>/dev/null || true
  done
  [ -n "${GUI_KEEP:-}" ] || rm -rf "$GUI_TMP"
  exit $status
}
trap gui_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for DESCRIPTION SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      fail "timed out after ${seconds}s waiting for: $what"
    fi
    sleep 0.05
  done
}

gui_start_x() {
  local fd_file=$GUI_TMP/display
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fd_file" 2>"$GUI_TMP/xvfb.log" &
  GUI_PIDS+=($!)
  wait_for "Xvfb to choose a display" 20 test -s "$fd_file"
  export DISPLAY=:$(head -n1 "$fd_file")
  wait_for "the X server" 20 xdpyinfo
  local extra
  for extra in "$@"; do
    case $extra in
      openbox)
        openbox --sm-disable >"$GUI_TMP/openbox.log" 2>&1 &
        GUI_PIDS+=($!)
        wait_for "openbox" 20 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q \"window id\""
        ;;
      trayer)
        trayer --edge top --align right --widthtype pixel --width 120 --height 24 --SetDockType true \
          >"$GUI_TMP/trayer.log" 2>&1 &
        GUI_PIDS+=($!)
        wait_for "trayer" 20 xdotool search --classname '^panel$'
        ;;
      xcompmgr)
        xcompmgr >"$GUI_TMP/xcompmgr.log" 2>&1 &
        GUI_PIDS+=($!)
        ;;
    esac
  done
}

# gui_launch_app: starts vessly-dev without waiting for its page.
gui_launch_app() {
  "$GUI_BIN/vessly-dev" 2>"$GUI_LOG" >/dev/null &
  GUI_APP_PID=$!
  GUI_PIDS+=($GUI_APP_PID)
}

gui_start_app() {
  gui_launch_app
  wait_for "the development page to be ready" 60 grep -q 'message="dev page ready"\|message=dev page ready' "$GUI_LOG"
}

# The panel's hotkey is grabbed on the X server (another client's grab of it is refused).
hotkey_grabbed() {
  "$GUI_HELPERS/vessly-test-grab-key" --check
}

# log_count PATTERN: how many lines of the program's log contain PATTERN (fixed string).
log_count() {
  grep -cF -- "$1" "$GUI_LOG" || true
}

# more_than PATTERN N: the log holds more than N lines containing PATTERN.
more_than() {
  [ "$(log_count "$1")" -gt "$2" ]
}

# clip_count CONTENT: how many stored clips have exactly this content.
clip_count() {
  sqlite3 -readonly "$GUI_DB" \
    "select count(*) from objects where collection='clips' and json_extract(body,'\$.content')='$1'" 2>/dev/null
}

has_clip() {
  [ "$(clip_count "$1")" = 1 ]
}

clip_field() {
  sqlite3 -readonly "$GUI_DB" \
    "select json_extract(body,'\$.$2') from objects where collection='clips' and json_extract(body,'\$.content')='$1'"
}

# copy TEXT: another client puts TEXT on the clipboard (xclip stays until someone else owns it).
copy() {
  printf '%s' "$1" | xclip -selection clipboard -i -quiet >/dev/null 2>&1 &
  GUI_PIDS+=($!)
  wait_for "xclip to own the clipboard" 10 sh -c "[ \"\$(xclip -selection clipboard -o 2>/dev/null)\" = '$1' ]"
}

panel_window() {
  xdotool search --classname '^vessly$' 2>/dev/null | while read -r w; do
    if xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 520'; then echo "$w"; fi
  done | head -n1
}

panel_viewable() {
  local w
  w=$(panel_window)
  [ -n "$w" ] && xwininfo -id "$w" | grep -q 'Map State: IsViewable'
}

panel_hidden() {
  ! panel_viewable
}

active_window_name() {
  xdotool getactivewindow getwindowname 2>/dev/null
}

active_is() {
  [ "$(active_window_name)" = "$1" ]
}
