# Quitting closes the store cleanly, by the quit command and by SIGTERM: the program ends with
# status 0, the write-ahead log is gone, a deleted clip's text is in no database file, and no tray
# picture is left behind (a picture left by a killed run is removed at the next start).
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox

pictures=$XDG_RUNTIME_DIR/com.vessly.desktop
mkdir -m 700 -p "$pictures"
sh -c 'exit 0' &
dead_pid=$!
wait "$dead_pid"
touch "$pictures/tray-$dead_pid.png"

# ends_cleanly HOW: ends the running program by HOW (sigterm or quit-command) and checks the exit.
ends_cleanly() {
  case $1 in
    sigterm)
      kill -TERM "$GUI_APP_PID"
      ;;
    quit-command)
      wait_for "the hotkey to be grabbed" 20 hotkey_grabbed
      xdotool key super+shift+v
      wait_for "the panel to be shown" 20 panel_viewable
      wait_for "the page to have the focus" 20 more_than 'page focused' 0
      xdotool key ctrl+q
      ;;
  esac
  wait_for "the program to end" 20 sh -c "! kill -0 $GUI_APP_PID"
  local status=0
  wait "$GUI_APP_PID" || status=$?
  [ "$status" = 0 ] || fail "$1: exit status $status"
}

for how in sigterm quit-command; do
  gui_start_app
  [ ! -e "$pictures/tray-$dead_pid.png" ] || fail "the stale tray picture was not removed at start"
  wait_for "the tray to fall back to an indicator" 20 grep -qF "Tray icon shown as an indicator" "$GUI_LOG"
  ls "$pictures"/tray-"$GUI_APP_PID".png >/dev/null || fail "no tray picture while running"

  marker="deleted-marker-$how-$RANDOM$RANDOM"
  copy "$marker"
  wait_for "the marker to be stored" 20 has_clip "$marker"
  id=$(sqlite3 -readonly "$GUI_DB" \
    "select id from objects where collection='clips' and json_extract(body,'\$.content')='$marker'")
  "$GUI_BIN/vessly-cmd" --db "$GUI_DB" delete_clip "{\"clipId\":\"$id\"}" 2>/dev/null | grep -qx '"Deleted"' ||
    fail "$how: delete_clip failed"

  ends_cleanly "$how"
  [ ! -e "$GUI_DB-wal" ] || fail "$how: the write-ahead log was left behind"
  compgen -G "$pictures/tray-*.png" >/dev/null && fail "$how: a tray picture was left behind: $(ls "$pictures")"
  for file in "$GUI_DB" "$GUI_DB-wal" "$GUI_DB-shm"; do
    if [ -e "$file" ] && grep -qaF "$marker" "$file"; then
      fail "$how: the deleted text is still in $(basename "$file")"
    fi
  done
  echo "ok: $how"
done
echo PASS
