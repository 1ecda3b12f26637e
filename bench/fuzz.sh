#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with Clang (build-fuzz/) and runs
# each for a given number of executions, starting from its checked-in corpus.
# What a run finds is written to bench-work/fuzz/<target>/ as crash-* files;
# the exit status is non-zero when any target found something.
#
#   bash bench/fuzz.sh [RUNS] [TARGET ...]     (default: 1000000, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-1000000}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(bencode_fuzz status_wire_fuzz handoff_fuzz); fi

bash scripts/install-deps.sh --fuzz
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
ninja -C build-fuzz "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  case "$target" in
    bencode_fuzz) seeds=tests/fuzz/corpus ;;
    status_wire_fuzz) seeds=tests/fuzz/status_corpus ;;
    handoff_fuzz) seeds=tests/fuzz/handoff_corpus ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  work="bench-work/fuzz/$target"
  mkdir -p "$work/corpus"
  # The run grows a corpus of its own; the checked-in seeds stay as they are.
  cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
  echo "== $target: $runs executions"
  start=$(date +%s)
  if ! "build-fuzz/$target" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" 2>"$work/run.log"; then
    status=1
    echo "$target found a fault; see $work/run.log and $work/crash-*" >&2
  fi
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$work/run.log" || tail -n 20 "$work/run.log"
  echo "   $(( $(date +%s) - start )) s"
done
exit $status
