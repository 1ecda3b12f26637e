#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors
# under AddressSanitizer + UndefinedBehaviorSanitizer with the standard
# library's bounds assertions (QUILLMERE_TEST_SANITIZE= builds without), and
# runs every test. As root the tests run in
# a private network namespace that has only loopback, so nothing can leave the
# machine.
#
# Every sanitized process (test executables, the engine processes they start,
# the program started by the launcher tests) writes its reports into
# $BUILD_DIR/sanitizer-logs/ instead of stderr, so a report from a child whose
# exit no test looks at is still seen: after ctest the command prints every
# report file and fails if there is any, whatever ctest said.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export BUILD_DIR="${BUILD_DIR:-build-test}"
export BUILD_TYPE="${BUILD_TYPE:-Debug}"
# A fresh clone's sanitized build and run take about 21 minutes on 2 cores;
# QUILLMERE_TEST_SANITIZE set empty builds and runs without the sanitizers.
SANITIZE="${QUILLMERE_TEST_SANITIZE-address,undefined}"
export QUILLMERE_CMAKE_ARGS="-DQUILLMERE_WERROR=ON -DQUILLMERE_SANITIZE=${SANITIZE} ${QUILLMERE_CMAKE_ARGS:-}"
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen

ROOT="$(pwd)"
LOG_DIR="$ROOT/$BUILD_DIR/sanitizer-logs"
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"
SUPPRESSIONS="$ROOT/tests/sanitizers"
# Leak checking stays on: LeakSanitizer stops the process's threads with
# ptrace, which works as root inside `unshare --net`. Only leaks wholly inside
# Qt, fontconfig and libtorrent are suppressed (tests/sanitizers/lsan.supp).
export ASAN_OPTIONS="log_path=$LOG_DIR/asan:detect_leaks=1:halt_on_error=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=0:allocator_may_return_null=0"
export LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$LOG_DIR/ubsan:print_stacktrace=1:halt_on_error=1"

# Sanitized tests run a few times slower than plain ones: the per-test limit
# is raised instead of doing less work in any test.
CTEST=(ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900 -j "${TEST_JOBS:-2}" "$@")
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
  echo "Sanitizers reported ${#reports[@]} finding(s) (reports in $LOG_DIR)."
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
