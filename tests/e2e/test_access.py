"""Who may call what, through the daemon's real SOAP endpoints: anonymous
methods, manager sessions by cookie checked against the fake manager's
authorization service, and the login by the daemon's own certificate on the
TLS tunnel."""
import http.client
import os
import ssl
import unittest
import xml.etree.ElementTree as ET

import daemon

PROGRAM = os.path.join(daemon.REPO, "python", "zeltamgmt_main.py")
WSDL_DIR = daemon.WSDL_DIR
SERVICE_ID = "zelta-service-access"
COOKIE = daemon.SESSION_COOKIE
PRIVILEGE = "Zelta.Service.Query"
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<soapenv:Body>%%s</soapenv:Body></soapenv:Envelope>' % ENV)
MOLVANT_LIB = os.environ.get("ZELTA_MOLVANT_LIB", daemon.build_path("platform", "molvant",
                                                                    "libmolvantclient.so"))
# The manager's solution user of this installation (domain "zelta.local",
# machine id "m-1"): trusted without a privilege check.
SOLUTION_USER = "ZELTA.LOCAL\\qrdd-m-1"
USERS = {"alice": "alice-pw", "bob": "bob-pw", "carol": "carol-pw", "dave": "dave-pw", "erin": "erin-pw",
         "frank": "frank-pw", SOLUTION_USER: "solution-pw"}
# A call on an object of a type that is not a host type is checked on the
# manager's root folder.
ROOT_FOLDER = "group-d1"
SCENARIO = {"users": USERS, "privileges": {"alice": [PRIVILEGE], "bob": ["System.Read"],
                                           "carol": {ROOT_FOLDER: [PRIVILEGE]},
                                           "dave": {SERVICE_ID: [PRIVILEGE]},
                                           "erin": [PRIVILEGE, "System.Read"],
                                           "frank": {"*": [PRIVILEGE], "vm-1": ["System.Read"]}}}

# The bundled program with a validator that refuses the label "forbidden".
PROGRAM_TEXT = """
import sys
sys.path.insert(0, %r)
import PyCppOvrel
import zeltamgmt_main

def strict(moRef, method, args):
    if args.get("label") == "forbidden":
        raise PyCppOvrel.Fault("zun.fault.NoPermission", "no", privilegeId="Zelta.Label")

zeltamgmt_main.validator = strict
zeltamgmt_main.main(sys.argv[1:])
""" % os.path.dirname(PROGRAM)


def call_body(method, params=""):
    return '<%s xmlns="urn:zelta"><_this type="ZeltaService">%s</_this>%s</%s>' % (
        method, SERVICE_ID, params, method)


class Answer:
    def __init__(self, response):
        self.status = response.status
        self.headers = response.headers
        self.root = ET.fromstring(response.read())

    @property
    def value(self):
        node = self.root.find("{%s}Body" % ENV)[0].find("{urn:zelta}returnval")
        return node.text if node is not None else None

    @property
    def fault(self):
        """(fault type, the detail's string members), or None."""
        body = self.root.find("{%s}Body" % ENV)[0]
        if body.tag != "{%s}Fault" % ENV:
            return None
        detail = body.find("detail")[0]
        return detail.get(XSI_TYPE), {c.tag.split("}")[1]: c.text or "" for c in detail if len(c) == 0}


