#!/usr/bin/env python3
"""Calls per second through the real daemon's SOAP endpoint for a method
whose check needs 0, 1 and 3 privilege pairs at the fake manager, beside the
same endpoint's anonymous method, in one run.

  0 pairs: the manager's solution user (trusted, nothing asked)
  1 pair:  WhoAmI (the method's privilege on the root folder)
  3 pairs: CheckAccess (the method's privilege, then System.Read on each of
           its two managed-object parameters)

Each client thread holds one keep-alive connection and sends one call at a
time. Usage: access_bench.py [--smoke] [--seconds S] [--connections N ...]
"""
import argparse
import http.client
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import daemon  # noqa: E402

BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(REPO, "build")))
SERVICE_ID = "zelta-service-bench"
PRIVILEGE = "Zelta.Service.Query"
SOLUTION_USER = "BENCH.LOCAL\\qrdd-m-1"
USERS = {"reader": "reader-pw", SOLUTION_USER: "solution-pw"}
SCENARIO = {"users": USERS, "privileges": {"reader": [PRIVILEGE, "System.Read"]}}
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s</soapenv:Body>'
            '</soapenv:Envelope>')


def body(method, params=""):
    return (ENVELOPE % ('<%s xmlns="urn:zelta"><_this type="ZeltaService">%s</_this>%s</%s>'
                        % (method, SERVICE_ID, params, method))).encode()


def login(port, user, password):
    call = ('<Login xmlns="urn:zun"><_this type="SessionManager">SessionManager</_this>'
            '<userName>%s</userName><password>%s</password></Login>' % (user, password))
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("POST", "/sdk", (ENVELOPE % call).encode(),
                       {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:zun/7.0.3.0"})
    answer = connection.getresponse()
    answer.read()
    connection.close()
    return answer.getheader("Set-Cookie").split(";", 1)[0]


def run_case(port, payload, cookie, connections, seconds):
    headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:zelta/1.0"}
    if cookie:
        headers["Cookie"] = cookie
    counts, errors = [0] * connections, []
    start_line = threading.Barrier(connections + 1)
    stop_at = [0.0]

    def client(n):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        start_line.wait()
        while time.monotonic() < stop_at[0]:
            connection.request("POST", "/zelta/sdk", payload, headers)
            answer = connection.getresponse()
            answer.read()
            if answer.status != 200:
                errors.append(answer.status)
                break
            counts[n] += 1
        connection.close()

    threads = [threading.Thread(target=client, args=(n,)) for n in range(connections)]
    for t in threads:
        t.start()
    stop_at[0] = time.monotonic() + seconds
    began = time.monotonic()
    start_line.wait()
    for t in threads:
        t.join()
    if errors:
        raise SystemExit("a call failed with HTTP %s" % errors[0])
    return sum(counts) / (time.monotonic() - began)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true", help="a short run that only shows the bench works")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--connections", type=int, nargs="+", default=[1, 8])
    args = parser.parse_args()
    seconds = 0.2 if args.smoke else args.seconds
    with tempfile.TemporaryDirectory(prefix="zelta-access-bench-") as work:
        crt, key = daemon.make_certificate(work)
        fake = daemon.FakeManager(work, SCENARIO)
        sdk_port, log_dir = daemon.free_port(), os.path.join(work, "logs")
        cfg = os.path.join(work, "cfg.xml")
        with open(cfg, "w") as f:
            f.write("<config><log><level>warning</level><outputToConsole>false</outputToConsole></log>"
                    "<ZeltaMgmtServer>%s<MolvantLibPath>%s</MolvantLibPath></ZeltaMgmtServer>"
                    "<plugins><ZeltaSoapSvc><wsdlRoot>%s</wsdlRoot><sdkPort>%d</sdkPort>"
                    "<sdkTunnelPort>%d</sdkTunnelPort></ZeltaSoapSvc></plugins></config>"
                    % (daemon.ssl_config(crt, key), os.path.join(BUILD, "platform", "molvant", "libmolvantclient.so"),
                       os.path.join(BUILD, "wsdl"), sdk_port, daemon.free_port()))
        os.environ.setdefault("ZELTA_DAEMON", os.path.join(BUILD, "MgmtServer", "zeltatlrmgmtd"))
        daemon.DAEMON = os.environ["ZELTA_DAEMON"]
        proc = daemon.Daemon(["-c", cfg, "-l", log_dir, os.path.join(REPO, "python", "zeltamgmt_main.py"),
                              "--http-port", str(fake.port), "--service-id", SERVICE_ID], log_dir,
                             env={"MOLVANT_DOMAIN_NAME": "bench.local", "MOLVANT_MACHINE_ID": "m-1"})
        try:
            proc.wait_until(lambda: _answers(sdk_port), "the SDK endpoint", timeout=30)
            refs = '<first type="Folder">vm-1</first><second type="Folder">vm-2</second>'
            cases = [("anonymous", body("Echo", "<text>hi</text>"), None),
                     ("0 pairs", body("WhoAmI"), login(fake.port, SOLUTION_USER, USERS[SOLUTION_USER])),
                     ("1 pair", body("WhoAmI"), login(fake.port, "reader", USERS["reader"])),
                     ("3 pairs", body("CheckAccess", refs), login(fake.port, "reader", USERS["reader"]))]
            print("%-10s %12s %12s %9s" % ("case", "connections", "calls/s", "ratio"))
            for connections in args.connections:
                base = None
                for name, payload, cookie in cases:
                    rate = run_case(sdk_port, payload, cookie, connections, seconds)
                    base = base or rate
                    print("%-10s %12d %12.0f %8.2fx" % (name, connections, rate, rate / base))
        finally:
            proc.stop()
            fake.stop()


def _answers(port):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        connection.request("POST", "/zelta/sdk", body("Echo", "<text>up</text>"),
                           {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:zelta/1.0"})
        ok = connection.getresponse().status == 200
        connection.close()
        return ok
    except OSError:
        return False


if __name__ == "__main__":
    main()
