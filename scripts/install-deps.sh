#!/usr/bin/env bash
# Installs every Debian package Quillmere needs to build, run and test; with
# --bench also the peer clients and tools of the peer benchmarks, with --fuzz
# the Clang compiler and its libFuzzer runtime for the fuzz targets.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed at most once per call, only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 xdg-utils qt6-multimedia-dev libqt6svg6 qt6-qpa-plugins
  libgl-dev libvulkan-dev
  libtorrent-rasterbar-dev libboost-dev
  libsqlite3-dev sqlite3
  nlohmann-json3-dev
  libssl-dev libcurl4-openssl-dev
  libgumbo-dev
  libgtest-dev libgmock-dev
  opentracker transmission-cli
  # Interop and import tests exchange torrents with these clients.
  qbittorrent-nox transmission-daemon
  xvfb xauth x11-utils
  fonts-dejavu-core
  iproute2 util-linux procps
)

# The clients Quillmere is measured against, and the runner's interpreter.
BENCH_PACKAGES=(
  qbittorrent-nox aria2 transmission-cli
  qbittorrent transmission-qt iptables mktorrent
  python3 linux-perf valgrind heaptrack
)
# The fuzz targets (bench/fuzz.sh) build with Clang and link libFuzzer.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
if [ "${1:-}" = "--bench" ]; then PACKAGES+=("${BENCH_PACKAGES[@]}"); fi
if [ "${1:-}" = "--fuzz" ]; then PACKAGES+=("${FUZZ_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# transmission-daemon's package starts a system-wide daemon (DHT on, a public
# port) where systemd runs; the tests and benchmarks start their own, so a daemon that
# this install brought in is stopped and left disabled.
if printf '%s\n' "${missing[@]}" | grep -qx transmission-daemon && command -v systemctl >/dev/null \
   && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now transmission-daemon.service >/dev/null 2>&1 || true
fi
