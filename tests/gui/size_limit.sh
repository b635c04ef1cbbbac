# The clip size limit in the running program: a copy of exactly the limit is stored whole (read in
# pieces, as large selections are sent), one byte more is not stored, the log says why without the
# content, and the page hears of it; an ordinary copy afterwards is stored again.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
gui_start_app

cmd() { "$GUI_BIN/vessly-cmd" --db "$GUI_DB" "$@"; }

# A limit of 1 MiB, set by another connection as a user's settings change would be.
limit=1048576
cmd get_settings >"$GUI_TMP/settings.json" || fail "get_settings failed"
python3 - "$GUI_TMP/settings.json" "$limit" >"$GUI_TMP/args.json" <<'EOF'
import json, sys
settings = json.load(open(sys.argv[1]))
settings["maxClipBytes"] = int(sys.argv[2])
print(json.dumps({"newSettings": settings}))
EOF
cmd update_settings "$(cat "$GUI_TMP/args.json")" >/dev/null || fail "update_settings failed"

# copy_file FILE: another client offers the file's bytes as the clipboard's text. Reading it back
# to wait for the ownership would race the program's own read of a large text; the outcome is awaited.
copy_file() {
  xclip -selection clipboard -i -quiet "$1" >/dev/null 2>&1 &
  GUI_PIDS+=($!)
}

# make_text FILE MARKER BYTES: MARKER followed by filler up to exactly BYTES bytes.
make_text() {
  python3 -c 'import sys; m = sys.argv[1]; n = int(sys.argv[2]); sys.stdout.write(m + "x" * (n - len(m)))' \
    "$2" "$3" >"$1"
  [ "$(stat -c %s "$1")" = "$3" ] || fail "fixture $1 has the wrong size"
}

stored_with_marker() {  # how many clips begin with MARKER
  sqlite3 -readonly "$GUI_DB" \
    "select count(*) from objects where collection='clips' and json_extract(body,'\$.content') like '$1%'"
}

make_text "$GUI_TMP/at-limit.txt" "at-the-limit-marker" "$limit"
copy_file "$GUI_TMP/at-limit.txt"
wait_for "the copy of exactly the limit to be stored" 30 sh -c "[ \"\$(sqlite3 -readonly '$GUI_DB' \"select count(*) from objects where collection='clips' and json_extract(body,'\\\$.byteSize')=$limit\")\" = 1 ]"
[ "$(stored_with_marker at-the-limit-marker)" = 1 ] || fail "the copy at the limit was not stored whole"

make_text "$GUI_TMP/over-limit.txt" "over-the-limit-marker" $((limit + 1))
copy_file "$GUI_TMP/over-limit.txt"
wait_for "the copy over the limit to be refused" 30 more_than "Clip not saved: larger than the size limit" 0
wait_for "the page to hear of the refusal" 10 more_than "event clip-not-saved" 0
grep -F "event clip-not-saved" "$GUI_LOG" | grep -q "too-large" || fail "the event does not say too-large"
[ "$(stored_with_marker over-the-limit-marker)" = 0 ] || fail "the copy over the limit was stored"
grep -qF "over-the-limit-marker" "$GUI_LOG" && fail "the refused content reached the log"

# The refusal leaves capture working: the next ordinary copy is stored.
copy "after the refused copy"
wait_for "the copy after the refusal to be stored" 20 has_clip "after the refused copy"
echo "PASS"
