# "Forget clips after": with a short term set from the command line while the program runs, an
# unpinned clip goes by itself, from every database file, and a pinned one stays.
source "$(dirname "$0")/lib.sh" "$@"
# The expiry pass runs every second instead of every minute.
export VESSLY_EXPIRY_INTERVAL_SECONDS=1
gui_start_x
gui_start_app

cmd() {
  "$GUI_BIN/vessly-cmd" --db "$GUI_DB" "$@" 2>/dev/null
}

copy "ephemeralqx7 clip to forget"
wait_for "the clip to be stored" 20 has_clip "ephemeralqx7 clip to forget"
copy "pinned clip to keep"
wait_for "the pinned clip to be stored" 20 has_clip "pinned clip to keep"
cmd toggle_pin "{\"clipId\":\"$(clip_field "pinned clip to keep" id)\"}" >/dev/null || fail "toggle_pin failed"

settings=$(cmd get_settings) || fail "get_settings failed"
new_settings=$(sqlite3 :memory: "select json_set('$settings', '\$.forgetAfterSeconds', 2)")
cmd update_settings "{\"newSettings\":$new_settings}" >/dev/null || fail "update_settings failed"

wait_for "the unused clip to expire" 30 sh -c "[ \"\$(sqlite3 -readonly '$GUI_DB' \"select count(*) from objects where collection='clips' and body like '%ephemeralqx7%'\")\" = 0 ]"
wait_for "the expiry to be logged" 20 grep -qF 'Expired clips deleted=1' "$GUI_LOG"
has_clip "pinned clip to keep" || fail "the pinned clip expired"
# Deleted as a user's delete is: once the store has settled (while the expiry pass keeps running),
# the text is in no file of the database (index and log included).
wait_for "the store to settle the expiry" 20 awk '/Expired clips deleted=1/ { e = 1 } e && /Store settled/ { f = 1 } END { exit !f }' "$GUI_LOG"
for file in "$GUI_DB" "$GUI_DB-wal"; do
  [ -f "$file" ] || continue
  ! grep -qaF ephemeralqx7 "$file" || fail "the expired text is still in $(basename "$file")"
done
echo "PASS"
