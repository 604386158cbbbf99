#!/usr/bin/env bash
# Installs what is missing, builds, and runs the daemon with the bundled
# Python management program. Logs go to the console and to $LOG_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
LOG_DIR="${LOG_DIR:-${TMPDIR:-/tmp}/zeltatlrmgmtd}"
exec build/MgmtServer/zeltatlrmgmtd -c python/config/zeltatlrmgmtd.xml -l "$LOG_DIR" \
  python/zeltamgmt_main.py "$@"
