#!/usr/bin/env bash
# The peer benchmark command: installs the peer clients, builds a release
# build and measures Quillmere side by side with them. Arguments go to the
# runner (bench/peers/run.py), e.g. --rows download,recheck --runs 5.
# As root the run happens in a private network namespace with only loopback.
# BUILD_DIR and BUILD_TYPE choose another build (the interop row checks
# behaviour, not speed, so a Debug build serves it); QUILLMERE_BENCH_PREBUILT=1
# uses BUILD_DIR as it is, without building.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --bench
export BUILD_DIR="${BUILD_DIR:-build-release}"
export BUILD_TYPE="${BUILD_TYPE:-Release}"
# Tests stay configured (not built): the relink benchmark uses their torrent builder.
export QUILLMERE_CMAKE_ARGS="${QUILLMERE_CMAKE_ARGS:-}"
# Only what the runner starts: the program and the benchmark programs it drives.
if [ "${QUILLMERE_BENCH_PREBUILT:-}" != "1" ]; then
  bash scripts/build.sh --target quillmere loopback_seeder core_proxy_snapshot_bench core_proxy_recheck_bench \
    refresh_tick_bench seeded_install_bench relink_bench core_proxy_create_bench core_proxy_interop_bench \
    core_proxy_peers_bench client_import_bench
fi
RUN=(/usr/bin/python3 -m bench.peers.run --build "$BUILD_DIR" "$@")
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "${RUN[@]}"
fi
echo "Not root: running the benchmarks without a private network namespace."
exec "${RUN[@]}"
