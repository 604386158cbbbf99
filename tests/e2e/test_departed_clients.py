"""Clients that leave while their requests wait: a call queued for its
cookie's look-up whose client closes or resets leaves the queue, is never
looked up and frees its descriptor at once, and the queue's bound refuses
the call past it for now; a parked collector wait whose client sends more
(a stray byte, a pipelined request) and then closes or resets frees its
descriptor at once, over the SDK port and the TLS tunnel, while a client
that stays gets its pipelined request answered after the wait."""
import os
import re
import select
import socket
import ssl
import struct
import time
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZUN
from test_property_collector import raise_open_file_limit, wait_params
from test_session_bounds import ECHO, PROGRAM, SERVICE_ID, Client

COOKIE = daemon.SESSION_COOKIE
# The daemon's descriptor limit here; its budget (logged at start) tells
# how many calls may wait for look-ups.
MAX_FDS = 256
LOOKUPS_RUNNING = 8
USERS = {"reader": "reader-pw"}
PRIVILEGES = {"reader": ["System.View", "System.Read"]}
LONG_WAIT = 600  # seconds: longer than any test; a wait that ends sooner was ended by the daemon
WAITS_PER_KIND = 5
# What a waiting connection reads ahead of its answer: a request head's limit.
READ_AHEAD = 16 * 1024
ENOUGH_FILES = raise_open_file_limit(2 * MAX_FDS + 256)
# Descriptors that may come and go beside the test's: the daemon's own
# connections to the manager, its log.
SLACK = 6


def descriptors(running):
    return len(os.listdir("/proc/%d/fd" % running.proc.pid))


def back_within(test, running, level, what, seconds=2.0):
    """Asserts the daemon's descriptors fall to level (and SLACK) within seconds."""
    start = time.monotonic()
    running.wait_until(lambda: descriptors(running) <= level + SLACK, what, timeout=10)
    test.assertLess(time.monotonic() - start, seconds, what + " took too long")


