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

# A database file that is none: the store fails to open on its worker thread, and the program still
# ends with the message, from its main thread.
rm "$XDG_CONFIG_HOME/com.vessly.desktop"
mkdir -p "$XDG_CONFIG_HOME/com.vessly.desktop"
printf 'not a database %.0s' {1..4000} >"$XDG_CONFIG_HOME/com.vessly.desktop/vessly.db"
status=0
timeout 60 "$GUI_BIN/vessly-dev" 2>"$GUI_LOG" >/dev/null || status=$?
[ "$status" = 1 ] || fail "a database that does not open ended with status $status"
grep -qF "error while running the application: " "$GUI_LOG" || fail "no message about the database"
echo "PASS"
