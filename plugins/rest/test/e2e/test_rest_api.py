"""The REST/JSON API of the real daemon: the plug-in loaded from the plugins
section, serving on apiPipeName; clients are http.client, raw sockets and curl."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

DAEMON = os.environ.get("ZELTA_DAEMON", "")
PLUGIN = os.environ.get("ZELTA_TOVAN_PLUGIN", "")
TEST_LIBRARY = os.environ.get("ZELTA_REST_TEST_LIBRARY", "")
PROGRAM = os.environ.get("ZELTA_MAIN_PROGRAM", "")


class UnixHTTPConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout=10):
        super().__init__("localhost", timeout=timeout)
        self.unix_path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.unix_path)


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


class RestApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zelta-rest-e2e-")
        cls.sock = os.path.join(cls.dir, "api.sock")
        model = os.path.join(cls.dir, "model.json")
        with open(model, "w", encoding="utf-8") as f:
            json.dump({"interfaces": [{"id": "com.zelta.test", "operations": [{"id": "echo"}]}]}, f)
        config = os.path.join(cls.dir, "zeltatlrmgmtd.xml")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"""<config>
  <log><level>verbose</level><outputToConsole>false</outputToConsole><directory>{cls.dir}</directory></log>
  <ZeltaMgmtServer><preload-libs><lib>{TEST_LIBRARY}</lib></preload-libs></ZeltaMgmtServer>
  <plugins>
    <ZeltaTovanSvc>
      <library>{PLUGIN}</library>
      <apiPipeName>{cls.sock}</apiPipeName>
      <metadata><test><metamodel>{model}</metamodel></test></metadata>
    </ZeltaTovanSvc>
  </plugins>
</config>""")
        cls.proc = subprocess.Popen([DAEMON, "-c", config, "-l", cls.dir, PROGRAM], cwd=cls.dir,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 30
        while not os.path.exists(cls.sock):
            if cls.proc.poll() is not None or time.monotonic() > deadline:
                output = cls.proc.communicate(timeout=5)[0] if cls.proc.poll() is not None else ""
                raise RuntimeError("the daemon did not open the API socket:\n" + output)
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.proc.send_signal(signal.SIGTERM)
        try:
            cls.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            cls.proc.kill()
            cls.proc.communicate()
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


if __name__ == "__main__":
    unittest.main()
