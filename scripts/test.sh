#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then runs each benchmark
# once briefly as a smoke test and each fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 600
bash scripts/bench.sh --smoke
FUZZ_SECONDS="${FUZZ_SECONDS:-5}" bash scripts/fuzz.sh
