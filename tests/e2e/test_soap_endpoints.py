"""The SOAP plug-in end to end: the real daemon with the bundled Python
program and the fake manager as processes. A standard SOAP client (zeep)
loads the product's WSDL and calls the program's service object over the SDK
endpoint and over the TLS tunnel; the fake manager holds both endpoints."""
import http.client
import os
import tempfile
import unittest

import requests
import zeep
import zeep.exceptions
import zeep.transports

import daemon

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(REPO, "python", "zeltamgmt_main.py")
WSDL_DIR = os.environ.get("ZELTA_WSDL_DIR", os.path.join(REPO, "build", "wsdl"))
SERVICE_ID = "zelta-service-e2e"


class SoapEndpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zelta-soap-e2e-")
        work = cls.tmp.name
        cls.cert, key = daemon.make_certificate(work)
        cls.fake = daemon.FakeManager(work)
        cls.sdk_port, cls.tunnel_port = daemon.free_port(), daemon.free_port()
        cls.log_dir = os.path.join(work, "logs")
        cfg = os.path.join(work, "cfg.xml")
        with open(cfg, "w") as f:
            f.write("""<config>
  <log><level>verbose</level><outputToConsole>false</outputToConsole></log>
  <ZeltaMgmtServer><ssl><certificate>%s</certificate><privateKey>%s</privateKey></ssl></ZeltaMgmtServer>
  <plugins>
    <ZeltaSoapSvc>
      <wsdlRoot>%s</wsdlRoot>
      <sdkPort>%d</sdkPort>
      <sdkTunnelPort>%d</sdkTunnelPort>
    </ZeltaSoapSvc>
  </plugins>
</config>""" % (cls.cert, key, WSDL_DIR, cls.sdk_port, cls.tunnel_port))
        cls.daemon = daemon.Daemon(["-c", cfg, "-l", cls.log_dir, PROGRAM, "--http-port", str(cls.fake.port),
                                    "--service-id", SERVICE_ID], cls.log_dir)
        try:
            cls.daemon.wait_for_log("All services were started.", "start")
            cls.daemon.wait_for_log("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID,
                                    "register the service object")
        except Exception:
            cls.tearDownClass()
            raise
        # The WSDL as the SDK endpoint serves it from its WSDL root.
        cls.wsdl = "http://127.0.0.1:%d/zelta/sdk/zelta/zelta.wsdl" % cls.sdk_port

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.fake.stop()
        cls.tmp.cleanup()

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
