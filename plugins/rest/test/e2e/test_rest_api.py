"""The REST/JSON API of the real daemon: the plug-in loaded from the plugins
section, serving on apiPipeName; clients are http.client, raw sockets and curl."""
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import unittest

import daemon
from unixhttp import UnixHTTPConnection

PLUGIN = os.environ.get("ZELTA_TOVAN_PLUGIN", "")
TEST_LIBRARY = os.environ.get("ZELTA_REST_TEST_LIBRARY", "")
PROGRAM = os.environ.get("ZELTA_MAIN_PROGRAM", "")


def frames(body):
    """Splits a de-chunked streamed body into its frames."""
    out = []
    while body:
        size, _, rest = body.partition(b"\r\n")
        n = int(size, 16)
        out.append(rest[:n])
        if rest[n:n + 2] != b"\r\n":
            raise ValueError("frame not ended by CRLF")
        body = rest[n + 2:]
    return out


def call_body(operation, value=None, interface="com.zelta.test", request_id="e2e"):
    return json.dumps({"id": request_id, "interface": interface, "operation": operation, "input": value})


def start_daemon(work_dir, sock, log_dir):
    """Starts the daemon serving the test interface on sock, logging into log_dir."""
    os.makedirs(log_dir, exist_ok=True)
    model = os.path.join(work_dir, "model.json")
    with open(model, "w", encoding="utf-8") as f:
        json.dump({"interfaces": [{"id": "com.zelta.test", "operations": [{"id": "echo"}]}]}, f)
    config = os.path.join(log_dir, "zeltatlrmgmtd.xml")
    with open(config, "w", encoding="utf-8") as f:
        f.write(f"""<config>
  <log><level>verbose</level><outputToConsole>false</outputToConsole><directory>{log_dir}</directory></log>
  <ZeltaMgmtServer><preload-libs><lib>{TEST_LIBRARY}</lib></preload-libs></ZeltaMgmtServer>
  <plugins>
    <ZeltaTovanSvc>
      <library>{PLUGIN}</library>
      <apiPipeName>{sock}</apiPipeName>
      <metadata><test><metamodel>{model}</metamodel></test></metadata>
    </ZeltaTovanSvc>
  </plugins>
</config>""")
    return daemon.Daemon(["-c", config, "-l", log_dir, PROGRAM], log_dir, cwd=work_dir)


class RestApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zelta-rest-e2e-")
        cls.sock = os.path.join(cls.dir, "api.sock")
        cls.server = start_daemon(cls.dir, cls.sock, cls.dir)
        try:
            cls.server.wait_until(lambda: os.path.exists(cls.sock), "open the API socket")
        except AssertionError:
            cls.server.kill()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def post(self, body, accept=None, conn=None):
        own = conn is None
        conn = conn or UnixHTTPConnection(self.sock)
        headers = {"Content-Type": "application/json"}
        if accept:
            headers["Accept"] = accept
        try:
            conn.request("POST", "/", body=body, headers=headers)
            response = conn.getresponse()
            return response, response.read()
        finally:
            if own:
                conn.close()

    def test_echo_on_a_kept_connection(self):
        conn = UnixHTTPConnection(self.sock)
        for value in ["text", 12, [1, {"a": None}]]:
            response, body = self.post(call_body("echo", value), conn=conn)
            self.assertEqual(response.status, 200)
            self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
            self.assertEqual(response.getheader("Content-Type"), "application/json")
            self.assertEqual(response.getheader("Connection"), "Keep-Alive")
            self.assertIsNone(response.getheader("tovan-error"))
            self.assertEqual(json.loads(body), {"id": "e2e", "output": value})
        conn.close()

    def test_a_long_run_of_calls_then_one_in_pieces_on_a_kept_connection(self):
        # Enough calls in a row for the worker that answers to keep reading
        # the connection itself, then one whose body comes in pieces, which
        # the I/O threads finish reading, then more of the first kind.
        conn = UnixHTTPConnection(self.sock)
        for round_ in range(3):
            for i in range(12):
                response, body = self.post(call_body("echo", [round_, i]), conn=conn)
                self.assertEqual(response.status, 200)
                self.assertEqual(json.loads(body), {"id": "e2e", "output": [round_, i]})
            pieces = [b'{"id":"e2e","interface":"com.zelta.test",', b'"operation":"echo",', b'"input":"pieces"}']
            conn.request("POST", "/", body=iter(pieces), encode_chunked=True,
                         headers={"Content-Type": "application/json"})
            response = conn.getresponse()
            self.assertEqual(json.loads(response.read()), {"id": "e2e", "output": "pieces"})
        conn.close()

    def test_streamed_results_are_frames(self):
        response, body = self.post(call_body("stream", {"count": 4}),
                                   accept="application/vnd.halvex.tovan.clean.stream.json")
        self.assertEqual(response.getheader("Content-Type"), "application/vnd.halvex.tovan.clean.stream.json")
        self.assertEqual([json.loads(f) for f in frames(body)], [{"index": i} for i in range(4)])

    def test_failures_name_their_error(self):
        cases = [
            (call_body("fail"), "com.zelta.test.failure"),
            (call_body("x", interface="no.such.interface"), "com.halvex.tovan.std.errors.operation_not_found"),
            ("{broken", "com.halvex.tovan.std.errors.invalid_request"),
        ]
        for body, error in cases:
            response, payload = self.post(body, accept="application/vnd.halvex.tovan.cleanjson")
            self.assertEqual(response.status, 200)
            self.assertEqual(response.getheader("tovan-error"), error)
            self.assertIn(error, payload.decode())

    def test_introspection_lists_served_interfaces(self):
        _, body = self.post(call_body("list", interface="com.halvex.tovan.std.introspection.service"),
                            accept="application/vnd.halvex.tovan.cleanjson")
        self.assertEqual(json.loads(body), [
            "com.halvex.tovan.metadata.metamodel",
            "com.halvex.tovan.std.introspection.operation",
            "com.halvex.tovan.std.introspection.provider",
            "com.halvex.tovan.std.introspection.service",
            "com.zelta.test",
        ])
        _, body = self.post(call_body("get", interface="com.halvex.tovan.std.introspection.provider"),
                            accept="application/vnd.halvex.tovan.cleanjson")
        info = json.loads(body)
        self.assertEqual(info["id"], "AsyncLocalProvider")
        self.assertRegex(info["checksum"], "^[0-9a-f]{32}$")

    def test_bad_request_and_expectation_on_a_raw_socket(self):
        cases = [
            (b"POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
             b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nContent-Type: text/plain\r\n"
             b"Connection: close\r\nServer: TOVAN-MiteHttp\r\n\r\n"),
            (b"POST / HTTP/1.1\r\nContent-Type: application/json\r\nExpect: nothing\r\nContent-Length: 2\r\n\r\n{}",
             b"HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"),
        ]
        for request, answer in cases:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect(self.sock)
                s.sendall(request)
                received = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    received += chunk
                self.assertEqual(received, answer)

    def test_curl_over_the_unix_socket(self):
        curl = shutil.which("curl")
        if not curl:
            self.fail("curl is not installed")
        out = subprocess.run([curl, "-sS", "--unix-socket", self.sock, "-H", "Content-Type: application/json",
                              "-H", "Accept: application/vnd.halvex.tovan.cleanjson", "-D", "-",
                              "--data-binary", call_body("echo", {"from": "curl"}), "http://localhost/api"],
                             capture_output=True, text=True, timeout=30, check=True).stdout
        head, _, body = out.partition("\n\n")  # text mode reads CRLF as LF
        self.assertIn("HTTP/1.1 200 OK", head)
        self.assertIn("Server: TOVAN-MiteHttp", head)
        self.assertEqual(json.loads(body), {"from": "curl"})

    def test_socket_is_owner_only(self):
        self.assertEqual(os.stat(self.sock).st_mode & 0o777, 0o600)

    def test_chunked_uploads_in_pieces_of_random_size(self):
        rng = random.Random(7)
        conn = UnixHTTPConnection(self.sock)
        for round_ in range(40):
            value = "v" * rng.randint(0, 3000)
            body = call_body("echo", value).encode()
            cuts = sorted(rng.sample(range(1, len(body)), min(6, len(body) - 1)))
            pieces = [body[a:b] for a, b in zip([0] + cuts, cuts + [len(body)])]
            conn.request("POST", "/", body=iter(pieces), encode_chunked=True,
                         headers={"Content-Type": "application/json"})
            response = conn.getresponse()
            self.assertEqual(json.loads(response.read()), {"id": "e2e", "output": value}, f"round {round_}")
        conn.close()

    def test_head_gets_the_head_only_and_the_connection_is_kept(self):
        conn = UnixHTTPConnection(self.sock)
        conn.request("HEAD", "/", headers={"Content-Type": "application/json"})
        response = conn.getresponse()
        self.assertEqual(response.read(), b"")
        self.assertEqual(response.getheader("tovan-error"), "com.halvex.tovan.std.errors.invalid_request")
        self.assertGreater(int(response.getheader("Content-Length")), 0)
        response, body = self.post(call_body("echo", "after"), conn=conn)
        self.assertEqual(json.loads(body), {"id": "e2e", "output": "after"})
        conn.close()


class SecondDaemonTest(unittest.TestCase):
    """A second daemon with the same socket path leaves the first one alone."""

    def test_live_socket_is_not_taken_and_a_clean_stop_removes_it(self):
        work = tempfile.mkdtemp(prefix="zelta-rest-e2e-")
        sock = os.path.join(work, "api.sock")
        first = start_daemon(work, sock, os.path.join(work, "first"))
        second = None
        try:
            first.wait_until(lambda: os.path.exists(sock), "open the API socket")
            inode = os.stat(sock).st_ino
            second_logs = os.path.join(work, "second")
            second = start_daemon(work, sock, second_logs)
            line = f"Socket {sock} is in use by another process; it is left alone"
            second.wait_for_log(line, "log the socket in use")
            second.stop()
            self.assertEqual(os.stat(sock).st_ino, inode)
            self.sock = sock
            _, body = RestApiTest.post(self, call_body("echo", 1))
            self.assertEqual(json.loads(body), {"id": "e2e", "output": 1})
            first.stop()
            self.assertFalse(os.path.exists(sock))
        finally:
            for server in (first, second):
                if server:
                    server.kill()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
