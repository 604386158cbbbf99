#!/usr/bin/env bash
# Runs the benchmark programs under build/bench. --smoke runs each briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
args=()
[ "${1:-}" = "--smoke" ] && args+=(--benchmark_min_time=0.01)
shopt -s nullglob
for exe in "$BUILD_DIR"/bench/*/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" "${args[@]}"
done
