#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors,
# and runs every test. As root the tests run in a private network namespace
# that has only loopback, so nothing can leave the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export BUILD_DIR="${BUILD_DIR:-build-test}"
export BUILD_TYPE="${BUILD_TYPE:-Debug}"
export QUILLMERE_CMAKE_ARGS="-DQUILLMERE_WERROR=ON ${QUILLMERE_CMAKE_ARGS:-}"
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
CTEST=(ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 -j "${TEST_JOBS:-2}" "$@")
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "${CTEST[@]}"
fi
echo "Not root: running the tests without a private network namespace."
exec "${CTEST[@]}"
