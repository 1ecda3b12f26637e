#!/usr/bin/env bash
# The run command: installs what is missing, builds, and starts the client.
# Every argument is passed on to the client (torrent files, magnet links, options).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}" bash scripts/build.sh --target quillmere
EXE="$(pwd)/${BUILD_DIR:-build}/quillmere"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting Quillmere under Xvfb (a virtual display)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$EXE" "$@"
fi
exec "$EXE" "$@"
