#!/usr/bin/env bash
# Runs the benchmark programs under build/bench and the load scripts
# bench/*/*_bench.py (which start the real daemon). --smoke runs each briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
args=()
script_args=()
if [ "${1:-}" = "--smoke" ]; then
  args+=(--benchmark_min_time=0.01)
  script_args+=(--smoke)
fi
shopt -s nullglob
for exe in "$BUILD_DIR"/bench/*/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" "${args[@]}"
done
for script in bench/*/*_bench.py; do
  echo "== $(basename "$script")"
  BUILD_DIR="$BUILD_DIR" python3 "$script" "${script_args[@]}"
done
