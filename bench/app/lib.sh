# Shared by the whole-program benchmarks: a temporary directory that is removed on exit together
# with every process whose pid is added to `pids`, a private home and runtime directory, and
# start_x for a private Xvfb with a window manager.
# Usage: source "$here/lib.sh" NAME      (NAME begins the script's messages)
bench_name=$1
tmp=$(mktemp -d "/tmp/vessly-$bench_name.XXXXXX")
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || { echo "$bench_name: timed out waiting for: $*"; exit 1; }
    sleep 0.01
  done
}

export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME/com.vessly.desktop" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
db=$XDG_CONFIG_HOME/com.vessly.desktop/vessly.db

start_x() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
  pids+=($!)
  wait_for 20 test -s "$tmp/display"
  export DISPLAY=:$(head -n1 "$tmp/display")
  wait_for 20 xdpyinfo
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 60 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
}
