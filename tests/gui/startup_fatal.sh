# Start-up failures are fatal with a message: no X display, and a data directory that cannot be made.
source "$(dirname "$0")/lib.sh" "$@"

status=0
env -u DISPLAY "$GUI_BIN/vessly-dev" 2>"$GUI_LOG" >/dev/null || status=$?
[ "$status" != 0 ] || fail "started without a display"
grep -qF "Unable to open X display" "$GUI_LOG" || fail "no message about the display"

gui_start_x
# A file where the data directory should be.
mkdir -p "$XDG_CONFIG_HOME"
touch "$XDG_CONFIG_HOME/com.vessly.desktop"
status=0
"$GUI_BIN/vessly-dev" 2>"$GUI_LOG" >/dev/null || status=$?
[ "$status" != 0 ] || fail "started without a data directory"
grep -qF "Starting up..." "$GUI_LOG" || fail "no start-up line"
grep -qi "exists\|not a directory" "$GUI_LOG" || fail "no system error text"
echo "PASS"
