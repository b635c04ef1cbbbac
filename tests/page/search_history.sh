# A history of 5,000 clips in the real program: a word found only in the oldest clip is found by the
# search and Enter pastes that clip into another application; an old clip copied again is the first
# row when the panel opens next.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox

# One clip a minute, the newest last in time; only the oldest holds "quasar". Filled through the
# program's own import (one process and one transaction for the lot, where one process per clip takes
# minutes on a loaded machine).
mkdir -p "$(dirname "$GUI_DB")"
awk 'BEGIN {
  for (i = 0; i < 5000; i++) {
    m = 5000 - i
    text = (i == 4999) ? "the quasar report, oldest of all" : "Note " i ": agenda item " i " for the weekly meeting"
    printf "{\"content\":\"%s\",\"createdAt\":\"2025-01-%02dT%02d:%02d:00+00:00\"}\n", text, 1 + int(m / 1440), int(m % 1440 / 60), m % 60
  }
}' | "$PAGE_VESSLY" --db "$GUI_DB" import - || fail "the history could not be filled"
[ "$(sqlite3 -readonly "$GUI_DB" "select count(*) from objects where collection='clips'")" = 5000 ] ||
  fail "the history does not hold 5,000 clips"

page_start_app
page_start_entry

page_open_panel super+shift+v
searched=$(log_count 'Searched the whole history')
xdotool type --delay 30 quasar
wait_for "the core to answer the search" 30 more_than 'Searched the whole history: 1 clips' "$searched"
page_screenshot page-search-oldest
xdotool key Return
wait_for "the oldest clip to arrive in the other application" 30 \
  grep -qxF "the quasar report, oldest of all" "$GUI_TMP/entry.txt"
wait_for "the panel to be hidden after the paste" 30 panel_hidden
wait_for "the entry to have the focus again" 30 active_is vessly-test-entry

# An old clip, far below the first page, copied again in another application.
old="Note 4000: agenda item 4000 for the weekly meeting"
used_before=$(clip_field "$old" createdAt)
copy "$old"
last_use_moved() { [ "$(clip_field "$old" createdAt)" != "$used_before" ]; }
wait_for "the copy to count as a use of the old clip" 30 last_use_moved
page_open_panel super+shift+v
xdotool key Down Return
wait_for "the old clip, now first, to arrive in the other application" 30 \
  grep -qxF "the quasar report, oldest of all$old" "$GUI_TMP/entry.txt"
[ "$(clip_count "$old")" = 1 ] || fail "the copy stored the old clip twice"
echo PASS