def server_unread(port, client):
    """Bytes the daemon's socket of client's connection to port has not read
    yet (None when there is no such socket)."""
    local = "0100007F:%04X" % port
    remote = "0100007F:%04X" % client.getsockname()[1]
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[2] == remote:
                return int(fields[4].split(":")[1], 16)
    return None


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def raw_request(method, target, body=b"", headers=()):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, target)
    head += "".join("%s: %s\r\n" % h for h in headers)
    return (head + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body


def echo_request(cookie, text="departed"):
    return raw_request("POST", "/zelta/sdk", (ECHO % text).encode(),
                       [("Content-Type", "text/xml; charset=utf-8"), ("SOAPAction", "urn:zelta/1.0"),
                        ("Cookie", "%s=%s" % (COOKIE, cookie))])


class Answers:
    """Reads the answers that come on a connection, one after the other."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        self.data += chunk
        return bool(chunk)

    def next(self):
        """(status, headers in lower case, body); None when the connection
        ended first."""
        while b"\r\n\r\n" not in self.data:
            if not self._fill():
                return None
        head, rest = self.data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = [(k.strip().lower(), v.strip()) for k, v in (line.split(":", 1) for line in lines[1:])]
        length = int(dict(headers).get("content-length", "0"))
        while len(rest) < length:
            if not self._fill():
                return None
            rest = self.data.split(b"\r\n\r\n", 1)[1]
        self.data = rest[length:]
        return int(lines[0].split()[1]), headers, rest[:length]


def read_answer(sock):
    return Answers(sock).next()


class QueuedLookups(unittest.TestCase):
    def setUp(self):
        self.env = daemon.ManagedDaemon("zelta-departed-lookups-e2e-", {"users": {}, "privileges": {}})
        self.fake = self.env.fake
        self.sdk_port = daemon.free_port()
        self.daemon = self.env.start("""
  <ZeltaMgmtServer><maxFds>%d</maxFds></ZeltaMgmtServer>
  <plugins><ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc></plugins>""" % (MAX_FDS, self.sdk_port),
                                     PROGRAM, ["--service-id", SERVICE_ID],
                                     ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID,
                                             "register the service object")])
        self.sockets = []

    def tearDown(self):
        for sock in self.sockets:
            sock.close()
        self.env.close()

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.sdk_port), timeout=30)
        self.sockets.append(sock)
        return sock

    def lookups(self):
        return len([c for c in self.fake.get("calls") if c["method"] == "GetCurrentSession"])

    def echo_within(self, seconds):
        client = Client(self.sdk_port, timeout=30)
        try:
            start = time.monotonic()
            self.assertEqual(client.echo("no cookie")[0], "no cookie")
            self.assertLess(time.monotonic() - start, seconds, "a call without a cookie waited")
        finally:
            client.close()

    @unittest.skipUnless(ENOUGH_FILES, "the hard limit of open files is below what the clients need")
    def test_clients_that_leave_the_look_up_queue_are_never_looked_up_and_free_their_descriptors(self):
        self.fake.control("DELETE", "calls")
        self.fake.control("POST", "failures", {"method": "GetCurrentSession", "mode": "hold"})
        for i in range(LOOKUPS_RUNNING):
            self.connect().sendall(echo_request("running-%d" % i))
        self.daemon.wait_until(lambda: self.fake.get("held")["held"] == LOOKUPS_RUNNING,
                               "the look-ups to reach the manager")
        level = descriptors(self.daemon)

        # The queue at its bound and one past it: exactly one call is refused
        # for now, closed and without a cookie, while the others wait.
        waiting_lookups = self.daemon.budget()["lookupWaits"]
        queued = [self.connect() for _ in range(waiting_lookups + 1)]
        for i, sock in enumerate(queued):
            sock.sendall(echo_request("queued-%d" % i))
        readable, _, _ = select.select(queued, [], [], 20)
        self.assertEqual(len(readable), 1, "not one call was refused past the queue's bound")
        refused = read_answer(readable[0])
        self.assertIsNotNone(refused)
        status, headers, body = refused
        self.assertEqual(status, 503)
        self.assertEqual(dict(headers).get("connection"), "close")
        self.assertNotIn("set-cookie", dict(headers))
        self.assertEqual(body, b"")
        self.assertGreaterEqual(descriptors(self.daemon), level + waiting_lookups)

        # They leave: half close, half reset.
        for i, sock in enumerate(queued):
            if sock is readable[0]:
                continue
            if i % 2:
                reset(sock)
            else:
                sock.close()
        back_within(self, self.daemon, level, "the queued calls' descriptors to be freed")
        self.echo_within(1)

        # Clients that send and close at once, more than the queue holds.
        for i in range(2 * waiting_lookups):
            sock = socket.create_connection(("127.0.0.1", self.sdk_port), timeout=30)
            sock.sendall(echo_request("gone-%d" % i))
            sock.close()
        back_within(self, self.daemon, level, "the departed calls' descriptors to be freed")
        self.echo_within(1)
        self.assertEqual(self.fake.get("held")["held"], LOOKUPS_RUNNING, "the held look-ups ended early")

        self.fake.control("DELETE", "failures")  # releases the held look-ups
        for sock in self.sockets[:LOOKUPS_RUNNING]:
            answer = read_answer(sock)
            self.assertIsNotNone(answer)
            self.assertEqual(answer[0], 200)
        self.assertEqual(self.lookups(), LOOKUPS_RUNNING, "a call whose client left was looked up")


class TlsClient:
    """A socket speaking TLS to the tunnel, logged in by the certificate
    (the daemon's own)."""

    def __init__(self, port, certificate):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.load_cert_chain(*certificate)
        self.sock = context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30))

    def sendall(self, data):
        self.sock.sendall(data)

    def getsockname(self):
        return self.sock.getsockname()

    def recv(self, size):
        return self.sock.recv(size)

    def close(self):
        self.sock.close()

    def setsockopt(self, *args):
        self.sock.setsockopt(*args)


