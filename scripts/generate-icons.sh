#!/usr/bin/env bash
# Rebuilds assets/quillmere_{16..512}.png from tools/icon_generator.
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -fPIC tools/icon_generator/icon_generator.cpp -o "$work/icon_generator" \
  $(pkg-config --cflags --libs Qt6Gui Qt6Core)
mkdir -p assets
QT_QPA_PLATFORM=offscreen "$work/icon_generator" assets
ls -1 assets/quillmere_*.png
