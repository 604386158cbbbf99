"""SIGHUP rebuilds the daemon's SSL context from its certificate and key
files: new TLS connections see the new certificate, established ones keep
working, and a broken file leaves the old context in place."""
import hashlib
import http.client
import os
import signal
import socket
import ssl
import time
import unittest

import daemon

TEST_PLUGIN = os.environ.get("ZELTA_TEST_PLUGIN", "")

# Starts the server, then waits for files the test creates: STOP, then EXIT.
PROGRAM = r'''
import os, time
import _ZeltaMgmtServer as S
work = os.environ["WORK"]
def wait_for(name):
    while not os.path.exists(os.path.join(work, name)):
        time.sleep(0.02)
S.Init("zelta")
S.Start()
open(os.path.join(work, "READY"), "w").close()
wait_for("STOP")
S.Stop()
open(os.path.join(work, "STOPPED"), "w").close()
wait_for("EXIT")
S.Exit()
'''


def install(directory, name):
    """Copies name's files over the configured server.crt/server.key."""
    for ext in ("crt", "key"):
        with open(os.path.join(directory, name + "." + ext), "rb") as src:
            data = src.read()
        with open(os.path.join(directory, "server." + ext), "wb") as dst:
            dst.write(data)


def fingerprint(directory, name):
    with open(os.path.join(directory, name + ".crt")) as f:
        return hashlib.sha1(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()


class TlsConnection:
    """A kept-alive HTTPS connection on the daemon's Unix socket."""

    def __init__(self, path):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        raw.settimeout(10)
        raw.connect(path)
        self.sock = context.wrap_socket(raw)
        self.buffer = b""

    def peer_fingerprint(self):
        return hashlib.sha1(self.sock.getpeercert(binary_form=True)).hexdigest()

    def get(self):
        self.sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
        while len(rest) < length:
            rest += self.sock.recv(4096)
        self.buffer = rest[length:]
        return head.split(b"\r\n")[0].decode(), rest[:length].decode()

    def close(self):
        self.sock.close()


class UnixHttpsConnection(http.client.HTTPSConnection):
    """http.client over the daemon's TLS Unix socket."""

    def __init__(self, path):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        super().__init__("localhost", timeout=10, context=context)
        self.path = path

    def connect(self):
        raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        raw.settimeout(self.timeout)
        raw.connect(self.path)
        self.sock = self._context.wrap_socket(raw)


class SslReset(unittest.TestCase):
    def setUp(self):
        self.work = daemon.Workdir()
        self.log_dir = self.work.join("logs")
        for name in ("first", "second", "third"):
            daemon.make_certificate(self.work.path, name, cn=name)
        install(self.work.path, "first")
        self.pipe = self.work.join("tls.sock")
        cfg = self.work.file("cfg.xml", (
            "<config><log><level>verbose</level><outputToConsole>false</outputToConsole></log>"
            "<ZeltaMgmtServer><ssl><certificate>%s</certificate><privateKey>%s</privateKey></ssl></ZeltaMgmtServer>"
            "<plugins><ZeltaTestSvc><library>%s</library><tlsPipeName>%s</tlsPipeName></ZeltaTestSvc></plugins>"
            "</config>") % (self.work.join("server.crt"), self.work.join("server.key"), TEST_PLUGIN, self.pipe))
        program = self.work.file("main.py", PROGRAM)
        self.server = daemon.Daemon(["-c", cfg, "-l", self.log_dir, program], self.log_dir,
                                    env={"WORK": self.work.path})
        self.addCleanup(self.work.cleanup)
        self.addCleanup(self.server.kill)
        self.wait_for(lambda: os.path.exists(self.work.join("READY")), "start")

    def wait_for(self, predicate, what):
        self.server.wait_until(predicate, what, timeout=20.0)

    def count(self, text):
        return self.server.count(text)

    def hang_up_and_wait(self, text, expected):
        self.server.send(signal.SIGHUP)
        self.wait_for(lambda: self.count(text) >= expected, "log %d lines with %r" % (expected, text))

    def test_http_client_keeps_the_connection_and_gets_heads(self):
        conn = UnixHttpsConnection(self.pipe)
        answers = []
        sockets = []
        for method in ("GET", "HEAD", "GET"):
            conn.request(method, "/")
            response = conn.getresponse()
            answers.append((response.status, response.getheader("Content-Length"), response.read()))
            sockets.append(conn.sock)
        self.assertIs(sockets[0], sockets[2])  # one kept connection
        self.assertEqual(answers, [(200, "2", b"ok"), (200, "2", b""), (200, "2", b"ok")])
        self.assertEqual(response.getheader("Strict-Transport-Security"), "max-age=31536000; includeSubDomains")
        conn.close()

    def test_sighup_replaces_the_context_for_new_connections(self):
        self.assertEqual(self.count("Installed signal handler for 1"), 1)
        self.assertEqual(self.count("Initialized ssl context, cert: '%s', privateKey: '%s'"
                                    % (self.work.join("server.crt"), self.work.join("server.key"))), 1)
        established = TlsConnection(self.pipe)
        self.assertEqual(established.peer_fingerprint(), fingerprint(self.work.path, "first"))
        self.assertEqual(established.get(), ("HTTP/1.1 200 OK", "ok"))

        install(self.work.path, "second")
        self.hang_up_and_wait("Updated SSL context for the test TLS endpoint.", 1)
        fresh = TlsConnection(self.pipe)
        self.assertEqual(fresh.peer_fingerprint(), fingerprint(self.work.path, "second"))
        self.assertEqual(fresh.get(), ("HTTP/1.1 200 OK", "ok"))
        self.assertEqual(established.get(), ("HTTP/1.1 200 OK", "ok"))
        self.assertEqual(established.peer_fingerprint(), fingerprint(self.work.path, "first"))

        # A broken certificate file: the failure is logged, the old context stays.
        with open(self.work.join("server.crt"), "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n")
        self.hang_up_and_wait("Failed to create key store, cert: '%s', privateKey: '%s', Ex: "
                              % (self.work.join("server.crt"), self.work.join("server.key")), 1)
        still = TlsConnection(self.pipe)
        self.assertEqual(still.peer_fingerprint(), fingerprint(self.work.path, "second"))
        self.assertEqual(still.get(), ("HTTP/1.1 200 OK", "ok"))
        self.assertFalse([l for l in self.server.log_lines() if "PRIVATE KEY" in l or "BEGIN" in l])

        # Repaired: the next hang-up takes the new files.
        install(self.work.path, "third")
        self.hang_up_and_wait("Updated SSL context for the test TLS endpoint.", 2)
        renewed = TlsConnection(self.pipe)
        self.assertEqual(renewed.peer_fingerprint(), fingerprint(self.work.path, "third"))
        for c in (established, fresh, still, renewed):
            c.close()

        # After Stop a hang-up is read and ignored.
        open(self.work.join("STOP"), "w").close()
        self.wait_for(lambda: os.path.exists(self.work.join("STOPPED")), "stop")
        built = self.count("Initialized ssl context")
        self.server.send(signal.SIGHUP)
        time.sleep(0.5)
        self.assertEqual(self.count("Initialized ssl context"), built)
        open(self.work.join("EXIT"), "w").close()
        self.assertEqual(self.server.wait(timeout=30), 0)


class HangUpWithoutSsl(unittest.TestCase):
    def test_sighup_without_ssl_configuration_is_ignored(self):
        work = daemon.Workdir()
        try:
            cfg = work.file("cfg.xml", "<config><log><level>verbose</level><outputToConsole>false</outputToConsole>"
                                       "</log><ZeltaMgmtServer><ssl><certificate>%s</certificate></ssl>"
                                       "</ZeltaMgmtServer></config>" % work.join("only.crt"))
            program = work.file("main.py", PROGRAM)
            log_dir = work.join("logs")
            with daemon.Daemon(["-c", cfg, "-l", log_dir, program], log_dir, env={"WORK": work.path}) as server:
                server.wait_until(lambda: os.path.exists(work.join("READY")), "start", timeout=20.0)
                server.send(signal.SIGHUP)
                time.sleep(0.3)
                self.assertTrue(server.running())
                open(work.join("STOP"), "w").close()
                open(work.join("EXIT"), "w").close()
                self.assertEqual(server.wait(timeout=30), 0)
            log = server.log()
            self.assertNotIn("Installed signal handler", log)
            self.assertNotIn("Initialized ssl context", log)
        finally:
            work.cleanup()


if __name__ == "__main__":
    unittest.main()