class ParkedWaits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-departed-waits-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cert, key = daemon.make_certificate(cls.env.work)
        cls.certificate = (cert, key)
        cls.sdk_port, cls.tunnel_port = daemon.free_port(), daemon.free_port()
        cls.daemon = cls.env.start("""
  <ZeltaMgmtServer>%s</ZeltaMgmtServer>
  <plugins><ZeltaSoapSvc><sdkPort>%d</sdkPort><sdkTunnelPort>%d</sdkTunnelPort></ZeltaSoapSvc></plugins>"""
                                   % (daemon.ssl_config(cert, key), cls.sdk_port, cls.tunnel_port),
                                   PROGRAM, ready=[("All services were started.", "start")])

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def wait_request(self, cookie, version, seconds):
        body, headers = sdk_client.request_bytes(ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(version, seconds),
                                                 cookie)
        return raw_request("POST", "/zelta/sdk", body, headers.items())

    def session(self, connect):
        """A session of its own (a newer wait of a session ends its older one):
        its cookie and the version its first wait answers."""
        client = connect()
        tls = isinstance(client, TlsClient)
        try:
            cookie = None if tls else self.fake.login("reader", USERS["reader"])
            client.sendall(self.wait_request(cookie, None, 0))
            status, headers, body = Answers(client).next()
            self.assertEqual(status, 200, body[:300])
            if tls:  # the certificate's login made a session
                cookie = next(v for k, v in headers if k == "set-cookie").split(";", 1)[0].split("=", 1)[1]
            return cookie, re.search(rb"<version>([^<]*)</version>", body).group(1).decode()
        finally:
            client.close()

    def park(self, connect, seconds=LONG_WAIT):
        """A wait for the next version sent on a new connection and taken by
        the daemon."""
        cookie, version = self.session(connect)
        taken = self.daemon.count(sdk_client.WAIT_TAKEN)
        client = connect()
        client.sendall(self.wait_request(cookie, version, seconds))
        self.daemon.wait_until(lambda: self.daemon.count(sdk_client.WAIT_TAKEN) > taken, "take the wait")
        return client

    def connections(self):
        return {"plain": lambda: socket.create_connection(("127.0.0.1", self.sdk_port), timeout=30),
                "tls": lambda: TlsClient(self.tunnel_port, self.certificate)}

    def test_waits_whose_clients_send_more_then_leave_free_their_descriptors(self):
        pipelined = raw_request("GET", "/zelta/sdk/nothing")
        for transport, connect in self.connections().items():
            port = self.sdk_port if transport == "plain" else self.tunnel_port
            kinds = [(more, leave) for more in (b"x", pipelined) for leave in ("close", "reset")]
            if transport == "plain":  # past what a waiting connection reads ahead, a close or reset is still seen
                kinds += [(b"y" * 2 * READ_AHEAD, leave) for leave in ("close", "reset")]
            level = descriptors(self.daemon)
            clients = [(self.park(connect), more, leave) for more, leave in kinds for _ in range(WAITS_PER_KIND)]
            self.assertGreaterEqual(descriptors(self.daemon), level + len(clients) - SLACK)
            for client, more, _ in clients:
                client.sendall(more)
            for client, more, _ in clients:
                unread = max(0, len(more) - READ_AHEAD)
                self.daemon.wait_until(lambda: server_unread(port, client) == unread,
                                       "read what came after the wait (%s)" % transport)
            for client, _, leave in clients:
                if leave == "reset":
                    reset(client)
                else:
                    client.close()
            with self.subTest(transport=transport):
                back_within(self, self.daemon, level, "the left waits' descriptors to be freed (%s)" % transport)

    def test_a_pipelined_request_is_answered_after_the_wait(self):
        for transport, connect in self.connections().items():
            with self.subTest(transport=transport):
                client = self.park(connect, seconds=1)
                try:
                    client.sendall(raw_request("GET", "/zelta/sdk/nothing"))
                    answers = Answers(client)
                    first, second = answers.next(), answers.next()
                    self.assertIsNotNone(first)
                    self.assertEqual(first[0], 200)
                    self.assertIn(b"WaitForUpdatesExResponse", first[2])
                    self.assertIsNotNone(second, "the pipelined request was not answered")
                    self.assertNotIn(b"WaitForUpdatesExResponse", second[2])
                finally:
                    client.close()


if __name__ == "__main__":
    unittest.main()
