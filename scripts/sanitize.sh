#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/) and with ThreadSanitizer (build-tsan/), then runs the ctest
# suite on each. Any sanitizer report fails its test; the script fails when
# either suite fails and prints each suite's result and time.
#
#   SANITIZERS   which builds to run, default "address thread"
#   NINJA_JOBS   build jobs (default: ninja's), CTEST_JOBS test jobs (3)
#   CTEST_ARGS   extra ctest arguments, e.g. "-R kelvo_test"
#
# The programs detect the sanitizer when they are compiled and leave the C
# library's allocator tuning to the real allocator. The leak suppressions
# (scripts/sanitize/lsan.supp) name third-party and sanitizer-runtime frames
# only, each with its reason.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SANITIZERS="${SANITIZERS:-address thread}"
CTEST_JOBS="${CTEST_JOBS:-3}"

export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

status=0
summary=""
for sanitizer in $SANITIZERS; do
   case "$sanitizer" in
      address) dir=build-asan ;;
      thread) dir=build-tsan ;;
      *) echo "unknown sanitizer: $sanitizer" >&2; exit 2 ;;
   esac
   start=$(date +%s)
   echo "== $sanitizer: building into $dir"
   if cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTA_SANITIZE="$sanitizer" \
        -DZELTA_BUILD_BENCH=OFF >/dev/null &&
      ninja -C "$dir" ${NINJA_JOBS:+-j"$NINJA_JOBS"}; then
      built=$(date +%s)
      echo "== $sanitizer: running the tests"
      # shellcheck disable=SC2086
      ctest --test-dir "$dir" -j"$CTEST_JOBS" --output-on-failure --timeout 900 ${CTEST_ARGS:-}
      rc=$?
      done_at=$(date +%s)
      result=$([ $rc -eq 0 ] && echo passed || echo FAILED)
      summary+="$sanitizer: tests $result (build $((built - start)) s, tests $((done_at - built)) s)"$'\n'
   else
      rc=1
      summary+="$sanitizer: build FAILED after $(($(date +%s) - start)) s"$'\n'
   fi
   [ $rc -eq 0 ] || status=1
done
printf '\n%s' "$summary"
exit $status
