#!/usr/bin/env bash
# Installs what is missing, builds, and runs the daemon with the bundled
# Python management program. Logs go to the console and to $LOG_DIR.
# A fake manager (tests/fakes/fakemgr) runs beside the daemon on a free
# loopback port and stops with it; its port (handed to the program as the
# manager's HTTP port) and its call log are in build/fakemgr/.
# Its users come from the scenario file named by $FAKEMGR_SCENARIO (none
# without it), plus the daemon's own user, whose login the daemon and the
# fake read from build/fakemgr/credentials (CREDENTIALS_DIRECTORY). The fake runs in a
# session of its own, so Ctrl-C reaches the daemon only, and it is stopped
# after the daemon has exited. The SOAP SDK endpoint answers on http://127.0.0.1:18085/zelta/sdk,
# the TLS tunnel endpoint on the Unix socket build/zelta-sdk-tunnel; both are
# registered with the fake manager's proxy service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
LOG_DIR="${LOG_DIR:-${TMPDIR:-/tmp}/zeltatlrmgmtd}"

# The server's certificate and key (the SOAP tunnel's TLS identity), made once.
SSL_DIR=build/ssl
if [ ! -s "$SSL_DIR/zeltatlrmgmtd.crt" ] || [ ! -s "$SSL_DIR/zeltatlrmgmtd.key" ]; then
  mkdir -p "$SSL_DIR"
  (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj /CN=localhost \
    -keyout "$SSL_DIR/zeltatlrmgmtd.key" -out "$SSL_DIR/zeltatlrmgmtd.crt" >/dev/null 2>&1)
fi

FAKE_DIR=build/fakemgr
mkdir -p "$FAKE_DIR"
rm -f "$FAKE_DIR/port"
# The daemon's login at the fake: a new password each run, in a file only
# this user can read.
CREDENTIALS_DIRECTORY="$PWD/$FAKE_DIR/credentials"
export CREDENTIALS_DIRECTORY
daemon_password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
(umask 077 && mkdir -p "$CREDENTIALS_DIRECTORY" && chmod 700 "$CREDENTIALS_DIRECTORY" &&
  rm -f "$CREDENTIALS_DIRECTORY/zelta-manager-login" &&
  printf 'zeltamgmtd:%s\n' "$daemon_password" > "$CREDENTIALS_DIRECTORY/zelta-manager-login")
unset daemon_password
# The fake reads the same file, so the password is on no command line.
fake_args=(--port 0 --port-file "$FAKE_DIR/port" --call-log "$FAKE_DIR/calls.jsonl"
           --user-file "$CREDENTIALS_DIRECTORY/zelta-manager-login")
if [ -n "${FAKEMGR_SCENARIO:-}" ]; then
  fake_args+=(--scenario "$FAKEMGR_SCENARIO")
fi
setsid python3 tests/fakes/fakemgr "${fake_args[@]}" &
fake_pid=$!
daemon_pid=
stop_all() {
  if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  kill -TERM "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
}
trap stop_all EXIT
for _ in $(seq 100); do
  [ -s "$FAKE_DIR/port" ] && break
  kill -0 "$fake_pid" 2>/dev/null || { echo "run.sh: the fake manager did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$FAKE_DIR/port" ] || { echo "run.sh: the fake manager did not start" >&2; exit 1; }

build/MgmtServer/zeltatlrmgmtd -c python/config/zeltatlrmgmtd.xml -l "$LOG_DIR" \
  python/zeltamgmt_main.py --http-port "$(cat "$FAKE_DIR/port")" "$@" &
daemon_pid=$!
trap 'kill -TERM "$daemon_pid" 2>/dev/null || true' INT TERM
status=0
while :; do
  wait "$daemon_pid" && status=0 || status=$?
  kill -0 "$daemon_pid" 2>/dev/null || break
done
daemon_pid=
exit "$status"
