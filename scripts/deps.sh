#!/usr/bin/env bash
# Installs what building and testing Vessly needs, and nothing that is already there.
# Safe to run again and again: every build and test entry point calls it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libxtst-dev libxfixes-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # WebKitGTK aborts at start without these, although they are only recommended
  libgl1-mesa-dri libegl-mesa0
  # desktop tests
  xvfb xauth openbox xcompmgr trayer xclip xdotool xterm x11-utils x11-xserver-utils x11-xkb-utils imagemagick
  sqlite3 bc procps
  # the Debian package: icons rendered from the logo, and the checks its test runs
  librsvg2-bin lintian desktop-file-utils appstream
  # browser tests of the page
  chromium
  # benchmarks
  hyperfine
  # fuzzing (libFuzzer): Debian 12's clang 14 cannot compile std::expected with libstdc++ 12
  clang-19 libclang-rt-19-dev
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, exactly as the lock file pins them; skipped when they are already in place.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.deps-stamp
  if [ ! -f "$stamp" ] || [ web/package-lock.json -nt "$stamp" ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
