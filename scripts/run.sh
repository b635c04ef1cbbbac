#!/usr/bin/env bash
# Starts Vessly from a build directory (default: build). Used by `make run`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -x "$build/vessly" ]; then
  echo "run: $build/vessly does not exist; build it first (make build)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  cat >&2 <<MSG
run: there is no X display (DISPLAY is not set).
Vessly is a desktop program for X11: start it from a desktop session, or inside a virtual display:
  scripts/xvfb.sh $build/vessly
MSG
  exit 1
fi
exec "$build/vessly"
