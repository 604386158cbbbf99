#!/usr/bin/env python3
"""The real daemon under a flood of anonymous clients that each send one call
with a made-up manager cookie and close at once, the fake manager answering
look-ups at its own speed: the daemon's open descriptors (highest seen, and
its limit), a cookie-less Echo's time while the flood runs, a fresh login's
first call (its time and answer), and the daemon's "Too many open files" log
lines. Run by hand, not by the smoke run:

  made_up_cookie_flood.py [--rate N] [--seconds S]

BUILD_DIR (default: the repository's build) names the daemon's build.
"""
import argparse
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(REPO, "build")))
os.environ.setdefault("ZELTA_DAEMON", os.path.join(BUILD, "MgmtServer", "zeltatlrmgmtd"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import daemon  # noqa: E402
from test_session_bounds import ECHO, PROGRAM, SCENARIO, SERVICE_ID, Client, who_am_i  # noqa: E402

COOKIE = daemon.SESSION_COOKIE


def made_up_call(port, n):
    body = (ECHO % "flood").encode()
    head = ("POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "SOAPAction: urn:zelta/1.0\r\nCookie: %s=made-up-%d\r\nContent-Length: %d\r\n\r\n"
            % (COOKIE, n, len(body)))
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(head.encode() + body)
        s.close()
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=int, default=840, help="made-up cookies a second")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()

    env = daemon.ManagedDaemon("zelta-cookie-flood-bench-", SCENARIO)
    try:
        port = daemon.free_port()
        running = env.start("<plugins><ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc></plugins>" % port,
                            PROGRAM, ["--service-id", SERVICE_ID],
                            ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register")])
        pid = running.proc.pid
        with open("/proc/%d/limits" % pid) as f:
            limit = next(line.split()[3] for line in f if line.startswith("Max open files"))
        fds = lambda: len(os.listdir("/proc/%d/fd" % pid))  # noqa: E731
        idle = fds()
        stop = threading.Event()
        peak = [idle]
        echoes, logins, failed_sends = [], [], [0]

        def flood():
            n, start = 0, time.monotonic()
            while time.monotonic() - start < args.seconds:
                n += 1
                if not made_up_call(port, n):
                    failed_sends[0] += 1
                pause = start + n / args.rate - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
            stop.set()

        def watch_fds():
            while not stop.is_set():
                peak[0] = max(peak[0], fds())
                time.sleep(0.1)

        def echo_loop():
            while not stop.is_set():
                began = time.monotonic()
                try:
                    client = Client(port, timeout=30)
                    client.echo("anonymous")
                    client.close()
                    echoes.append(time.monotonic() - began)
                except Exception as e:  # noqa: BLE001 - reported
                    echoes.append(repr(e))
                time.sleep(0.5)

        def login_loop():
            while not stop.is_set():
                cookie = env.fake.login("alice", "alice-pw")
                began = time.monotonic()
                try:
                    status, set_cookies, what = who_am_i(port, cookie)
                    logins.append((time.monotonic() - began, status, what, len(set_cookies)))
                except Exception as e:  # noqa: BLE001 - reported
                    logins.append((time.monotonic() - began, repr(e), None, 0))
                time.sleep(1)

        threads = [threading.Thread(target=f) for f in (flood, watch_fds, echo_loop, login_loop)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        numbers = [e for e in echoes if isinstance(e, float)]
        print("descriptors: idle %d, highest %d, limit %s" % (idle, peak[0], limit))
        print("made-up cookies: %d a second for %.0f s, %d sends failed" % (args.rate, args.seconds, failed_sends[0]))
        if numbers:
            print("cookie-less Echo: %d answered, slowest %.2f s, median %.3f s; failures %d"
                  % (len(numbers), max(numbers), sorted(numbers)[len(numbers) // 2], len(echoes) - len(numbers)))
        for seconds, status, what, set_cookies in logins:
            print("fresh login's first call: %.2f s, %s %s, %d Set-Cookie" % (seconds, status, what, set_cookies))
        print('"Too many open files" log lines: %d' % running.count("Too many open files"))
    finally:
        env.close()


if __name__ == "__main__":
    main()
