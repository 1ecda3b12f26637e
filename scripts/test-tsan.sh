#!/usr/bin/env bash
# The race-check command: builds the tests of the parts that run threads of
# their own (the threaded disk layer, the bridge's reader thread and pending
# responses, the session writer, the scrape threads) with ThreadSanitizer into
# build-tsan/, and runs them (ctest label `*_threads`, see tests/CMakeLists.txt)
# as root in a private network namespace that has only loopback. The engine
# processes those tests start are the same sanitized build.
#
# Every report goes to $BUILD_DIR/sanitizer-logs/; the command prints them
# after ctest and fails if there is any, so a race seen in a child process is
# not lost. Qt and libtorrent are prebuilt without instrumentation: races that
# lie wholly inside them are suppressed in tests/sanitizers/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export BUILD_DIR="${BUILD_DIR:-build-tsan}"
export BUILD_TYPE="${BUILD_TYPE:-Debug}"
export QUILLMERE_CMAKE_ARGS="-DQUILLMERE_WERROR=ON -DQUILLMERE_SANITIZE=thread -DQUILLMERE_BUILD_BENCH=OFF ${QUILLMERE_CMAKE_ARGS:-}"
TARGETS=(core_engine_disk_io_test core_engine_transfer_test core_engine_alerts_test core_core_proxy_test
  core_tracker_scrape_test core_tracker_engine_test utils_session_store_writer_test core_test_engine_worker quillmere)
bash scripts/build.sh --target "${TARGETS[@]}"
export QT_QPA_PLATFORM=offscreen

ROOT="$(pwd)"
LOG_DIR="$ROOT/$BUILD_DIR/sanitizer-logs"
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"
export TSAN_OPTIONS="log_path=$LOG_DIR/tsan:suppressions=$ROOT/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=4"

CTEST=(ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900 -j "${TEST_JOBS:-2}" -L threads "$@")
status=0
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "${CTEST[@]}" || status=$?
else
  echo "Not root: running the tests without a private network namespace."
  "${CTEST[@]}" || status=$?
fi

shopt -s nullglob
reports=("$LOG_DIR"/*)
if [ ${#reports[@]} -gt 0 ]; then
  for f in "${reports[@]}"; do
    echo "==== sanitizer report: $f"
    cat "$f"
  done
  echo "ThreadSanitizer reported ${#reports[@]} finding(s) (reports in $LOG_DIR)."
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
