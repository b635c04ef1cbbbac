#!/usr/bin/env bash
# Runs a command inside a private virtual X display with a window manager (openbox) and a system
# tray (trayer), then stops them. The display's name is printed so screenshots can be taken:
#   scripts/xvfb.sh build/vessly
#   DISPLAY=:N import -window root shot.png
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: scripts/xvfb.sh COMMAND [ARGS...]" >&2
  exit 2
fi
tmp=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "xvfb: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")
echo "xvfb: DISPLAY=$DISPLAY" >&2
# Without this a session bus and accessibility helpers are started and outlive the display.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-disabled:}
if command -v openbox >/dev/null; then openbox --sm-disable >/dev/null 2>&1 & pids+=($!); fi
if command -v trayer >/dev/null; then
  trayer --edge top --align right --widthtype pixel --width 120 --height 24 --SetDockType true >/dev/null 2>&1 &
  pids+=($!)
fi
status=0
"$@" || status=$?
exit $status
