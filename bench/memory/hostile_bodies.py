#!/usr/bin/env python3
"""Peak memory of the real daemon while many clients each send one body of
the largest size the SOAP SDK endpoint accepts (an anonymous Echo whose text
fills it): the daemon's peak RSS (VmHWM) before and after, each client's
answer, and a small Echo afterwards. Run by hand, not by the smoke run:

  hostile_bodies.py [--clients N] [--megabytes M] [--expect-continue]

Every client's answer is counted by its status line; "reset" means the
connection closed before an answer could be read (a refused client that was
still sending its body).
"""
import argparse
import collections
import os
import socket
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import daemon  # noqa: E402

BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(REPO, "build")))
SERVICE_ID = "zelta-service-bench"
HEAD = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
        'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
        '<Echo xmlns="urn:zelta"><_this type="ZeltaService">%s</_this><text>' % SERVICE_ID).encode()
TAIL = b'</text></Echo></soapenv:Body></soapenv:Envelope>'


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def post(port, body, expect_continue):
    """The answer's status line, or "reset"."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=300)
    except OSError:
        return "refused"
    try:
        head = ("POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                "SOAPAction: urn:zelta/1.0\r\nContent-Length: %d\r\n%s\r\n"
                % (len(body), "Expect: 100-continue\r\n" if expect_continue else ""))
        s.sendall(head.encode())
        if expect_continue:
            interim = s.recv(4096)
            if not interim.startswith(b"HTTP/1.1 100"):
                return interim.split(b"\r\n", 1)[0].decode()
        try:
            s.sendall(body)
        except OSError:
            pass  # refused while sending: the answer may be in already
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        return answer.split(b"\r\n", 1)[0].decode() if answer else "reset"
    except OSError:
        return "reset"
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--megabytes", type=float, default=64.0, help="body size in MiB (the endpoint's limit: 64)")
    parser.add_argument("--expect-continue", action="store_true")
    args = parser.parse_args()
    size = int(args.megabytes * 1024 * 1024)
    body = HEAD + b"x" * (size - len(HEAD) - len(TAIL)) + TAIL
    with tempfile.TemporaryDirectory(prefix="zelta-bodies-bench-") as work:
        fake = daemon.FakeManager(work)
        sdk_port, log_dir = daemon.free_port(), os.path.join(work, "logs")
        cfg = os.path.join(work, "cfg.xml")
        with open(cfg, "w") as f:
            f.write("<config><log><level>warning</level><outputToConsole>false</outputToConsole></log>"
                    "<plugins><ZeltaSoapSvc><wsdlRoot>%s</wsdlRoot><sdkPort>%d</sdkPort></ZeltaSoapSvc></plugins>"
                    "</config>" % (os.path.join(BUILD, "wsdl"), sdk_port))
        daemon.DAEMON = os.environ.get("ZELTA_DAEMON", os.path.join(BUILD, "MgmtServer", "zeltatlrmgmtd"))
        proc = daemon.Daemon(["-c", cfg, "-l", log_dir, os.path.join(REPO, "python", "zeltamgmt_main.py"),
                              "--http-port", str(fake.port), "--service-id", SERVICE_ID], log_dir)
        try:
            small = HEAD + b"hello" + TAIL
            proc.wait_until(lambda: post(sdk_port, small, False) == "HTTP/1.1 200 OK", "answer an Echo", timeout=60)
            print("small Echo before:", post(sdk_port, small, False))
            before = peak_rss_kb(proc.proc.pid)
            answers = collections.Counter()
            lock = threading.Lock()

            def client():
                status = post(sdk_port, body, args.expect_continue)
                with lock:
                    answers[status] += 1

            threads = [threading.Thread(target=client) for _ in range(args.clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            after = peak_rss_kb(proc.proc.pid)
            print("clients %d, body %d bytes, Expect: 100-continue %s" % (args.clients, size, args.expect_continue))
            for status, count in sorted(answers.items()):
                print("  %4d  %s" % (count, status))
            print("peak RSS before %.1f MiB, after %.1f MiB" % (before / 1024, after / 1024))
            print("small Echo after:", post(sdk_port, small, False))
        finally:
            proc.stop()
            fake.stop()


if __name__ == "__main__":
    main()
