#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each for
# FUZZ_SECONDS (default 10) from its seed corpus. Any crash fails the run.
# The tree is built at -O1, as fuzzing builds usually are: it compiles
# faster than -O2 and runs about as many inputs a second.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-10}"
ZELTA_OPT_LEVEL=-O1
. scripts/build-flags.sh
CC=clang CXX=clang++ cmake -G Ninja -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ZELTA_FLAG_ARGS[@]}" \
  -DZELTA_FUZZ=ON -DZELTA_BUILD_TESTS=OFF -DZELTA_BUILD_BENCH=OFF >/dev/null
ninja -C "$BUILD_DIR" zelta_fuzzers
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
while read -r name; do
  [ -n "$name" ] || continue
  exe=$(find "$BUILD_DIR" -type f -name "$name" -perm -u+x | head -1)
  corpus_src=$(find . -path ./build\* -prune -o -type d -path "*/fuzz/corpus/${name%_fuzzer}" -print | head -1)
  work=$(mktemp -d)
  [ -n "$corpus_src" ] && cp -r "$corpus_src"/. "$work"/
  echo "== $name (${SECONDS_EACH}s)"
  "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 "$work" 2>&1 | tail -3
  rm -rf "$work"
done < "$BUILD_DIR/fuzzers.txt"
