"""The SOAP plug-in end to end: the real daemon with the bundled Python
program and the fake manager as processes. A standard SOAP client (zeep)
loads the product's WSDL and calls the program's service object over the SDK
endpoint and over the TLS tunnel; the fake manager holds both endpoints."""
import http.client
import os
import resource
import socket
import threading
import time
import unittest

import requests
import zeep
import zeep.exceptions
import zeep.transports

import daemon

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(REPO, "python", "zeltamgmt_main.py")
WSDL_DIR = daemon.WSDL_DIR
SERVICE_ID = "zelta-service-e2e"


ZUN_ACTION = '"urn:zun/7.0.3.0"'
SOAP_ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope'
                 ' xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
                 ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>'
                 '<%s xmlns="urn:zun"><_this type="PropertyCollector">zelta-property-collector</_this>%s</%s>'
                 '</soapenv:Body></soapenv:Envelope>')


def has_bytes(sock):
    """Whether bytes wait to be read on the socket."""
    try:
        return bool(sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT))
    except BlockingIOError:
        return False


def queues_of(local_port, remote_port):
    """The send and receive queues of the TCP connection between the ports
    (from local_port's side); None when there is none."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if (int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16)) == (local_port, remote_port):
                return tuple(int(n, 16) for n in fields[4].split(":"))
    return None


def queued_at(port):
    """The bytes waiting in the send queues of the TCP connections whose
    local port is port (a server's side of its connections)."""
    total = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                total += int(fields[4].split(":")[0], 16)
    return total


class DaemonPropertyCollector:
    """The daemon's own property collector over the SDK endpoint: a filter on
    the program's service object, the first wait entering it, a wait that
    ends at maxWaitSeconds and one that a cancel ends (run with the daemon of
    SoapEndpoints)."""

    def call(self, method, params="", cookie=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.sdk_port, timeout=30)
        try:
            headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": ZUN_ACTION}
            if cookie:
                headers["Cookie"] = cookie
            connection.request("POST", "/zelta/sdk", (SOAP_ENVELOPE % (method, params, method)).encode(), headers)
            response = connection.getresponse()
            return response.status, response.getheader("Set-Cookie"), response.read().decode()
        finally:
            connection.close()

    def test_filter_enter_timeout_and_cancel(self):
        # the collector's methods need a login (a manager session cookie)
        cookie = "%s=%s" % (daemon.SESSION_COOKIE, self.fake.login("viewer", "viewer-pw"))
        spec = ('<spec><propSet><type>ZeltaService</type></propSet>'
                '<objectSet><obj type="ZeltaService">%s</obj></objectSet></spec>'
                '<partialUpdates>false</partialUpdates>' % SERVICE_ID)
        status, _, body = self.call("CreateFilter", spec, cookie)
        self.assertEqual(status, 200, body)
        self.assertIn("zelta-property-collector-filter-", body)
        status, _, body = self.call("WaitForUpdatesEx", "<options><maxWaitSeconds>5</maxWaitSeconds></options>",
                                    cookie)
        self.assertEqual(status, 200, body)
        self.assertIn("<kind>enter</kind>", body)
        self.assertIn(">%s</obj>" % SERVICE_ID, body)
        version = body.split("<version>", 1)[1].split("</version>", 1)[0]
        wait = "<version>%s</version><options><maxWaitSeconds>%%d</maxWaitSeconds></options>" % version
        start = time.monotonic()
        status, _, body = self.call("WaitForUpdatesEx", wait % 1, cookie)
        self.assertEqual(status, 200, body)
        self.assertNotIn("returnval", body)
        self.assertGreaterEqual(time.monotonic() - start, 0.9)
        answers = []
        waiter = threading.Thread(target=lambda: answers.append(self.call("WaitForUpdatesEx", wait % 20, cookie)))
        waiter.start()
        time.sleep(0.5)
        self.assertEqual(self.call("CancelWaitForUpdates", "", cookie)[0], 200)
        waiter.join(10)
        self.assertEqual(answers[0][0], 500)
        self.assertIn("RequestCanceled", answers[0][2])


class SoapEndpoints(DaemonPropertyCollector, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-soap-e2e-", {"users": {"viewer": "viewer-pw"}})
        cls.fake = cls.env.fake
        cls.cert, key = daemon.make_certificate(cls.env.work)
        cls.sdk_port, cls.tunnel_port = daemon.free_port(), daemon.free_port()
        cls.daemon = cls.env.start("""
  <ZeltaMgmtServer>%s</ZeltaMgmtServer>
  <plugins>
    <ZeltaSoapSvc>
      <wsdlRoot>%s</wsdlRoot>
      <sdkPort>%d</sdkPort>
      <sdkTunnelPort>%d</sdkTunnelPort>
    </ZeltaSoapSvc>
  </plugins>""" % (daemon.ssl_config(cls.cert, key), WSDL_DIR, cls.sdk_port, cls.tunnel_port),
            PROGRAM, ["--service-id", SERVICE_ID],
            ready=[("All services were started.", "start"),
                   ("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register the service object")])
        # The WSDL as the SDK endpoint serves it from its WSDL root.
        cls.wsdl = "http://127.0.0.1:%d/zelta/sdk/zelta/zelta.wsdl" % cls.sdk_port

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def client(self, address, verify=None):
        session = requests.Session()
        session.trust_env = False       # loopback: no proxies, and only the given CA file
        if verify:
            session.verify = verify
        client = zeep.Client(self.wsdl, transport=zeep.transports.Transport(session=session))
        binding = next(iter(client.wsdl.bindings))
        service = client.create_service(binding, address)
        moref = client.get_type("{urn:ostra}ManagedObjectReference")
        return service, moref(SERVICE_ID, type="ZeltaService")

    def test_sdk_endpoint_answers_results_and_faults(self):
        service, this = self.client("http://127.0.0.1:%d/zelta/sdk" % self.sdk_port)
        self.assertEqual(service.Echo(_this=this, text="hello, zelta"), "hello, zelta")
        with self.assertRaises(zeep.exceptions.Fault) as raised:
            service.Echo(_this=this, text="")
        self.assertEqual(raised.exception.message, "text is empty")
        # the detail holds the fault as a data object of its own type
        (fault,) = list(raised.exception.detail)
        self.assertEqual(fault.tag, "{urn:zelta}InvalidArgumentFault")
        self.assertEqual(fault.get("{http://www.w3.org/2001/XMLSchema-instance}type"), "ostra:InvalidArgument")
        self.assertEqual({c.tag: c.text for c in fault},
                         {"{urn:ostra}msg": "text is empty", "{urn:ostra}invalidProperty": "text"})

    def test_the_sdk_endpoint_serves_its_wsdl_files(self):
        with open(os.path.join(WSDL_DIR, "zelta", "zelta.wsdl"), "rb") as f:
            expected = f.read()
        # targets exactly as written (a URL library would fold "/../"); a GET
        # that names no WSDL file goes on to the SOAP handler (405)
        connection = http.client.HTTPConnection("127.0.0.1", self.sdk_port, timeout=10)
        try:
            for target, status in (("/zelta/zelta.wsdl", 200), ("/zelta/zelta?wsdl", 200),
                                   ("/../zelta/zelta.wsdl", 404), ("/zelta/missing.wsdl", 404), ("/zelta", 405),
                                   ("/zelta/zelta.WSDL", 405)):
                connection.request("GET", "/zelta/sdk" + target)
                answer = connection.getresponse()
                body = answer.read()
                self.assertEqual(answer.status, status, target)
                if status == 200:
                    self.assertEqual(answer.getheader("Content-Type"), "text/xml; charset=utf-8")
                    self.assertEqual(body, expected, target)
        finally:
            connection.close()

    def test_clients_that_never_read_their_wsdl_answers_leave_others_served(self):
        non_readers, pipelined = 200, 50
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 4 * non_readers + 256
        if soft < wanted:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
        largest = max((os.path.getsize(os.path.join(d, f)), os.path.relpath(os.path.join(d, f), WSDL_DIR))
                      for d, _, files in os.walk(WSDL_DIR) for f in files if f.endswith(".wsdl"))[1]
        get = ("GET /zelta/sdk/%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % largest).encode()
        clients = []
        try:
            for _ in range(non_readers):
                client = socket.create_connection(("127.0.0.1", self.sdk_port), timeout=30)
                clients.append(client)
                client.sendall(get * pipelined)
            # each connection has been answered (its first answer waits unread)
            deadline = time.monotonic() + 60
            while not all(has_bytes(c) for c in clients):
                self.assertLess(time.monotonic(), deadline, "connections were left unanswered")
                time.sleep(0.05)
            echo = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope'
                    ' xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
                    '<Echo xmlns="urn:zelta"><_this type="ZeltaService">%s</_this><text>fresh</text></Echo>'
                    '</soapenv:Body></soapenv:Envelope>' % SERVICE_ID)
            connection = http.client.HTTPConnection("127.0.0.1", self.sdk_port, timeout=10)
            try:
                connection.request("POST", "/zelta/sdk", echo.encode(),
                                   {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"urn:zelta/1.0"'})
                answer = connection.getresponse()
                self.assertEqual(answer.status, 200)
                self.assertIn(b"fresh", answer.read())
            finally:
                connection.close()
            # answers written regardless would go on filling the daemon's send
            # buffers: give them the time to (until the bytes queued stay put)
            queued = -1
            for _ in range(20):
                if queued == queued_at(self.sdk_port):
                    break
                queued = queued_at(self.sdk_port)
                time.sleep(0.25)
            self.assertLessEqual(queued_at(self.sdk_port), non_readers * 512 * 1024)
        finally:
            for client in clients:
                client.close()

    def test_a_body_the_budget_cannot_hold_is_answered_503_before_the_close(self):
        declared = 60 * 1024 * 1024

        def head(length):
            return ("POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                    "Content-Length: %d\r\n\r\n" % length).encode()

        # a client that sent all of a large body but its last byte: once the
        # daemon has read what was sent, it holds the whole length of the body
        # budget
        refusals = self.daemon.count("Request body of %d bytes refused" % declared)
        holder = socket.create_connection(("127.0.0.1", self.sdk_port), timeout=60)
        refused = socket.create_connection(("127.0.0.1", self.sdk_port), timeout=60)
        try:
            holder.sendall(head(declared) + b"x" * (declared - 1))
            port = holder.getsockname()[1]
            deadline = time.monotonic() + 60
            while queues_of(port, self.sdk_port) != (0, 0) or queues_of(self.sdk_port, port) != (0, 0):
                self.assertLess(time.monotonic(), deadline, "the daemon did not read the body")
                time.sleep(0.05)
            # another large body does not fit next to it: refused from its
            # head, while its client is still sending the body
            refused.sendall(head(declared) + b"y" * (1024 * 1024))
            answer = http.client.HTTPResponse(refused)
            answer.begin()
            self.assertEqual(answer.status, 503)
            self.assertEqual(answer.read(), b"")
            self.assertTrue(answer.will_close)
        finally:
            refused.close()
            holder.close()
        self.daemon.wait_until(lambda: self.daemon.count("Request body of %d bytes refused" % declared) > refusals,
                               "log the body the budget refused")
        service, this = self.client("http://127.0.0.1:%d/zelta/sdk" % self.sdk_port)
        self.assertEqual(service.Echo(_this=this, text="after the refusal"), "after the refusal")

    def test_heads_that_only_declare_large_bodies_leave_calls_answered(self):
        heads = 200
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2 * heads + 256:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(2 * heads + 256, hard), hard))
        head = (b"POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                b"Content-Length: 1048576\r\nExpect: 100-continue\r\n\r\n")
        clients = []
        try:
            for _ in range(heads):
                client = socket.create_connection(("127.0.0.1", self.sdk_port), timeout=30)
                clients.append(client)
                client.sendall(head)
            for client in clients:   # every head is in: each was told to go on
                self.assertEqual(client.recv(64), b"HTTP/1.1 100 Continue\r\n\r\n")
            service, this = self.client("http://127.0.0.1:%d/zelta/sdk" % self.sdk_port)
            self.assertEqual(service.Echo(_this=this, text="still served"), "still served")
        finally:
            for client in clients:
                client.close()

    def test_tunnel_endpoint_over_tls(self):
        service, this = self.client("https://localhost:%d/zelta/sdk" % self.tunnel_port, self.cert)
        self.assertEqual(service.Echo(_this=this, text="through the tunnel"), "through the tunnel")
        with self.assertRaises(requests.exceptions.ConnectionError):   # no plain HTTP on the tunnel
            plain = requests.Session()
            plain.trust_env = False
            plain.post("http://127.0.0.1:%d/zelta/sdk" % self.tunnel_port, data=b"x", timeout=10)

    def test_the_manager_holds_both_endpoints(self):
        adds = [c["arguments"]["spec"] for c in self.fake.get("calls") if c["method"] == "AddEndpoint"]
        self.assertEqual(sorted(adds, key=lambda s: s["serverNamespace"]), [
            {"_type": "ProxyServiceLocalServiceSpec", "serverNamespace": "/zelta/sdk",
             "accessMode": "httpsWithRedirect", "port": self.sdk_port},
            {"_type": "ProxyServiceLocalTunnelSpec", "serverNamespace": "/zelta/sdkTunnel",
             "accessMode": "httpOnly", "port": self.tunnel_port}])
        self.assertEqual(len(self.fake.get("state")["endpoints"]), 2)
        self.assertEqual(self.daemon.count("Registered service '/zelta/sdk'"), 1)
        self.assertEqual(self.daemon.count("Registered service '/zelta/sdkTunnel'"), 1)


if __name__ == "__main__":
    unittest.main()

