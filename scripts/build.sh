#!/usr/bin/env bash
# Configures and builds the project into build/ (incremental).
# ZELTA_WERROR=ON turns warnings into errors; BUILD_DIR overrides the folder.
# ZELTA_DEBUG_INFO=OFF builds the same optimised code without debug
# information (a third less compile time; CI uses it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
. scripts/build-flags.sh
cmake -G Ninja -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${ZELTA_FLAG_ARGS[@]}" \
  -DZELTA_WERROR="${ZELTA_WERROR:-OFF}" >/dev/null
ninja -C "$BUILD_DIR" ${NINJA_JOBS:+-j"$NINJA_JOBS"}
