# The Debian package end to end: built with CPack, clean under lintian, installed with apt, its
# desktop entry and metainfo valid, the installed /usr/bin/vessly running under Xvfb (tray icon,
# a captured copy, a second start showing the first one's panel, toggle, quit), then removed.
# Usage: package.sh BUILD_DIR. Needs root (or sudo) for apt; skipped (77) otherwise, and when a
# vessly package is installed already (the test never touches a user's own installation).
BUILD=$(cd "${1:?build directory}" && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then sudo="sudo -n"; else echo "SKIP: needs root or sudo for apt"; exit 77; fi
fi
if dpkg-query -W -f='${Status}' vessly 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: a vessly package is installed already"
  exit 77
fi

source "$(dirname "$0")/../gui/lib.sh" /usr/bin
installed=0
remove_package() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=120 purge -y -qq vessly >/dev/null 2>&1 || true
  fi
}
# lib.sh's gui_cleanup ends our processes, removes the temporary directory and exits with the
# status it is given; the package goes first.
cleanup() {
  local status=$?
  set +e
  remove_package
  (exit $status)
  gui_cleanup
}
trap cleanup EXIT

# 1. Build and check the package.
(cd "$BUILD" && cpack -G DEB >"$GUI_TMP/cpack.log" 2>&1) || { cat "$GUI_TMP/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls -t "$BUILD"/package/vessly_*.deb | head -n1)
[ -f "$deb" ] || fail "no package built"
echo "package: $deb"
dpkg-deb -c "$deb" | awk '{print $1, $6}'
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$GUI_TMP/lintian.log" 2>&1 || {
  cat "$GUI_TMP/lintian.log" >&2
  fail "lintian reports errors or warnings"
}
echo "lintian: $(wc -l <"$GUI_TMP/lintian.log") lines"; cat "$GUI_TMP/lintian.log"
for f in usr/bin/vessly usr/lib/vessly/vessly-app; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$f" >"$GUI_TMP/bin"
  readelf -d "$GUI_TMP/bin" | grep -q 'BIND_NOW' || fail "$f is not linked with -z now"
  readelf -d "$GUI_TMP/bin" | grep -q 'FLAGS_1.*PIE' || fail "$f is not a PIE"
  readelf -l "$GUI_TMP/bin" | grep -q 'GNU_RELRO' || fail "$f has no RELRO segment"
done

# 2. Install it with apt, as a user would.
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=120 install -y -qq --no-install-recommends "$deb" >"$GUI_TMP/apt.log" 2>&1 || {
  cat "$GUI_TMP/apt.log" >&2
  fail "apt could not install the package"
}
desktop-file-validate /usr/share/applications/com.vessly.desktop.desktop || fail "desktop entry does not validate"
appstreamcli validate --no-net /usr/share/metainfo/com.vessly.desktop.metainfo.xml || fail "metainfo does not validate"
man -w vessly >/dev/null 2>&1 || [ -f /usr/share/man/man1/vessly.1.gz ] || fail "no man page"
[ "$(/usr/bin/vessly --version)" != "" ] || fail "vessly --version printed nothing"

# 3. The installed program on a desktop.
gui_start_x openbox trayer
/usr/bin/vessly 2>"$GUI_LOG" >/dev/null &
GUI_APP_PID=$!
GUI_PIDS+=($GUI_APP_PID)
wait_for "the tray icon" 60 xdotool search --classname '^main-tray$'
# The page is ready once it has registered its hotkey; copies are captured from then on.
wait_for "the page to register its hotkey" 90 grep -qF "Hotkey registered" "$GUI_LOG"
copy "copied while installed"
wait_for "the copy to be captured" 30 sh -c "/usr/bin/vessly list | grep -qF 'copied while installed'"

status=0
/usr/bin/vessly 2>"$GUI_TMP/second.log" >/dev/null || status=$?
[ "$status" = 0 ] || fail "second start: status $status ($(cat "$GUI_TMP/second.log"))"
wait_for "the first program's panel to be shown" 20 panel_viewable
kill -0 "$GUI_APP_PID" || fail "the first program ended"

/usr/bin/vessly toggle || fail "vessly toggle: status $?"
wait_for "the panel to be hidden by toggle" 20 panel_hidden
/usr/bin/vessly quit || fail "vessly quit: status $?"
wait_for "the program to end" 20 sh -c "! kill -0 $GUI_APP_PID"
status=0
wait "$GUI_APP_PID" || status=$?
[ "$status" = 0 ] || fail "exit status $status after quit"

# 4. Remove it; the user's history stays.
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=120 purge -y -qq vessly >/dev/null 2>&1 || fail "apt could not remove the package"
installed=0
[ ! -e /usr/bin/vessly ] && [ ! -e /usr/lib/vessly ] || fail "files left after removal"
[ -s "$GUI_DB" ] || fail "the history went with the package"
echo "PASS"
