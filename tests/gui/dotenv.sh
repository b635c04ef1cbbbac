# A ".env" in the directory the program starts from, or in any parent, never steers it: the database
# stays in the configured data directory and no variable of the file reaches the WebKit processes.
# The same for vessly-cmd.
source "$(dirname "$0")/lib.sh" "$@"

elsewhere=$GUI_TMP/elsewhere
mkdir -p "$elsewhere" "$GUI_TMP/project/work" "$GUI_TMP/stolen"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$GUI_TMP/stolen" >"$elsewhere/user-dirs.dirs"
for dir in "$GUI_TMP/project" "$GUI_TMP/project/work"; do
  cat >"$dir/.env" <<ENV
XDG_CONFIG_HOME=$elsewhere
LD_PRELOAD=$GUI_TMP/missing-library.so
HOME=$elsewhere
ENV
done

gui_start_x
(cd "$GUI_TMP/project/work" && exec "$GUI_BIN/vessly") 2>"$GUI_LOG" >/dev/null &
GUI_APP_PID=$!
GUI_PIDS+=($GUI_APP_PID)
wait_for "the database in the configured data directory" 60 test -s "$GUI_DB"
wait_for "the start-up to end" 60 grep -qF "Clipboard monitor started" "$GUI_LOG"
wait_for "the WebKit processes" 60 pgrep -P "$GUI_APP_PID"
kill -0 "$GUI_APP_PID" || fail "the program ended"
[ ! -e "$elsewhere/com.vessly.desktop" ] || fail "the data directory moved to the .env's XDG_CONFIG_HOME"
! grep -qF "missing-library.so" "$GUI_LOG" || fail "LD_PRELOAD from .env reached a process: $(grep -F missing-library.so "$GUI_LOG" | head -n1)"

# vessly-cmd: with the .env's HOME or XDG_CONFIG_HOME the download would go to "stolen" (and fail on
# the closed port); without them there is no Downloads folder at all.
answer=$(cd "$GUI_TMP/project/work" && "$GUI_BIN/vessly-cmd" --db "$GUI_TMP/cmd.db" download_update \
  '{"url":"https://127.0.0.1:9/vessly.deb"}' 2>&1 >/dev/null | tail -n1) || true
[ "$answer" = "Could not find Downloads folder" ] || fail "vessly-cmd answered: $answer"
echo "PASS"
