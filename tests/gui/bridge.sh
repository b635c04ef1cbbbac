# The page bridge's contract, seen from the page: access control, error texts of the services,
# build settings, served files with their security policy, and the compositing state and its event.
source "$(dirname "$0")/lib.sh" "$@"
gui_start_x openbox
# Content on the clipboard at start is not captured; this text makes the page wait for a copy
# before it says it is ready (see the end).
copy "hold the page for an early copy"
gui_launch_app
wait_for "the page to wait for an early copy" 60 grep -q 'dev page waiting for an early copy' "$GUI_LOG"
copy "copied before ready"
wait_for "the development page to be ready" 60 grep -q 'message="dev page ready"\|message=dev page ready' "$GUI_LOG"

# Start-up logs its steps in order, the database's full path included.
steps=$(grep -oE ' INFO (Starting up\.\.\.|Database path path=.*|Store initialized|System tray created|Application menu created|Vibrancy applied|Clipboard monitor started)$' "$GUI_LOG" | cut -c7-)
expected="Starting up...
Database path path=$GUI_DB
Store initialized
System tray created
Application menu created
Vibrancy applied
Clipboard monitor started"
[ "$steps" = "$expected" ] || fail "start-up lines were:
$steps"

expect_line() {
  grep -qF -- "$1" "$GUI_LOG" || fail "missing log line: $1"
}
expect_line 'check acl: error Command fs.read_file not allowed by ACL'
expect_line 'check missing: error Command no_such_command not found'
expect_line 'check args: error invalid args `text` for command `clipboard.write_text`: command clipboard.write_text missing required key text'
expect_line 'check core-args: error invalid args `clipId` for command `get_clip_content`'
expect_line 'check opener: error Not allowed to open file:///etc/passwd'
expect_line 'check accelerator: error Invalid accelerator "Ctrl+Nope": unknown key "Nope"'
expect_line 'check version: ok "0.9.0-beta.22"'
expect_line 'check config: ok {"author":"Vessly","releaseBase":"https://releases.invalid/vessly-releases","repository":"https://github.com/vessly/vessly","website":"https://vessly.app"}'
expect_line "check arch: ok \"$(uname -m)\""
expect_line 'check composited: ok false'
expect_line 'check files: 404 200 csp'
# The page may connect to itself and the release host (VESSLY_RELEASE_BASE), nowhere else.
expect_line "check connect-src: connect-src 'self' https://releases.invalid"
wait_for "the connection checks" 20 grep -qF 'check csp: done' "$GUI_LOG"
expect_line 'check csp refused: connect-src https://127.0.0.1:9'
grep -qF 'check csp refused: connect-src https://releases.invalid' "$GUI_LOG" && fail "the policy refused the release host"

# An event emitted before the page said it was ready is held back, then delivered.
wait_for "the early copy's event to be delivered" 20 grep -q 'event clip-saved .*copied before ready' "$GUI_LOG"
grep -qF "arrived before app.ready" "$GUI_LOG" && fail "an event reached the page before app.ready"
[ "$(clip_count "hold the page for an early copy")" = 0 ] || fail "content present at start was stored"

# A compositing manager starting later is announced to the page.
xcompmgr >/dev/null 2>&1 &
GUI_PIDS+=($!)
wait_for "composited-changed to reach the page" 20 grep -qF 'event composited-changed {"composited":true}' "$GUI_LOG"
echo PASS