class Access(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-access-e2e-", SCENARIO)
        work = cls.env.work
        cls.cert, cls.key = daemon.make_certificate(work)
        cls.other_cert, cls.other_key = daemon.make_certificate(work, "other")
        cls.fake = cls.env.fake
        cls.sdk_port, cls.tunnel_port = daemon.free_port(), daemon.free_port()
        program = os.path.join(work, "program.py")
        with open(program, "w") as f:
            f.write(PROGRAM_TEXT)
        cls.daemon = cls.env.start("""
  <ZeltaMgmtServer>%s<MolvantLibPath>%s</MolvantLibPath></ZeltaMgmtServer>
  <plugins><ZeltaSoapSvc>
    <wsdlRoot>%s</wsdlRoot><sdkPort>%d</sdkPort><sdkTunnelPort>%d</sdkTunnelPort>
  </ZeltaSoapSvc></plugins>""" % (daemon.ssl_config(cls.cert, cls.key), MOLVANT_LIB, WSDL_DIR, cls.sdk_port,
                                   cls.tunnel_port), program, ["--service-id", SERVICE_ID],
            env={"MOLVANT_DOMAIN_NAME": "zelta.local", "MOLVANT_MACHINE_ID": "m-1"},
            ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register the service object")])
        cls.cookies = {user: cls.login(user, password) for user, password in USERS.items()}

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    @classmethod
    def login(cls, user, password):
        return cls.fake.login(user, password)

    def call(self, method, params="", cookie=None, tls_cert=None):
        headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:zelta/1.0"}
        if cookie:
            headers["Cookie"] = "%s=%s" % (COOKIE, cookie)
        if tls_cert:
            context = ssl.create_default_context(cafile=self.cert)
            context.load_cert_chain(*tls_cert)
            connection = http.client.HTTPSConnection("localhost", self.tunnel_port, context=context, timeout=10)
            path = "/zelta/sdk"
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.sdk_port, timeout=10)
            path = "/zelta/sdk"
        try:
            connection.request("POST", path, (ENVELOPE % call_body(method, params)).encode(), headers)
            return Answer(connection.getresponse())
        finally:
            connection.close()

    def test_callers_and_their_answers(self):
        not_authenticated = ("zun:NotAuthenticated", {"privilegeId": ""})
        no_permission = ("zun:NoPermission", {"privilegeId": PRIVILEGE})
        def refs(first, second):
            return '<first type="Folder">%s</first><second type="Folder">%s</second>' % (first, second)
        no_read = ("zun:NoPermission", {"privilegeId": "System.Read"})
        cases = [
            # (what, method and parameters, cookie, TLS client certificate, result or fault)
            ("anonymous method, no session", ("Echo", "<text>hi</text>"), None, None, "hi"),
            ("no session", "WhoAmI", None, None, not_authenticated),
            ("a cookie the manager does not know", "WhoAmI", "no-such-cookie", None, not_authenticated),
            ("privilege granted on every entity", "WhoAmI", self.cookies["alice"], None, "alice"),
            ("privilege missing", "WhoAmI", self.cookies["bob"], None, no_permission),
            ("privilege granted on the root folder", "WhoAmI", self.cookies["carol"], None, "carol"),
            ("privilege granted on the called object only", "WhoAmI", self.cookies["dave"], None, no_permission),
            ("the daemon's own certificate", "WhoAmI", None, (self.cert, self.key), "qrduser"),
            ("another certificate", "WhoAmI", None, (self.other_cert, self.other_key), not_authenticated),
            ("the manager's solution user, no grants", "WhoAmI", self.cookies[SOLUTION_USER], None, SOLUTION_USER),
            ("parameter objects readable", ("CheckAccess", refs("vm-1", "vm-2")), self.cookies["erin"], None, "erin"),
            ("one parameter object not readable", ("CheckAccess", refs("vm-1", "vm-2")), self.cookies["frank"], None,
             no_read),
            ("both parameter objects readable", ("CheckAccess", refs("vm-1", "vm-1")), self.cookies["frank"], None,
             "frank"),
            ("dynamic privilege, the validator allows", ("SetLabel", "<label>ok</label>"), self.cookies["bob"], None,
             "ok"),
            ("dynamic privilege, the validator raises", ("SetLabel", "<label>forbidden</label>"), self.cookies["bob"],
             None, ("zun:NoPermission", {"privilegeId": "Zelta.Label"})),
        ]
        for what, method, cookie, tls_cert, expected in cases:
            with self.subTest(what):
                method, params = method if isinstance(method, tuple) else (method, "")
                answer = self.call(method, params, cookie, tls_cert)
                if isinstance(expected, tuple):
                    self.assertEqual(answer.status, 500)
                    fault_type, members = answer.fault
                    self.assertEqual((fault_type, {k: v for k, v in members.items() if k == "privilegeId"}),
                                     expected)
                else:
                    self.assertEqual((answer.status, answer.value), (200, expected))

    def test_partial_or_missing_authorization_answers_deny(self):
        cookie = self.login("alice", USERS["alice"])
        self.assertEqual(self.call("WhoAmI", cookie=cookie).value, "alice")
        for rule in ({"method": "CheckPrivilegesOnEntities", "mode": "partial", "drop": "privilege"},
                     {"method": "CheckPrivilegesOnEntities", "mode": "partial", "drop": "entity"},
                     {"method": "CheckPrivilegesOnEntities", "mode": "unset"}):
            with self.subTest(rule["mode"] + " " + rule.get("drop", "")):
                self.fake.control("POST", "failures", rule)
                try:
                    answer = self.call("WhoAmI", cookie=cookie)
                finally:
                    self.fake.control("DELETE", "failures")
                self.assertEqual(answer.fault[0], "zun:NoPermission")
        # the session was kept: the next call passes again
        self.assertEqual(self.call("WhoAmI", cookie=cookie).value, "alice")

    def test_the_manager_down_is_never_allowed(self):
        cookie = self.login("alice", USERS["alice"])
        self.fake.control("POST", "failures", {"method": "CheckPrivilegesOnEntities", "mode": "down"})
        try:
            answer = self.call("WhoAmI", cookie=cookie)
        finally:
            self.fake.control("DELETE", "failures")
        self.assertEqual(answer.fault[0], "zun:NotAuthenticated")

    def test_a_session_ended_at_the_manager_is_refused_and_dropped(self):
        cookie = self.login("alice", USERS["alice"])
        self.assertEqual(self.call("WhoAmI", cookie=cookie).value, "alice")
        sessions = self.fake.get("state")["sessions"]
        key = next(s["key"] for s in sessions if s["cookie"] == cookie)
        body = ('<TerminateSessions xmlns="urn:zun"><_this type="SessionManager">SessionManager</_this>'
                '<sessionKeys>%s</sessionKeys></TerminateSessions>' % key)
        connection = http.client.HTTPConnection("127.0.0.1", self.fake.port, timeout=10)
        try:
            connection.request("POST", "/sdk", (ENVELOPE % body).encode(),
                               {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:zun/7.0.3.0",
                                "Cookie": "%s=%s" % (COOKIE, self.cookies["alice"])})
            self.assertEqual(connection.getresponse().status, 200)
        finally:
            connection.close()
        self.assertEqual(self.call("WhoAmI", cookie=cookie).fault[0], "zun:NotAuthenticated")
        self.assertEqual(self.call("WhoAmI", cookie=cookie).fault[0], "zun:NotAuthenticated")

    def test_no_secret_reaches_the_log(self):
        self.call("WhoAmI", cookie=self.cookies["alice"])
        log = "\n".join(self.daemon.log_lines())
        self.assertIn("logged in as alice", log)
        for user, cookie in self.cookies.items():
            self.assertNotIn(cookie, log, user)
            self.assertNotIn(USERS[user], log, user)
        for session in self.fake.get("state")["sessions"]:
            self.assertNotIn(session["key"], log)
            self.assertNotIn(session["csrf"], log)


if __name__ == "__main__":
    unittest.main()
