"""The fake manager run as a process: each call, cookies and CSRF, the call
log, scripted failures, and both transports."""
import datetime
import http.client
import json
import os
import socket
import subprocess
import sys
import random
import threading
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from fakeclient import CLIENT_PASSWORD, ENVELOPE, HERE, XSI_TYPE, ZUN, Answer, Fake, envelope
from fakemgr import schema as fake_schema
from fakemgr import soap as fake_soap

LOCAL_SPEC = ('<spec xsi:type="ProxyServiceLocalServiceSpec"><serverNamespace>%s</serverNamespace>'
              '<accessMode>httpsWithRedirect</accessMode><port>%d</port></spec>')
PIPE_SPEC = ('<spec xsi:type="ProxyServiceNamedPipeTunnelSpec"><serverNamespace>%s</serverNamespace>'
             '<accessMode>httpOnly</accessMode><pipeName>%s</pipeName></spec>')


def login(fake, user="alice", password="secret-1", locale=None, conn=None):
    params = "<userName>%s</userName><password>%s</password>" % (user, password)
    if locale is not None:
        params += "<locale>%s</locale>" % locale
    return fake.post("Login", params, conn=conn)


class SharedReader:
    """Hands one buffered reader to every response read from a socket, so
    that pipelined answers are not lost between them."""

    def __init__(self, sock):
        self.fp = sock.makefile("rb")

    def makefile(self, mode):
        return self

    def __getattr__(self, name):
        return getattr(self.fp, name)

    def close(self):
        pass                    # a response's end must not close the shared reader


def child_text(el, name):
    found = el.find(ZUN + name)
    return None if found is None else found.text


class ManagerCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = Fake("--user", "alice:secret-1", users={"bob": "pw:with:colons"},
                        scenario={"users": {"carol": "c"}, "privileges": {"carol": ["System.View"]}})

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()

    def test_calls_that_need_a_session_are_refused_without_one(self):
        cases = [  # method, arguments, object (None: the method's own)
            ("GetEndpointList", "", None),
            ("AddEndpoint", "", None),
            ("CheckPrivilegesOnEntities", "<entities type=\"Folder\">group-d1</entities><sessionKey>k</sessionKey>"
             "<privIds>System.View</privIds>", None),
            ("TerminateSessions", "<sessionKeys>k</sessionKeys>", None),
            ("IsSessionActive", "<sessionKey>k</sessionKey><userName>alice</userName>", None),
            ("CreateFilter", "", ("PropertyCollector", "propertyCollector")),
            ("WaitForUpdatesEx", "", ("PropertyCollector", "propertyCollector")),
            ("CreateContainerView", "", ("ViewManager", "ViewManager")),
            ("KeshQuery", "", ("ResourceModel", "ResourceModel")),
        ]
        for method, params, this in cases:
            for cookie in (None, "no-such-session"):
                with self.subTest(method=method, cookie=cookie):
                    kwargs = {"cookie": cookie} if cookie else {"anonymous": True}
                    r = self.fake.post(method, params, this=this, **kwargs)
                    self.assertEqual((r.status, r.fault_type), (500, "NotAuthenticated"), r.raw)
        self.assertEqual(self.fake.calls()[-1]["outcome"], "fault:NotAuthenticated")
        # The three a client needs before it has a session stay open.
        self.assertEqual(self.fake.post("RetrieveServiceContent", anonymous=True).status, 200)
        r = self.fake.post("GetCurrentSession", anonymous=True)
        self.assertEqual(r.status, 200)
        self.assertIsNone(r.returnval)
        self.assertEqual(login(self.fake).status, 200)

    def test_ended_sessions_are_refused(self):
        cookie = login(self.fake, "carol", "c").cookie()
        self.assertEqual(self.fake.post("GetEndpointList", cookie=cookie).status, 200)
        self.assertEqual(self.fake.control("DELETE", "sessions/carol"), (200, {"ended": 1}))
        r = self.fake.post("GetEndpointList", cookie=cookie)
        self.assertEqual((r.status, r.fault_type), (500, "NotAuthenticated"))
        self.assertEqual(self.fake.control("DELETE", "sessions/carol"), (200, {"ended": 0}))

    def test_service_content_names_the_managers(self):
        a = self.fake.post("RetrieveServiceContent")
        self.assertEqual(a.status, 200)
        self.assertEqual(a.headers["Content-Type"], "text/xml; charset=utf-8")
        self.assertTrue(a.raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '))
        self.assertEqual(a.body.tag, ZUN + "RetrieveServiceContentResponse")
        content = a.returnval
        self.assertEqual(content.get(XSI_TYPE), "ServiceContent")
        refs = {name: (content.find(ZUN + name).get("type"), content.find(ZUN + name).text)
                for name in ("rootFolder", "sessionManager", "authorizationManager", "proxyService")}
        self.assertEqual(refs, {"rootFolder": ("Folder", "group-d1"),
                                "sessionManager": ("SessionManager", "SessionManager"),
                                "authorizationManager": ("AuthorizationManager", "AuthorizationManager"),
                                "proxyService": ("ProxyService", "ProxyService")})
        self.assertEqual(child_text(content.find(ZUN + "about"), "apiVersion"), "7.0.3.0")

    def test_login_answers_a_session_cookie_and_record(self):
        for user, password in (("alice", "secret-1"), ("bob", "pw:with:colons"), ("carol", "c")):
            a = login(self.fake, user, password)
            self.assertEqual(a.status, 200, a.raw)
            self.assertIn("; HttpOnly", a.headers["Set-Cookie"])
            self.assertTrue(a.headers["Set-Cookie"].startswith("halvex_soap_session="))
            self.assertRegex(a.headers["X-CSRF-Token"], "^[0-9a-f]{32}$")
            record = a.returnval
            self.assertEqual(record.get(XSI_TYPE), "UserSession")
            self.assertEqual(child_text(record, "userName"), user)
            self.assertEqual(child_text(record, "locale"), "en")
            self.assertRegex(child_text(record, "loginTime"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
        self.assertEqual(child_text(login(self.fake, locale="de_DE").returnval, "locale"), "de_DE")
        cookies = {login(self.fake).cookie() for _ in range(3)}
        self.assertEqual(len(cookies), 3)
        self.fake.control("POST", "failures", {"method": "Login", "mode": "nocookie", "times": 1})
        a = login(self.fake)
        self.assertEqual((a.status, a.headers.get("Set-Cookie")), (200, None))
        self.assertEqual(a.returnval.get(XSI_TYPE), "UserSession")
        self.assertIsNotNone(login(self.fake).cookie())

    def test_login_refusals(self):
        cases = [("alice", "wrong", None, "InvalidLogin"), ("nobody", "secret-1", None, "InvalidLogin"),
                 ("alice", "", None, "InvalidLogin"), ("alice", "secret-1", "x<y", "InvalidLocale")]
        for user, password, locale, fault in cases:
            with self.subTest(user=user, password=password, locale=locale):
                a = login(self.fake, user, password, locale.replace("<", "&lt;") if locale else None)
                self.assertEqual(a.status, 500)
                self.assertEqual(a.body.tag, "{http://schemas.xmlsoap.org/soap/envelope/}Fault")
                self.assertEqual(a.body.find("faultcode").text, "soapenv:Server")
                self.assertEqual(a.fault_type, fault)
                # <detail> unqualified, the fault element in the API namespace
                self.assertIsNone(a.body.find(ZUN + "detail"))
                self.assertEqual(a.body.find("detail")[0].tag, ZUN + fault + "Fault")
                self.assertIn(b'<detail><%sFault xmlns="urn:zun" xsi:type="%s">' % (fault.encode(), fault.encode()),
                              a.raw)
                self.assertIsNone(a.headers.get("Set-Cookie"))

    def test_current_session_by_cookie_with_csrf(self):
        a = login(self.fake)
        cookie, token = a.cookie(), a.headers["X-CSRF-Token"]
        key = child_text(a.returnval, "key")
        cases = [
            ("no cookie", None, "/sdk", {}, "unset"),
            ("unknown cookie", "nope", "/sdk", {}, "unset"),
            ("cookie alone", cookie, "/sdk", {}, "record"),
            ("token in query", cookie, "/sdk?X-CSRF-Token=" + token, {}, "record"),
            ("token in header", cookie, "/sdk", {"X-CSRF-Token": token}, "record"),
            ("wrong token in query", cookie, "/sdk?X-CSRF-Token=" + "0" * 32, {}, "NotAuthenticated"),
            ("wrong token in header", cookie, "/sdk", {"X-CSRF-Token": token[:-1]}, "NotAuthenticated"),
        ]
        for name, c, path, headers, expect in cases:
            with self.subTest(name):
                r = self.fake.post("GetCurrentSession", cookie=c, path=path, headers=headers)
                if expect == "unset":
                    self.assertEqual(r.status, 200)
                    self.assertEqual(r.body.tag, ZUN + "GetCurrentSessionResponse")
                    self.assertEqual(len(r.body), 0)
                elif expect == "record":
                    self.assertEqual(r.status, 200)
                    self.assertEqual(child_text(r.returnval, "key"), key)
                    self.assertEqual(child_text(r.returnval, "userName"), "alice")
                else:
                    self.assertEqual((r.status, r.fault_type), (500, expect))
        log = self.fake.calls()
        self.assertEqual([(c["cookie"], c["csrf"]) for c in log[1:5]],
                         [(None, None), ("nope", None), (cookie, None), (cookie, token)])

    def test_terminate_and_is_session_active(self):
        a = login(self.fake)
        key, cookie = child_text(a.returnval, "key"), a.cookie()

        def active(k, user):
            r = self.fake.post("IsSessionActive", "<sessionKey>%s</sessionKey><userName>%s</userName>" % (k, user))
            self.assertEqual(r.returnval.get(XSI_TYPE), "xsd:boolean")
            return r.returnval.text

        self.assertEqual(active(key, "alice"), "true")
        self.assertEqual(active(key, "bob"), "false")
        other = child_text(login(self.fake).returnval, "key")
        r = self.fake.post("TerminateSessions", "<sessionKeys>%s</sessionKeys><sessionKeys>nope</sessionKeys>" % key)
        self.assertEqual((r.status, r.fault_type), (500, "NotFound"))
        self.assertEqual(active(key, "alice"), "true", "a refused terminate ends nothing")
        r = self.fake.post("TerminateSessions", "<sessionKeys>%s</sessionKeys><sessionKeys>%s</sessionKeys>"
                           % (key, other), header='<realUser xsi:type="xsd:string">zeltamgmtd</realUser>')
        self.assertEqual(r.status, 200)
        self.assertEqual(len(r.body), 0)
        self.assertEqual(active(key, "alice"), "false")
        self.assertEqual(active(other, "alice"), "false")
        self.assertEqual(len(self.fake.post("GetCurrentSession", cookie=cookie).body), 0)
        terminate = [c for c in self.fake.calls() if c["method"] == "TerminateSessions"][-1]
        self.assertEqual(terminate["arguments"], {"sessionKeys": [key, other]})
        self.assertEqual(terminate["context"], {"realUser": "zeltamgmtd"})

    def test_privilege_check_on_entities(self):
        key = child_text(login(self.fake, "carol", "c").returnval, "key")
        params = ('<entities type="Folder">group-d1</entities><entities type="HostSystem">host-7</entities>'
                  '<sessionKey>%s</sessionKey><privIds>System.View</privIds><privIds>Host.Config</privIds>' % key)
        r = self.fake.post("CheckPrivilegesOnEntities", params)
        self.assertEqual(r.returnval.get(XSI_TYPE), "ArrayOfEntityPrivilege")
        got = [(e.find(ZUN + "entity").text,
                [(child_text(p, "privId"), child_text(p, "isGranted")) for p in e.findall(ZUN + "privAvailability")])
               for e in r.returnval]
        self.assertEqual(got, [("group-d1", [("System.View", "true"), ("Host.Config", "false")]),
                               ("host-7", [("System.View", "true"), ("Host.Config", "false")])])
        r = self.fake.post("CheckPrivilegesOnEntities", params.replace(key, "stale"))
        self.assertEqual(r.fault_type, "NotAuthenticated")

    def test_proxy_endpoints(self):
        self.fake.control("POST", "endpoints", [])
        self.assertEqual(len(self.fake.post("GetEndpointList").body), 0, "no endpoints: unset result")
        self.assertEqual(self.fake.post("AddEndpoint", LOCAL_SPEC % ("/zelta/sdk", 8085)).status, 200)
        self.assertEqual(self.fake.post("AddEndpoint", PIPE_SPEC % ("/a&amp;b&lt;c&gt;", "/run/p.sock")).status, 200)
        again = self.fake.post("AddEndpoint", LOCAL_SPEC % ("/zelta/sdk", 9000))
        self.assertEqual(again.fault_type, "AlreadyExists")
        r = self.fake.post("GetEndpointList")
        self.assertIn(b'<returnval xsi:type="ArrayOfProxyServiceEndpointSpec"><ProxyServiceEndpointSpec '
                      b'xsi:type="ProxyServiceLocalServiceSpec"><serverNamespace>/zelta/sdk</serverNamespace>'
                      b'<accessMode>httpsWithRedirect</accessMode><port>8085</port></ProxyServiceEndpointSpec>', r.raw)
        self.assertIn(b"<serverNamespace>/a&amp;b&lt;c&gt;</serverNamespace>", r.raw)
        state = self.fake.control("GET", "state")[1]["endpoints"]
        self.assertEqual(state, [
            {"_type": "ProxyServiceLocalServiceSpec", "serverNamespace": "/zelta/sdk",
             "accessMode": "httpsWithRedirect", "port": 8085},
            {"_type": "ProxyServiceNamedPipeTunnelSpec", "serverNamespace": "/a&b<c>", "accessMode": "httpOnly",
             "pipeName": "/run/p.sock"}])
        self.assertEqual(self.fake.post("RemoveEndpoint", LOCAL_SPEC % ("/zelta/sdk", 8085)).status, 200)
        self.assertEqual(self.fake.post("RemoveEndpoint", LOCAL_SPEC % ("/zelta/sdk", 8085)).fault_type, "NotFound")
        self.assertEqual([e["serverNamespace"] for e in self.fake.control("GET", "state")[1]["endpoints"]],
                         ["/a&b<c>"])

    def test_call_log_records_context_cookie_and_token(self):
        header = ('<operationID xsi:type="xsd:string">op-42</operationID>'
                  '<spanContext xsi:type="ArrayOfString"><string xsi:type="xsd:string">a</string>'
                  '<string xsi:type="xsd:string">b</string></spanContext>')
        self.fake.post("GetCurrentSession", header=header, cookie="c1", path="/sdk?X-CSRF-Token=t1")
        login(self.fake)
        log = self.fake.calls()
        self.assertEqual([c["method"] for c in log], ["GetCurrentSession", "Login"])
        first = log[0]
        self.assertEqual(first["context"], {"operationID": "op-42", "spanContext": ["a", "b"]})
        self.assertEqual((first["cookie"], first["csrf"], first["this"]), ("c1", "t1", ["SessionManager"] * 2))
        self.assertEqual(first["soapAction"], '"urn:zun/7.0.3.0"')
        self.assertEqual(log[1]["arguments"], {"userName": "alice", "password": "(hidden)"})
        with open(self.fake.log_file) as f:
            text = f.read()
        self.assertEqual([json.loads(line) for line in text.splitlines()][-2:], log)
        self.assertNotIn("secret-1", text)
        self.fake.control("DELETE", "calls")
        self.assertEqual(self.fake.calls(), [])

    def test_requests_the_fake_cannot_take(self):
        cases = [
            ("unknown method", dict(body=envelope("Login").replace(b"Login", b"Logon"))),
            ("no _this", dict(body=envelope("Login").replace(b'<_this type="SessionManager">SessionManager</_this>',
                                                             b""))),
            ("unknown parameter", dict(method="Login", params="<user>x</user>")),
            ("spec of an unrelated type", dict(method="AddEndpoint", params=LOCAL_SPEC.replace(
                "ProxyServiceLocalServiceSpec", "UserSession") % ("/p", 1))),
            ("bad integer", dict(method="AddEndpoint", params=LOCAL_SPEC.replace("%d", "x") % "/p")),
            ("version not enabled", dict(method="GetEndpointList", action="urn:zun/0.0")),
            ("no version", dict(method="GetEndpointList", action="urn:zun")),
            ("other namespace", dict(body=envelope("GetEndpointList").replace(b"urn:zun", b"urn:other"))),
            ("not XML", dict(body=b"<soapenv:Envelope")),
        ]
        for name, kw in cases:
            with self.subTest(name):
                r = self.fake.post(kw.pop("method", "Login"), **kw)
                self.assertEqual(r.status, 500)
                self.assertEqual(r.body.find("faultcode").text, "soapenv:Client")
                self.assertEqual(r.fault_type, "InvalidArgument")
        wrong_object = self.fake.post("GetEndpointList", this=("SessionManager", "SessionManager"))
        self.assertEqual((wrong_object.body.find("faultcode").text, wrong_object.fault_type),
                         ("soapenv:Server", "ManagedObjectNotFound"))

    def test_keep_alive_pipelining_and_chunked_bodies(self):
        conn = self.fake.connection()
        conn.connect()
        one = envelope("RetrieveServiceContent")
        head = ("POST /sdk HTTP/1.1\r\nHost: x\r\nSOAPAction: urn:zun/7.0.3.0\r\nContent-Length: %d\r\n\r\n"
                % len(one)).encode()
        chunked = (b"POST /sdk HTTP/1.1\r\nHost: x\r\nSOAPAction: urn:zun/7.0.3.0\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n" + b"".join(
                       b"%x\r\n%s\r\n" % (len(one[i:i + 7]), one[i:i + 7]) for i in range(0, len(one), 7)) +
                   b"0\r\n\r\n")
        data = head + one + chunked
        for i in range(0, len(data), 97):
            conn.sock.sendall(data[i:i + 97])
            time.sleep(0.001)
        responses = []
        shared = SharedReader(conn.sock)
        for _ in range(2):
            response = http.client.HTTPResponse(shared)
            response.begin()
            responses.append((response.status, response.read()))
        conn.close()
        self.assertEqual([s for s, _ in responses], [200, 200])
        self.assertEqual(responses[0][1], responses[1][1])
        self.assertEqual(len(self.fake.calls()), 2)


class EntityPrivileges(unittest.TestCase):
    """Grants per user and entity, and the null and partial answers."""

    @classmethod
    def setUpClass(cls):
        cls.fake = Fake(scenario={"users": {"dave": "d"},
                                  "privileges": {"dave": {"host-7": ["Host.Config"], "*": ["System.View"]}}})

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()
        key = child_text(login(self.fake, "dave", "d").returnval, "key")
        self.params = ('<entities type="Folder">group-d1</entities><entities type="HostSystem">host-7</entities>'
                       '<sessionKey>%s</sessionKey><privIds>System.View</privIds><privIds>Host.Config</privIds>'
                       % key)

    def check(self):
        r = self.fake.post("CheckPrivilegesOnEntities", self.params)
        self.assertEqual(r.status, 200)
        if r.returnval is None:
            return None
        return [(e.find(ZUN + "entity").text,
                 [(child_text(p, "privId"), child_text(p, "isGranted")) for p in e.findall(ZUN + "privAvailability")])
                for e in r.returnval]

    def test_grants_per_entity(self):
        self.assertEqual(self.check(), [("group-d1", [("System.View", "true"), ("Host.Config", "false")]),
                                        ("host-7", [("System.View", "true"), ("Host.Config", "true")])])

    def test_null_and_partial_answers(self):
        self.fake.control("POST", "failures", [
            {"method": "CheckPrivilegesOnEntities", "mode": "unset", "times": 1},
            {"method": "CheckPrivilegesOnEntities", "mode": "partial", "drop": "entity", "times": 1},
            {"method": "CheckPrivilegesOnEntities", "mode": "partial", "drop": "privilege", "times": 1}])
        self.assertIsNone(self.check())
        self.assertEqual(self.check(), [("group-d1", [("System.View", "true"), ("Host.Config", "false")])])
        self.assertEqual(self.check(), [("group-d1", [("System.View", "true")]), ("host-7", [("System.View", "true")])])
        self.assertEqual(len(self.check()), 2, "the rules are used up")

    def test_unknown_drop_is_refused(self):
        status, _ = self.fake.control("POST", "failures", {"method": "*", "mode": "partial", "drop": "all"})
        self.assertEqual(status, 400)


class Codec(unittest.TestCase):
    """The fake's own writer and reader agree: random values survive a trip."""

    AWKWARD = ["", "plain", "a&b<c>d\"e'f", "cr\rlf\ntab\t", "\u00e9\u4e2d\U0001f600", " lead and trail "]

    @classmethod
    def setUpClass(cls):
        cat = fake_schema.load(os.path.join(HERE, "..", "..", "platform", "zun-types", "schema"))
        cls.enc, cls.dec = fake_soap.Encoder(cat), fake_soap.Decoder(cat)

    def trip(self, value, declared):
        xml = fake_soap.envelope(self.enc.value("returnval", value, declared, top=True))
        body = ET.fromstring(xml).find("{%s}Body" % fake_soap.ENV)
        return self.dec.value(body[0], declared)

    def test_random_values_round_trip(self):
        rng = random.Random(15)
        kinds = ["ProxyServiceLocalServiceSpec", "ProxyServiceNamedPipeServiceSpec",
                 "ProxyServiceLocalTunnelSpec", "ProxyServiceNamedPipeTunnelSpec"]
        for _ in range(200):
            specs = []
            for _ in range(rng.randrange(1, 5)):
                kind = rng.choice(kinds)
                props = {"serverNamespace": rng.choice(self.AWKWARD), "accessMode": rng.choice(["httpOnly", "x"])}
                props["port" if "Local" in kind else "pipeName"] = (
                    rng.randrange(-2**31, 2**31) if "Local" in kind else rng.choice(self.AWKWARD))
                specs.append(fake_soap.Data(kind, props))
            self.assertEqual(self.trip(specs, "ProxyServiceEndpointSpec"), specs)
            when = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
                microseconds=rng.randrange(10**15))
            record = fake_soap.Data("UserSession", {"key": rng.choice(self.AWKWARD), "userName": "u",
                                                    "loginTime": when, "locale": "en"})
            self.assertEqual(self.trip(record, "UserSession"), record)
            ref = fake_soap.MoRef(rng.choice(["Folder", "HostSystem"]), rng.choice(self.AWKWARD))
            self.assertEqual(self.trip(ref, "ManagedObject"), ref)
            flag = rng.random() < 0.5
            self.assertIs(self.trip(flag, "boolean"), flag)

    def test_characters_xml_cannot_hold_become_replacement(self):
        self.assertEqual(self.trip("a\x00b\x1fc\ufffe", "string"), "a\ufffdb\ufffdc\ufffd")
        self.assertEqual(self.enc.value("v", "x\ry", "string"), "<v>x&#13;y</v>")

    def test_date_time_forms_read(self):
        cases = [("2026-12-14T19:00:00Z", 0), ("2026-12-14T19:00:00.5Z", 500000),
                 ("2026-12-14T19:00:00.123456789Z", 123456), ("2026-12-14T21:00:00.000001+02:00", 1),
                 ("2026-12-14T19:00:00", 0)]
        for text, micro in cases:
            with self.subTest(text):
                value = fake_soap.parse_datetime(text)
                self.assertEqual((value.hour, value.microsecond), (19, micro))
        with self.assertRaises(fake_soap.SoapError):
            fake_soap.parse_datetime("2026-12-14 19:00")


class Failures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = Fake(users={"alice": "secret-1", "bob": "secret-2"})

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()

    def test_down_closes_the_connection_unanswered(self):
        self.fake.session()
        self.fake.control("DELETE", "calls")
        self.fake.control("POST", "failures", {"method": "GetEndpointList", "mode": "down", "times": 2})
        for _ in range(2):
            with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
                self.fake.post("GetEndpointList")
        self.assertEqual(self.fake.post("GetEndpointList").status, 200, "the rule is used up")
        self.assertEqual([c["outcome"] for c in self.fake.calls()], ["down", "down", "result"])

    def test_fault_slow_and_unset(self):
        status, _ = self.fake.control("POST", "failures", [
            {"method": "Login", "mode": "fault", "fault": "NotAuthenticated", "message": "manager says no",
             "times": 1},
            {"method": "RetrieveServiceContent", "mode": "unset", "members": ["proxyService"], "times": 1},
            {"method": "RetrieveServiceContent", "mode": "unset", "times": 1},
            {"method": "IsSessionActive", "mode": "slow", "delay": 0.5, "times": 1}])
        self.assertEqual(status, 200)
        r = login(self.fake)
        self.assertEqual((r.status, r.fault_type, r.body.find("faultstring").text),
                         (500, "NotAuthenticated", "manager says no"))
        self.assertEqual(login(self.fake).status, 200)
        content = self.fake.post("RetrieveServiceContent").returnval
        self.assertIsNone(content.find(ZUN + "proxyService"))
        self.assertIsNotNone(content.find(ZUN + "sessionManager"))
        self.assertIsNone(self.fake.post("RetrieveServiceContent").returnval)
        self.assertIsNotNone(self.fake.post("RetrieveServiceContent").returnval.find(ZUN + "proxyService"))
        start = time.monotonic()
        r = self.fake.post("IsSessionActive", "<sessionKey>k</sessionKey><userName>u</userName>")
        self.assertGreaterEqual(time.monotonic() - start, 0.5)
        self.assertEqual(r.returnval.text, "false")

    def test_held_calls_wait_until_released(self):
        self.fake.control("POST", "failures", {"method": "IsSessionActive", "mode": "hold", "times": 2})
        answers = []
        params = "<sessionKey>k</sessionKey><userName>u</userName>"
        callers = [threading.Thread(target=lambda: answers.append(self.fake.post("IsSessionActive", params)))
                   for _ in range(2)]
        for caller in callers:
            caller.start()
        deadline = time.monotonic() + 30
        while self.fake.control("GET", "held")[1]["held"] < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.fake.control("GET", "held")[1], {"held": 2})
        self.assertEqual(answers, [], "a held call was answered")
        self.assertEqual(self.fake.post("IsSessionActive", params).status, 200, "the rule is used up")
        self.assertEqual(self.fake.control("POST", "release")[1], {"released": 2})
        for caller in callers:
            caller.join(30)
        self.assertEqual([a.status for a in answers], [200, 200])
        self.assertEqual(self.fake.control("GET", "held")[1], {"held": 0})

    def test_a_rule_with_a_user_takes_only_calls_in_that_users_sessions(self):
        self.fake.control("POST", "failures", {"method": "GetCurrentSession", "mode": "fault", "user": "alice"})
        cookie = login(self.fake).cookie()
        cases = ((cookie, "SystemError"), (None, None), ("not-a-session", None))
        for sent, fault in cases:
            with self.subTest(cookie=sent):
                answer = self.fake.post("GetCurrentSession", cookie=sent)
                self.assertEqual(answer.fault_type, fault)

    def test_a_rule_with_a_subject_takes_only_checks_about_that_users_sessions(self):
        self.fake.control("POST", "failures", {"method": "CheckPrivilegesOnEntities", "mode": "fault",
                                               "subject": "bob"})
        cookie = login(self.fake).cookie()
        keys = {user: child_text(login(self.fake, user, password).returnval, "key")
                for user, password in (("alice", "secret-1"), ("bob", "secret-2"))}
        cases = ((keys["bob"], "SystemError"), (keys["alice"], None), ("not-a-key", "NotAuthenticated"))
        for key, fault in cases:
            with self.subTest(key=key):
                answer = self.fake.post("CheckPrivilegesOnEntities", '<entities type="Folder">group-d1</entities>'
                                        '<sessionKey>%s</sessionKey><privIds>System.View</privIds>' % key,
                                        cookie=cookie)
                self.assertEqual(answer.fault_type, fault)

    def test_wildcard_rule_and_clearing(self):
        self.fake.control("POST", "failures", {"method": "*", "mode": "fault", "fault": "SystemError"})
        self.assertEqual(self.fake.post("GetEndpointList").fault_type, "SystemError")
        self.assertEqual(login(self.fake).fault_type, "SystemError")
        self.fake.control("DELETE", "failures")
        self.assertEqual(login(self.fake).status, 200)

    def test_bad_rules_are_refused(self):
        for rule in ({"method": "Login", "mode": "explode"}, {"method": "Login", "mode": "fault", "fault": "Nope"},
                     {"method": "Login", "mode": "slow", "later": 1}):
            with self.subTest(rule=rule):
                self.assertEqual(self.fake.control("POST", "failures", rule)[0], 400)
        self.assertEqual(login(self.fake).status, 200)


class Transports(unittest.TestCase):
    def test_unix_socket_login_and_current_session(self):
        fake = Fake(users={"alice": "secret-1"}, unix=True)
        try:
            self.assertEqual(fake.where, fake.unix)
            a = login(fake)
            r = fake.post("GetCurrentSession", cookie=a.cookie(), headers={"X-CSRF-Token": a.headers["X-CSRF-Token"]})
            self.assertEqual(child_text(r.returnval, "userName"), "alice")
            self.assertEqual(r.returnval.find(ZUN + "ipAddress").text, "127.0.0.1")
        finally:
            fake.stop()
        self.assertFalse(os.path.exists(fake.unix))

    def test_socket_path_replaced_only_when_a_socket(self):
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            stale = os.path.join(tmp, "stale.sock")
            s = socket.socket(socket.AF_UNIX)
            s.bind(stale)
            s.close()
            plain = os.path.join(tmp, "plain")
            with open(plain, "w") as f:
                f.write("keep")
            for path, ok in ((stale, True), (plain, False)):
                proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fakemgr"), "--unix", path],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    line = proc.stdout.readline()
                    self.assertEqual(line.startswith("fakemgr listening on unix:"), ok, proc.stderr.read()
                                     if not ok else line)
                finally:
                    proc.terminate()
                    proc.wait(10)
                    proc.stdout.close()
                    proc.stderr.close()
            with open(plain) as f:
                self.assertEqual(f.read(), "keep")

    def test_required_csrf_token_and_no_built_in_users(self):
        fake = Fake("--csrf-required", "--csrf-name", "csrfToken", users={"alice": "secret-1"})
        try:
            self.assertEqual(login(fake, "root", "").fault_type, "InvalidLogin")
            a = login(fake)
            token = a.headers["csrfToken"]
            self.assertEqual(fake.post("GetCurrentSession", cookie=a.cookie()).fault_type, "NotAuthenticated")
            r = fake.post("GetCurrentSession", cookie=a.cookie(), path="/sdk?csrfToken=" + token)
            self.assertEqual(child_text(r.returnval, "userName"), "alice")
        finally:
            fake.stop()

    def test_stops_when_its_input_ends_only_if_asked(self):
        # A parent that dies closes its end of the pipe; the fake must not outlive it.
        for option, stops in (("--stop-on-stdin-eof", True), (None, False)):
            args = [sys.executable, os.path.join(HERE, "fakemgr"), "--port", "0"] + ([option] if option else [])
            proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
            try:
                self.assertTrue(proc.stdout.readline().startswith("fakemgr listening on"))
                proc.stdin.close()
                try:
                    rc = proc.wait(20 if stops else 2)
                except subprocess.TimeoutExpired:
                    rc = None
                self.assertEqual(rc == 0, stops, option)
            finally:
                if proc.poll() is None:
                    proc.terminate()
                    proc.wait(10)
                proc.stdout.close()

    def test_a_user_file_keeps_the_password_off_the_command_line(self):
        fake = Fake(users={"alice": "file-secret-7"})
        try:
            self.assertEqual(login(fake, "alice", "file-secret-7").status, 200)
            with open("/proc/%d/cmdline" % fake.proc.pid, "rb") as f:
                cmdline = f.read().decode()
            self.assertIn("--user-file", cmdline)
            self.assertNotIn("file-secret-7", cmdline)
            self.assertNotIn(CLIENT_PASSWORD, cmdline)
        finally:
            fake.stop()

    def test_user_files_others_may_read_or_of_another_shape_are_refused(self):
        import tempfile
        cases = [  # name, content, mode, what the error says
            ("open", "alice:open-secret\n", 0o644, "mode 0600 or 0400"),
            ("group", "alice:group-secret\n", 0o620, "mode 0600 or 0400"),
            ("two-lines", "alice:two-secret\nbob:x\n", 0o600, "one line NAME:PASSWORD"),
            ("no-colon", "alice-no-secret\n", 0o600, "one line NAME:PASSWORD"),
            ("no-name", ":nameless-secret\n", 0o600, "one line NAME:PASSWORD"),
            ("missing", None, 0o600, "cannot open"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, content, mode, error in cases:
                with self.subTest(name):
                    path = os.path.join(tmp, name)
                    if content is not None:
                        with open(path, "w") as f:
                            f.write(content)
                        os.chmod(path, mode)
                    out = subprocess.run([sys.executable, os.path.join(HERE, "fakemgr"), "--port", "0",
                                          "--user-file", path], capture_output=True, text=True, timeout=60)
                    self.assertNotEqual(out.returncode, 0)
                    self.assertIn(path, out.stderr)
                    self.assertIn(error, out.stderr)
                    self.assertNotIn("secret", out.stderr)

    def test_help_runs(self):
        out = subprocess.run([sys.executable, os.path.join(HERE, "fakemgr"), "--help"], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertIn("--unix", out.stdout)
        self.assertIn("Failure modes", out.stdout)


if __name__ == "__main__":
    unittest.main()


PC = ("PropertyCollector", "propertyCollector")
TASK_VIEW_SPEC = ('<spec><propSet><type>Task</type><pathSet>info</pathSet></propSet>'
                  '<objectSet><obj type="ListView">%s</obj><skip>true</skip>'
                  '<selectSet xsi:type="TraversalSpec"><name>zelta.tasks</name><type>ListView</type>'
                  '<path>view</path><skip>false</skip></selectSet></objectSet></spec>'
                  '<partialUpdates>false</partialUpdates>')


def wait_until_running(fake, calls, timeout=30):
    """Polls until the calls the fake has taken and not answered are calls."""
    deadline = time.monotonic() + timeout
    while fake.control("GET", "calls/running")[1] != calls:
        if time.monotonic() > deadline:
            raise AssertionError("the fake did not come to run %r" % (calls,))
        time.sleep(0.01)


def refs(*ids, name="add"):
    return "".join('<%s type="Task">%s</%s>' % (name, i, name) for i in ids)


class TasksViewsAndCollector(unittest.TestCase):
    """The view manager, list views, the property collector and the task
    driver, through SOAP calls and the control interface."""

    @classmethod
    def setUpClass(cls):
        cls.fake = Fake("--wait-limit", "2", users={"alice": "secret-1", "bob": "secret-2"})

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()
        self.fake.control("POST", "collector", {"reset": True})
        self.fake.control("POST", "refused", [])
        # the collector is a session's: the calls come in one
        self.cookie = login(self.fake).cookie()

    def task(self, **props):
        status, answer = self.fake.control("POST", "tasks", props)
        self.assertEqual(status, 200)
        return answer["task"]

    def view(self):
        a = self.fake.post("CreateListView", this=("ViewManager", "ViewManager"))
        self.assertEqual(a.status, 200)
        self.assertEqual(a.returnval.get("type"), "ListView")
        return a.returnval.text

    def wait(self, version=None, seconds=1, cookie=None):
        params = ("<version>%s</version>" % version if version is not None else "") + \
            "<options><maxWaitSeconds>%d</maxWaitSeconds></options>" % seconds
        return self.fake.post("WaitForUpdatesEx", params, this=PC, cookie=cookie or self.cookie)

    def updates(self, answer):
        """(version, [(kind, object id, [(name, op, state or None)])]) of a wait's answer."""
        self.assertEqual(answer.status, 200, answer.raw)
        rv = answer.returnval
        if rv is None:
            return None, []
        out = []
        for fu in rv.findall(ZUN + "filterSet"):
            for ou in fu.findall(ZUN + "objectSet"):
                changes = []
                for c in ou.findall(ZUN + "changeSet"):
                    val = c.find(ZUN + "val")
                    state = val.find(ZUN + "state").text if val is not None and val.find(ZUN + "state") is not None \
                        else None
                    changes.append((child_text(c, "name"), child_text(c, "op"), state))
                out.append((child_text(ou, "kind"), child_text(ou, "obj"), changes))
        return child_text(rv, "version"), out

    def test_service_content_names_view_manager_and_collector(self):
        content = self.fake.post("RetrieveServiceContent").returnval
        self.assertEqual(content.find(ZUN + "viewManager").text, "ViewManager")
        self.assertEqual((content.find(ZUN + "propertyCollector").get("type"),
                          content.find(ZUN + "propertyCollector").text), PC)

    def test_list_view_modify_answers_unknown_and_refused_entries(self):
        t1, t2 = self.task(), self.task()
        self.fake.control("POST", "refused", [t2])
        view = self.view()
        a = self.fake.post("ModifyListView", refs(t1, t2, "task-999"), this=("ListView", view))
        self.assertEqual([r.text for r in a.returnval], [t2, "task-999"])
        self.assertEqual(self.fake.control("GET", "state")[1]["views"][view], [t1])
        a = self.fake.post("ModifyListView", refs(t1, name="remove"), this=("ListView", view))
        self.assertIsNone(a.returnval)
        self.assertEqual(self.fake.control("GET", "state")[1]["views"][view], [])
        self.assertEqual(self.fake.post("DestroyView", this=("ListView", view)).status, 200)
        gone = self.fake.post("ModifyListView", refs(t1), this=("ListView", view))
        self.assertEqual(gone.fault_type, "ManagedObjectNotFound")
        self.fake.control("POST", "failures", {"method": "ModifyListView", "mode": "fault", "fault": "SystemError",
                                               "message": "refused", "times": 1})
        refused = self.fake.post("ModifyListView", refs(t1), this=("ListView", self.view()))
        self.assertEqual(refused.fault_type, "SystemError")

    def test_enter_modify_leave_through_the_view(self):
        t1, t2 = self.task(name="a"), self.task(name="b")
        view = self.view()
        self.fake.post("ModifyListView", refs(t1, t2), this=("ListView", view))
        f = self.fake.post("CreateFilter", TASK_VIEW_SPEC % view, this=PC, cookie=self.cookie)
        self.assertEqual(f.returnval.get("type"), "PropertyCollector")
        version, ups = self.updates(self.wait())
        self.assertEqual(sorted(ups), [("enter", t1, [("info", "assign", "queued")]),
                                       ("enter", t2, [("info", "assign", "queued")])])
        self.fake.control("POST", "tasks/" + t1, {"state": "running", "progress": 30})
        self.fake.control("POST", "tasks/" + t2, {"state": "error", "error": {"_type": "SystemError",
                                                                               "reason": "disk"}})
        version, ups = self.updates(self.wait(version))
        self.assertEqual(sorted(ups), [("modify", t1, [("info", "assign", "running")]),
                                       ("modify", t2, [("info", "assign", "error")])])
        self.fake.post("ModifyListView", refs(t2, name="remove"), this=("ListView", view))
        self.fake.control("DELETE", "tasks/" + t1)
        version, ups = self.updates(self.wait(version))
        self.assertEqual(sorted(ups), [("leave", t1, []), ("leave", t2, [])])
        # a wait from scratch answers at once with what the filter sees now: nothing
        self.assertEqual(self.updates(self.wait())[1], [])

    def test_wait_times_out_cancels_and_refuses_unknown_versions(self):
        view = self.view()
        self.fake.post("CreateFilter", TASK_VIEW_SPEC % view, this=PC, cookie=self.cookie)
        version, ups = self.updates(self.wait())
        self.assertEqual(ups, [])
        start = time.monotonic()
        self.assertEqual(self.updates(self.wait(version, seconds=1)), (None, []))
        self.assertGreaterEqual(time.monotonic() - start, 0.9)
        start = time.monotonic()
        self.assertIsNone(self.wait(version, seconds=60).returnval)       # bounded by --wait-limit 2
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(self.wait("7.7").fault_type, "InvalidCollectorVersion")
        box = {}
        waiter = threading.Thread(target=lambda: box.setdefault("a", self.wait(version, seconds=2)))
        waiter.start()
        wait_until_running(self.fake, {"WaitForUpdatesEx": 1})
        self.assertEqual(self.fake.post("CancelWaitForUpdates", this=PC, cookie=self.cookie).status, 200)
        waiter.join(30)
        self.assertEqual(box["a"].fault_type, "RequestCanceled")
        self.assertEqual(self.fake.control("GET", "calls/running"), (200, {}))

    def test_raw_updates_reset_and_filter_destruction(self):
        t1 = self.task()
        view = self.view()
        self.fake.post("ModifyListView", refs(t1), this=("ListView", view))
        f = self.fake.post("CreateFilter", TASK_VIEW_SPEC % view, this=PC, cookie=self.cookie).returnval.text
        version, _ = self.updates(self.wait())
        self.assertEqual(self.fake.control("POST", "updates", {"object": t1, "changes": [
            {"name": "info", "op": "indirectRemove"}, {"name": "other", "op": "assign", "val": 5}]})[1],
            {"filters": 1})
        version, ups = self.updates(self.wait(version))
        self.assertEqual(ups, [("modify", t1, [("info", "indirectRemove", None), ("other", "assign", None)])])
        self.fake.control("POST", "collector", {"reset": True})
        self.assertEqual(self.wait(version).fault_type, "InvalidCollectorVersion")
        gone = self.fake.post("DestroyPropertyFilter", '<filter type="PropertyCollector">%s</filter>' % f, this=PC, cookie=self.cookie)
        self.assertEqual(gone.fault_type, "ManagedObjectNotFound")

    def test_a_reset_ends_the_waits_in_progress_and_a_session_end_the_later_ones(self):
        view = self.view()
        self.fake.post("CreateFilter", TASK_VIEW_SPEC % view, this=PC, cookie=self.cookie)
        version, _ = self.updates(self.wait())
        waiting = lambda: sum(c["waits"] for c in self.fake.control("GET", "state")[1]["collectors"])

        def in_progress(params):
            box = {}
            waiter = threading.Thread(target=lambda: box.setdefault("answer", self.wait(*params)))
            waiter.start()
            deadline = time.monotonic() + 10
            while waiting() == 0 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(waiting(), 1, "the wait was not taken")
            return waiter, box

        waiter, box = in_progress((version, 60))
        self.fake.control("POST", "collector", {"reset": True})
        waiter.join(10)
        # a wait that ran to its deadline would answer without a fault
        self.assertEqual(box["answer"].fault_type, "RequestCanceled")
        self.assertEqual(waiting(), 0)
        # the session starts over after the reset; its end still ends its wait
        self.fake.post("CreateFilter", TASK_VIEW_SPEC % view, this=PC, cookie=self.cookie)
        version, _ = self.updates(self.wait())
        waiter, box = in_progress((version, 60))
        self.assertGreaterEqual(self.fake.control("DELETE", "sessions/alice")[1]["ended"], 1)
        waiter.join(10)
        self.assertEqual(box["answer"].fault_type, "RequestCanceled")

    def test_each_session_has_its_own_collector(self):
        t1 = self.task()
        view = self.view()
        self.fake.post("ModifyListView", refs(t1), this=("ListView", view))
        alice, bob = login(self.fake).cookie(), login(self.fake, "bob", "secret-2").cookie()
        filters = {who: self.fake.post("CreateFilter", TASK_VIEW_SPEC % view, this=PC, cookie=who).returnval.text
                   for who in (alice, bob)}
        self.assertNotEqual(filters[alice], filters[bob])
        versions = {}
        for who in (alice, bob):
            answer = self.wait(cookie=who)
            versions[who], ups = self.updates(answer)
            self.assertEqual(ups, [("enter", t1, [("info", "assign", "queued")])])
            self.assertEqual([f.find(ZUN + "filter").text for f in answer.returnval.findall(ZUN + "filterSet")],
                             [filters[who]])
        # one session's wait takes nothing from the other's
        self.fake.control("POST", "tasks/" + t1, {"state": "running"})
        for who in (alice, bob):
            versions[who], ups = self.updates(self.wait(versions[who], cookie=who))
            self.assertEqual(ups, [("modify", t1, [("info", "assign", "running")])])
        # another session's version and filter are not one's own (alice's
        # two fresh starts put her versions ahead of bob's)
        self.fake.post("WaitForUpdatesEx", "", this=PC, cookie=alice)
        self.fake.post("WaitForUpdatesEx", "", this=PC, cookie=alice)
        self.assertEqual(self.wait(versions[bob], cookie=alice).fault_type, "InvalidCollectorVersion")
        self.assertEqual(self.updates(self.wait(versions[bob], cookie=bob)), (None, []))
        other = '<filter type="PropertyCollector">%s</filter>' % filters[alice]
        self.assertEqual(self.fake.post("DestroyPropertyFilter", other, this=PC, cookie=bob).fault_type,
                         "ManagedObjectNotFound")
        self.assertEqual(self.fake.post("DestroyPropertyFilter", other, this=PC, cookie=alice).status, 200)
        # a client without a session has no collector
        self.assertEqual(self.fake.post("CreateFilter", TASK_VIEW_SPEC % view, this=PC, anonymous=True).fault_type,
                         "NotAuthenticated")
        # an ended session's collector goes with it; the others stay
        collectors = lambda: sorted(len(c["filters"]) for c in self.fake.control("GET", "state")[1]["collectors"])
        before = collectors()
        self.assertEqual(self.fake.control("DELETE", "sessions/bob"), (200, {"ended": 1}))
        self.assertEqual(len(collectors()), len(before) - 1)

    def test_task_operations(self):
        t1, t2 = self.task(), self.task(cancelable=False)
        task = ("Task", t1)
        self.assertEqual(self.fake.post("UpdateProgress", "<percentDone>5</percentDone>", this=task).fault_type,
                         "InvalidState")
        self.assertEqual(self.fake.post("SetTaskState", "<state>running</state>", this=task).status, 200)
        self.assertEqual(self.fake.post("UpdateProgress", "<percentDone>101</percentDone>", this=task).fault_type,
                         "InvalidArgument")
        self.assertEqual(self.fake.post("UpdateProgress", "<percentDone>50</percentDone>", this=task).status, 200)
        self.assertEqual(self.fake.post("SetTaskDescription",
                                        "<description><key>k</key><message>m</message></description>",
                                        this=task).status, 200)
        info = self.fake.post("info", this=task).returnval
        self.assertEqual((child_text(info, "state"), child_text(info, "progress")), ("running", "50"))
        self.assertEqual(self.fake.post("CancelTask", this=task).status, 200)
        info = self.fake.post("info", this=task).returnval
        self.assertEqual((child_text(info, "state"), child_text(info, "cancelled")), ("error", "true"))
        self.assertEqual(info.find(ZUN + "error").get(XSI_TYPE), "RequestCanceled")
        self.assertEqual(self.fake.post("CancelTask", this=task).fault_type, "InvalidState")
        self.assertEqual(self.fake.post("CancelTask", this=("Task", t2)).fault_type, "NotSupported")
        self.assertEqual(self.fake.post("CancelTask", this=("Task", "task-404")).fault_type, "ManagedObjectNotFound")
        self.assertEqual(self.fake.control("POST", "tasks/task-404", {"state": "running"})[0], 400)

    def test_product_namespace_is_answered(self):
        a = self.fake.post("RetrieveServiceContent", action='"urn:zelta/1.0"',
                           body=envelope("RetrieveServiceContent").replace(b'xmlns="urn:zun"', b'xmlns="urn:zelta"'))
        self.assertEqual(a.status, 200)
        self.assertEqual(a.returnval.find(ZUN + "viewManager").text, "ViewManager")


class ResourceModel(unittest.TestCase):
    """The datastores of a scenario, changed through the control interface
    and queried through the resource model."""

    DATASTORES = [
        {"id": "datastore-1", "name": "ds one", "url": "store:///zelta:0123456789abcdef-0123456789abcdef/",
         "type": "zelta", "cluster": "cluster-8", "hosts": ["host-9"]},
        {"id": "datastore-2", "name": "ds two", "url": "store:///d/two/", "type": "zeltaD"},
        {"id": "datastore-3", "name": "local", "url": "store:///l/", "type": "local"},
    ]

    @classmethod
    def setUpClass(cls):
        cls.fake = Fake(scenario={"datastores": cls.DATASTORES})

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def query(self, props, types=None):
        spec = "".join("<properties>%s</properties>" % p for p in props)
        if types is not None:
            values = "".join('<comparableList xsi:type="xsd:string">%s</comparableList>' % t for t in types)
            spec += ("<filter><criteria><property>summary/type</property><operator>IN</operator>%s"
                     "</criteria></filter>" % values)
        return self.fake.post("KeshQuery", "<querySpec><resourceType>Datastore</resourceType>%s</querySpec>" % spec,
                              this=("KeshResourceModel", "ResourceModel"))

    def rows(self, answer):
        self.assertEqual(answer.status, 200, answer.raw)
        result = answer.returnval
        props = [p.text for p in result.findall(ZUN + "properties")]
        rows = []
        for item in result.findall(ZUN + "items"):
            row = []
            for v in item.findall(ZUN + "values"):
                kind = v.get(XSI_TYPE)
                row.append([(r.get("type"), r.text) for r in v] if kind.startswith("ArrayOf") else (kind, v.text))
            rows.append(row)
        return props, rows

    def test_filtered_query_answers_one_typed_value_per_property(self):
        props, rows = self.rows(self.query(["name", "summary/url", "summary/type"], ["zelta", "zeltaD"]))
        self.assertEqual(props, ["name", "summary/url", "summary/type"])
        self.assertEqual(rows, [[("xsd:string", "ds one"), ("xsd:string", self.DATASTORES[0]["url"]),
                                 ("xsd:string", "zelta")],
                                [("xsd:string", "ds two"), ("xsd:string", "store:///d/two/"),
                                 ("xsd:string", "zeltaD")]])
        props, rows = self.rows(self.query(["summary/url", "cluster"], ["zelta"]))
        self.assertEqual(rows, [[("xsd:string", self.DATASTORES[0]["url"]),
                                 [("ClusterComputeResource", "cluster-8")]]])

    def test_datastores_change_and_bad_queries_fault(self):
        status, listed = self.fake.control("POST", "datastores", {"put": [{"id": "datastore-4", "url": "u/v/"}],
                                                                   "remove": ["datastore-3"]})
        self.assertEqual(status, 200)
        self.assertEqual([d["id"] for d in listed], ["datastore-1", "datastore-2", "datastore-4"])
        _, rows = self.rows(self.query(["name"]))
        self.assertEqual(len(rows), 3)
        self.fake.control("POST", "datastores", {"remove": ["datastore-4"]})
        self.assertEqual(self.query(["nosuch"]).status, 500)


FENDRO = "{urn:fendro}"
FENDRO_ACTION = '"urn:fendro/7.0.0.1"'
FENDRO_SI = ("FendroServiceInstance", "ServiceInstance")
OSTRA_SPEC = ('<providerSpec xsi:type="OstraPelunProviderSpec"><name>%s</name><description>ZELTA PELUN 3.0 provider'
              '</description><url>%s</url><authenticationType>UseSessionId</authenticationType></providerSpec>')
PROVIDER_URL = "http://127.0.0.1:1080/zeltaHealth/zeltajolmer/version.xml"


def fendro_post(fake, method, this, params=""):
    body = '<%s xmlns="urn:fendro"><_this type="%s">%s</_this>%s</%s>' % (method, this[0], this[1], params, method)
    return fake.post(method, action=FENDRO_ACTION, body=(ENVELOPE % ("", body)).encode())


def fendro_text(el, name):
    found = el.find(FENDRO + name)
    return None if found is None else found.text


class StorageMonitoringService(unittest.TestCase):
    """The storage-monitoring service on the same endpoint: the storage
    manager, provider registration through scripted tasks, provider
    descriptions and the control resource."""

    @classmethod
    def setUpClass(cls):
        cls.fake = Fake()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()
        self.assertEqual(self.fake.control("DELETE", "fendro")[0], 200)

    def call(self, method, this, params=""):
        return fendro_post(self.fake, method, this, params)

    def storage_manager(self):
        a = self.call("QueryStorageManager", FENDRO_SI)
        self.assertEqual(a.status, 200, a.raw)
        self.assertEqual(a.body.tag, FENDRO + "QueryStorageManagerResponse")
        rv = a.body.find(FENDRO + "returnval")
        return rv.get("type"), rv.text

    def providers(self):
        a = self.call("QueryProvider", self.storage_manager())
        rv = a.body.find(FENDRO + "returnval")
        return [] if rv is None else [(p.get("type"), p.text) for p in rv]

    def info(self, provider):
        a = self.call("QueryProviderInfo", provider)
        self.assertEqual(a.status, 200, a.raw)
        rv = a.body.find(FENDRO + "returnval")
        return rv.get(XSI_TYPE), {c.tag[len(FENDRO):]: c.text for c in rv}

    def task(self, answer):
        self.assertEqual(answer.status, 200, answer.raw)
        rv = answer.body.find(FENDRO + "returnval")
        self.assertEqual(rv.get("type"), "FendroTask")
        return rv.get("type"), rv.text

    def poll(self, task):
        a = self.call("QueryFendroTaskInfo", task)
        self.assertEqual(a.status, 200, a.raw)
        rv = a.body.find(FENDRO + "returnval")
        self.assertEqual(rv.get(XSI_TYPE), "FendroTaskInfo")
        error = rv.find(FENDRO + "error")
        return fendro_text(rv, "state"), None if error is None else error.get(XSI_TYPE)

    def test_register_query_and_unregister(self):
        self.assertEqual(self.fake.control("POST", "fendro", {"taskStates": ["queued", "running", "success"]})[0], 200)
        manager = self.storage_manager()
        self.assertEqual(manager[0], "FendroStorageManager")
        self.assertEqual(self.providers(), [], "no providers: unset answer")
        task = self.task(self.call("RegisterProvider_Task", manager, OSTRA_SPEC % ("Halvex ZELTA", PROVIDER_URL)))
        self.assertEqual([self.poll(task)[0] for _ in range(2)], ["queued", "running"])
        self.assertEqual(self.providers(), [], "registered when the task succeeds")
        self.assertEqual(self.poll(task), ("success", None))
        self.assertEqual(self.poll(task), ("success", None), "a finished task stays finished")
        (provider,) = self.providers()
        self.assertEqual(provider[0], "PelunProvider")
        kind, info = self.info(provider)
        self.assertEqual(kind, "PelunProviderInfo")
        self.assertEqual((info["name"], info["url"], info["status"], info["description"]),
                         ("Halvex ZELTA", PROVIDER_URL, "online", "ZELTA PELUN 3.0 provider"))
        self.assertRegex(info["uid"], "^[0-9a-f-]{36}$")
        result = self.call("QueryFendroTaskInfo", task).body.find(FENDRO + "returnval").find(FENDRO + "result")
        self.assertEqual((result.get("type"), result.text), provider)
        state = self.fake.control("GET", "fendro")[1]
        self.assertEqual(state["registrations"], [{"task": task[1], "spec": {
            "_type": "OstraPelunProviderSpec", "name": "Halvex ZELTA", "description": "ZELTA PELUN 3.0 provider",
            "url": PROVIDER_URL, "authenticationType": "UseSessionId"}}])
        self.assertEqual([(p["uid"], p["status"]) for p in state["providers"]], [(info["uid"], "online")])

        self.fake.control("POST", "fendro", {"taskStates": ["success"]})
        gone = self.task(self.call("UnregisterProvider_Task", manager, "<providerId>%s</providerId>" % info["uid"]))
        self.assertEqual(self.poll(gone), ("success", None))
        self.assertEqual(self.providers(), [])
        self.assertEqual(self.call("QueryProviderInfo", provider).fault_type, "ManagedObjectNotFound")
        again = self.call("UnregisterProvider_Task", manager, "<providerId>%s</providerId>" % info["uid"])
        self.assertEqual(again.fault_type, "NotFound")
        self.assertEqual(self.fake.control("GET", "fendro")[1]["unregistrations"],
                         [{"providerId": info["uid"], "task": gone[1]}])
        log = self.fake.calls()
        self.assertIn("RegisterProvider_Task", [c["method"] for c in log])
        self.assertTrue(all(c["soapAction"] == FENDRO_ACTION for c in log))

    def test_preloaded_providers_and_failing_tasks(self):
        providers = [{"uid": "u-stale", "name": "Halvex ZELTA", "url": PROVIDER_URL, "status": "offline"},
                     {"uid": "u-other", "name": "Other", "url": "https://array:8443/pelun"},
                     {"uid": "u-plain", "name": "Plain", "_type": "FendroProviderInfo"}]
        self.fake.control("POST", "fendro", {"providers": providers + [
            {"uid": "u-task", "name": "Not a provider", "refType": "FendroTask"}]})
        listed = self.providers()
        self.assertEqual(listed[3], ("FendroTask", "provider-u-task"), "a listed object of another type")
        self.assertEqual(self.call("QueryProviderInfo", listed[3]).fault_type, "ManagedObjectNotFound")
        self.fake.control("POST", "fendro", {"providers": providers, "taskStates": ["running", "error"]})
        listed = self.providers()
        self.assertEqual(len(listed), 3)
        infos = [self.info(p) for p in listed]
        self.assertEqual([(k, i["uid"], i.get("status")) for k, i in infos],
                         [("PelunProviderInfo", "u-stale", "offline"), ("PelunProviderInfo", "u-other", None),
                          ("FendroProviderInfo", "u-plain", None)])
        self.assertNotIn("url", infos[2][1])
        manager = self.storage_manager()
        task = self.task(self.call("UnregisterProvider_Task", manager, "<providerId>u-stale</providerId>"))
        self.assertEqual([self.poll(task) for _ in range(3)],
                         [("running", None), ("error", "ProviderUnregistrationFault"),
                          ("error", "ProviderUnregistrationFault")])
        self.assertEqual(len(self.providers()), 3, "a failed task changes nothing")
        # a registration at a URL already registered is refused at once
        self.assertEqual(self.call("RegisterProvider_Task", manager, OSTRA_SPEC % ("Halvex ZELTA", PROVIDER_URL))
                         .fault_type, "AlreadyExists")
        task = self.task(self.call("RegisterProvider_Task", manager, OSTRA_SPEC % ("Halvex ZELTA", "http://x/v")))
        self.assertEqual([self.poll(task)[1] for _ in range(2)], [None, "ProviderRegistrationFault"])
        self.assertEqual(len(self.providers()), 3)
        self.assertEqual([t["state"] for t in self.fake.control("GET", "fendro")[1]["tasks"]], ["error", "error"])

    def test_scripted_faults_latency_and_refusals(self):
        manager = self.storage_manager()
        spec = OSTRA_SPEC % ("Halvex ZELTA", PROVIDER_URL)
        self.fake.control("POST", "failures", [
            {"method": "RegisterProvider_Task", "mode": "fault", "fault": "AlreadyExists", "times": 1},
            {"method": "RegisterProvider_Task", "mode": "fault", "fault": "InvalidArgument", "message": "bad spec",
             "times": 1},
            {"method": "QueryProvider", "mode": "slow", "delay": 0.4, "times": 1}])
        first = self.call("RegisterProvider_Task", manager, spec)
        self.assertEqual((first.status, first.fault_type), (500, "AlreadyExists"))
        self.assertEqual(first.body.find("detail")[0].tag, FENDRO + "AlreadyExistsFault")
        second = self.call("RegisterProvider_Task", manager, spec)
        self.assertEqual((second.fault_type, second.body.find("faultstring").text), ("InvalidArgument", "bad spec"))
        self.assertEqual(self.fake.control("GET", "fendro")[1]["registrations"], [], "a faulted call registers nothing")
        start = time.monotonic()
        self.assertEqual(self.providers(), [])
        self.assertGreaterEqual(time.monotonic() - start, 0.4)
        self.task(self.call("RegisterProvider_Task", manager, spec))
        no_url = self.call("RegisterProvider_Task", manager, spec.replace("<url>%s</url>" % PROVIDER_URL, ""))
        self.assertEqual(no_url.fault_type, "InvalidArgument")
        self.assertEqual([c["outcome"] for c in self.fake.calls() if c["method"] == "RegisterProvider_Task"],
                         ["fault:AlreadyExists", "fault:InvalidArgument", "result", "fault:InvalidArgument"])
        # the two service instances share their id, told apart by namespace and type
        self.assertEqual(self.call("RetrieveServiceContent", ("ServiceInstance", "ServiceInstance")).fault_type,
                         "ManagedObjectNotFound")
        self.assertEqual(self.fake.post("QueryStorageManager", this=FENDRO_SI).fault_type, "ManagedObjectNotFound")
        self.assertEqual(self.fake.post("RetrieveServiceContent").status, 200)
        self.assertEqual(self.call("QueryFendroTaskInfo", ("FendroTask", "fendro-task-99")).fault_type,
                         "ManagedObjectNotFound")
        for bad in ({"taskStates": ["done"]}, {"taskStates": []}, {"providers": [{"url": "x"}]}, {"other": 1}):
            with self.subTest(bad=bad):
                self.assertEqual(self.fake.control("POST", "fendro", bad)[0], 400)

    def test_scenario_preloads_providers_and_task_states(self):
        fake = Fake(scenario={"fendro": {"providers": [{"name": "Halvex ZELTA", "url": PROVIDER_URL,
                                                        "status": "online"}], "taskStates": ["running"]}})
        try:
            state = fake.control("GET", "fendro")[1]
            self.assertEqual([(p["name"], p["status"]) for p in state["providers"]], [("Halvex ZELTA", "online")])
            self.assertEqual(state["taskStates"], ["running"])
            listed = fendro_post(fake, "QueryProvider", ("FendroStorageManager", "StorageManager"))
            self.assertEqual(len(listed.body.find(FENDRO + "returnval")), 1)
        finally:
            fake.stop()


class HostEndpoints(unittest.TestCase):
    """Each scenario host listens on its own loopback port with its own
    server identity; its calls are logged and scripted by host."""

    @classmethod
    def setUpClass(cls):
        cls.fake = Fake(scenario={"hosts": [{"id": "host-1", "name": "esx-1", "cluster": "cluster-1"},
                                            {"id": "host-2", "name": "esx-2", "serverGuid": "guid-2"}],
                                  "clusters": [{"id": "cluster-1", "uuid": "52aa0000-0000-0000-0000-000000000001"}]})
        cls.agents = {a["id"]: a for a in cls.fake.control("GET", "state")[1]["agents"]}

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()

    def host_post(self, host, method, this=None, verb="POST"):
        url = urllib.parse.urlsplit(self.agents[host]["agentUrl"])
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        try:
            if verb != "POST":
                conn.request(verb, "/fakemgr/state")
                response = conn.getresponse()
                return response.status, response.read()
            conn.request("POST", url.path, envelope(method, this=this),
                         {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"urn:zun/7.0.3.0"'})
            return Answer(conn.getresponse())
        finally:
            conn.close()

    def test_each_host_has_its_own_endpoint_and_identity(self):
        self.assertEqual(sorted(self.agents), ["host-1", "host-2"])
        ports = {urllib.parse.urlsplit(a["agentUrl"]).port for a in self.agents.values()}
        self.assertEqual(len(ports | {int(self.fake.where)}), 3)
        self.assertTrue(all(a["agentUrl"].startswith("http://127.0.0.1:") and a["agentUrl"].endswith("/sdk")
                            for a in self.agents.values()))
        self.assertEqual(self.agents["host-2"]["serverGuid"], "guid-2")
        self.assertRegex(self.agents["host-1"]["serverGuid"], "^[0-9a-f-]{36}$")
        for host in self.agents:
            with self.subTest(host=host):
                a = self.host_post(host, "RetrieveServiceContent")
                self.assertEqual((a.status, a.fault_type), (500, "ManagedObjectNotFound"))
                self.assertEqual(self.host_post(host, None, verb="GET")[0], 404, "no control interface on a host")
        self.assertEqual([(c.get("host"), c["method"], c["outcome"]) for c in self.fake.calls()],
                         [("host-1", "RetrieveServiceContent", "fault:ManagedObjectNotFound"),
                          ("host-2", "RetrieveServiceContent", "fault:ManagedObjectNotFound")])

    def test_failure_rules_by_host(self):
        self.fake.control("POST", "failures", [
            {"method": "*", "mode": "fault", "fault": "SystemError", "host": "host-2"},
            {"method": "*", "mode": "slow", "delay": 0.3, "host": "*", "times": 2},
            {"method": "RetrieveServiceContent", "mode": "down", "times": 1}])
        start = time.monotonic()
        self.assertEqual(self.host_post("host-1", "RetrieveServiceContent").fault_type, "ManagedObjectNotFound")
        self.assertEqual(self.host_post("host-2", "RetrieveServiceContent").fault_type, "SystemError")
        self.assertEqual(self.host_post("host-1", "RetrieveServiceContent").fault_type, "ManagedObjectNotFound")
        self.assertGreaterEqual(time.monotonic() - start, 0.3, "the slow rule took host-1's call")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            self.fake.post("RetrieveServiceContent")
        self.assertEqual(self.fake.post("RetrieveServiceContent").status, 200, "manager rules leave hosts alone")


CONTAINER_ID = "0123456789abcdef-0123456789abcdef"
CLUSTER_UUID = "01234567-89ab-cdef-0123-456789abcdef"
DATASTORE_SPEC = ('<spec><propSet><type>Datastore</type><pathSet>summary.url</pathSet><pathSet>host</pathSet>'
                  '</propSet><objectSet><obj type="ContainerView">%s</obj><skip>true</skip>'
                  '<selectSet xsi:type="TraversalSpec"><name>zeltajolmer.datastores</name><type>ContainerView</type>'
                  '<path>view</path><skip>false</skip></selectSet></objectSet></spec>'
                  '<partialUpdates>false</partialUpdates>')
CONTAINER_VIEW = ('<container type="Folder">%s</container>%s<recursive>%s</recursive>')


def value_of(val):
    """A property change's value: text, or for host mounts [(host, mount path)]."""
    if val is None:
        return None
    if val.get(XSI_TYPE) == "ArrayOfDatastoreHostMount":
        return [(m.find(ZUN + "key").text, m.find(ZUN + "mountInfo").find(ZUN + "path").text) for m in val]
    return val.text


class DatastoresHostsAndClusters(unittest.TestCase):
    """The scenario's datastores, hosts and clusters: container views and
    the property collector over datastores, and property reads."""

    SCENARIO = {
        "users": {"admin": "admin-pw"},
        "hosts": [{"id": "host-1", "name": "esx-1", "cluster": "cluster-1"},
                  {"id": "host-2", "name": "esx-2", "cluster": "cluster-1"},
                  {"id": "host-3", "name": "esx-3"}],
        "clusters": [{"id": "cluster-1", "uuid": CLUSTER_UUID}, {"id": "cluster-2"}],
        "datastores": [
            {"id": "datastore-1", "name": "zelta one", "url": "store:///zelta:%s/" % CONTAINER_ID,
             "cluster": "cluster-1", "hosts": ["host-1", "host-2"], "containerId": CLUSTER_UUID},
            {"id": "datastore-2", "name": "direct", "url": "store:///volumes/direct-2/", "type": "zeltaD",
             "hosts": ["host-3"]},
            {"id": "datastore-3", "name": "unmounted", "url": "store:///volumes/three/"}]}

    @classmethod
    def setUpClass(cls):
        cls.fake = Fake("--wait-limit", "2", scenario=cls.SCENARIO)

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()
        self.fake.control("POST", "collector", {"reset": True})
        self.fake.control("POST", "datastores", {"remove": ["datastore-%d" % i for i in range(1, 5)]})
        self.fake.control("POST", "datastores", {"put": self.SCENARIO["datastores"]})
        # the collector is a session's: the calls come in one
        self.cookie = login(self.fake, "admin", "admin-pw").cookie()

    def container_view(self, types=("Datastore",), recursive="true", container="group-d1"):
        params = CONTAINER_VIEW % (container, "".join("<type>%s</type>" % t for t in types), recursive)
        return self.fake.post("CreateContainerView", params, this=("ViewManager", "ViewManager"))

    def view_of(self, view):
        a = self.fake.post("view", this=("ContainerView", view))
        self.assertEqual(a.status, 200, a.raw)
        return [] if a.returnval is None else [(r.get("type"), r.text) for r in a.returnval]

    def wait(self, version=None):
        params = ("<version>%s</version>" % version if version is not None else "") + \
            "<options><maxWaitSeconds>1</maxWaitSeconds></options>"
        a = self.fake.post("WaitForUpdatesEx", params, this=PC, cookie=self.cookie)
        self.assertEqual(a.status, 200, a.raw)
        if a.returnval is None:
            return None, []
        ups = [(child_text(ou, "kind"), child_text(ou, "obj"),
                [(child_text(c, "name"), child_text(c, "op"), value_of(c.find(ZUN + "val")))
                 for c in ou.findall(ZUN + "changeSet")])
               for fu in a.returnval.findall(ZUN + "filterSet") for ou in fu.findall(ZUN + "objectSet")]
        return child_text(a.returnval, "version"), ups

    def test_container_view_lists_the_datastores(self):
        a = self.container_view()
        self.assertEqual((a.status, a.returnval.get("type")), (200, "ContainerView"), a.raw)
        self.assertEqual(self.view_of(a.returnval.text),
                         [("Datastore", "datastore-1"), ("Datastore", "datastore-2"), ("Datastore", "datastore-3")])
        hosts = self.container_view(("HostSystem",)).returnval.text
        self.assertEqual([i for _, i in self.view_of(hosts)], ["host-1", "host-2", "host-3"])
        self.assertEqual(self.view_of(self.container_view(recursive="false").returnval.text), [],
                         "the root folder holds no datastore itself")
        self.assertEqual(self.container_view(container="group-x").fault_type, "InvalidArgument")
        self.assertEqual(self.container_view(("NoSuchType",)).fault_type, "InvalidArgument")
        self.assertEqual(self.fake.post("DestroyView", this=("ContainerView", hosts)).status, 200)
        self.assertEqual(self.fake.post("view", this=("ContainerView", hosts)).fault_type, "ManagedObjectNotFound")

    def test_collector_reports_datastores_entering_changing_and_leaving(self):
        view = self.container_view().returnval.text
        self.assertEqual(self.fake.post("CreateFilter", DATASTORE_SPEC % view, this=PC, cookie=self.cookie).status, 200)
        mount = "/vmfs/volumes/zelta:" + CONTAINER_ID
        version, ups = self.wait()
        self.assertEqual(ups, [
            ("enter", "datastore-1", [("summary.url", "assign", "store:///zelta:%s/" % CONTAINER_ID),
                                      ("host", "assign", [("host-1", mount), ("host-2", mount)])]),
            ("enter", "datastore-2", [("summary.url", "assign", "store:///volumes/direct-2/"),
                                      ("host", "assign", [("host-3", "/vmfs/volumes/direct-2")])]),
            ("enter", "datastore-3", [("summary.url", "assign", "store:///volumes/three/"),
                                      ("host", "assign", None)])])
        # a changed host list is assigned whole; a new datastore enters, a removed one leaves
        ds1 = dict(self.SCENARIO["datastores"][0], hosts=["host-2"])
        self.fake.control("POST", "datastores", {"put": [ds1, {"id": "datastore-4", "url": "store:///zelta:x/"}],
                                                 "remove": ["datastore-2"]})
        version, ups = self.wait(version)
        self.assertEqual(sorted(ups), [
            ("enter", "datastore-4", [("summary.url", "assign", "store:///zelta:x/"), ("host", "assign", None)]),
            ("leave", "datastore-2", []),
            ("modify", "datastore-1", [("host", "assign", [("host-2", mount)])])])
        # raw element changes queued through the control interface
        self.assertEqual(self.fake.control("POST", "updates", {"object": "datastore-1", "changes": [
            {"name": 'host["host-2"]', "op": "remove"},
            {"name": "host", "op": "add", "val": {"_type": "DatastoreHostMount", "key": {"_moref": [
                "HostSystem", "host-1"]}, "mountInfo": {"_type": "HostMountInfo", "path": mount,
                                                        "accessMode": "readWrite"}}}]})[1], {"filters": 1})
        version, ups = self.wait(version)
        (kind, obj, changes), = ups
        self.assertEqual((kind, obj, [(n, o) for n, o, _ in changes]),
                         ("modify", "datastore-1", [('host["host-2"]', "remove"), ("host", "add")]))
        self.assertEqual(self.wait(version), (None, []), "nothing more to report")

    def test_property_reads(self):
        state = self.fake.control("GET", "state")[1]
        agents = {a["id"]: a for a in state["agents"]}

        def read(method, this):
            a = self.fake.post(method, this=this)
            self.assertEqual(a.status, 200, a.raw)
            return a.returnval

        def members(el):
            return {c.tag[len(ZUN):]: (c.text if len(c) == 0 else members(c)) for c in el}

        for host, parent in (("host-1", ("ClusterComputeResource", "cluster-1")),
                             ("host-3", ("ComputeResource", "domain-s-host-3"))):
            with self.subTest(host=host):
                rv = read("parent", ("HostSystem", host))
                self.assertEqual((rv.get("type"), rv.text), parent)
                summary = read("summary", ("HostSystem", host))
                self.assertEqual(summary.get(XSI_TYPE), "HostListSummary")
                self.assertEqual(members(summary), {"name": "esx-" + host[-1], "agentUrl": agents[host]["agentUrl"],
                                                    "serverGuid": agents[host]["serverGuid"]})
        config = read("configurationEx", ("ClusterComputeResource", "cluster-1"))
        self.assertEqual(config.get(XSI_TYPE), "ClusterConfigInfoEx")
        self.assertEqual(members(config)["zeltaConfigInfo"]["defaultConfig"], {"uuid": CLUSTER_UUID})
        self.assertNotIn("uuid", members(read("configurationEx", ("ClusterComputeResource", "cluster-2")))
                         ["zeltaConfigInfo"]["defaultConfig"] or {})
        plain = read("configurationEx", ("ComputeResource", "domain-s-host-3"))
        self.assertEqual((plain.get(XSI_TYPE), members(plain)), ("ComputeResourceConfigInfo",
                                                                 {"vmSwapPlacement": "vmDirectory"}))
        info = read("info", ("Datastore", "datastore-1"))
        self.assertEqual((info.get(XSI_TYPE), members(info)), ("DatastoreInfo", {
            "name": "zelta one", "url": "store:///zelta:%s/" % CONTAINER_ID, "containerId": CLUSTER_UUID}))
        self.assertNotIn("containerId", members(read("info", ("Datastore", "datastore-2"))))
        summary = read("summary", ("Datastore", "datastore-2"))
        self.assertEqual(members(summary), {"datastore": "datastore-2", "name": "direct",
                                            "url": "store:///volumes/direct-2/", "type": "zeltaD"})
        mounts = read("host", ("Datastore", "datastore-1"))
        self.assertEqual(mounts.get(XSI_TYPE), "ArrayOfDatastoreHostMount")
        self.assertEqual([members(m)["mountInfo"] for m in mounts],
                         [{"path": "/vmfs/volumes/zelta:" + CONTAINER_ID, "accessMode": "readWrite",
                           "mounted": "true"}] * 2)
        self.assertIsNone(read("host", ("Datastore", "datastore-3")))
        for method, this in (("parent", ("HostSystem", "host-404")), ("summary", ("HostSystem", "host-404")),
                             ("configurationEx", ("ClusterComputeResource", "cluster-404")),
                             ("configurationEx", ("ComputeResource", "domain-s-host-1")),
                             ("info", ("Datastore", "datastore-404")), ("summary", ("Folder", "group-d1"))):
            with self.subTest(method=method, this=this):
                self.assertEqual(self.fake.post(method, this=this).fault_type, "ManagedObjectNotFound")
        self.fake.control("POST", "failures", [{"method": "parent", "mode": "fault", "fault": "SystemError",
                                                "times": 1}])
        self.assertEqual(self.fake.post("parent", this=("HostSystem", "host-1")).fault_type, "SystemError")
        self.assertEqual([c["method"] for c in self.fake.calls()][-2:], ["summary", "parent"])

    def test_bad_hosts_and_clusters_are_refused(self):
        cases = [({"hosts": [{"id": "host-1", "cluster": "cluster-9"}]}, "unknown cluster cluster-9"),
                 ({"hosts": [{"name": "esx"}]}, "host without an id"),
                 ({"clusters": [{"id": "c", "uid": "x"}]}, "unknown cluster keys: uid")]
        for scenario, error in cases:
            with self.subTest(error=error):
                with self.assertRaises(RuntimeError) as caught:
                    Fake(scenario=scenario)
                self.assertIn(error, str(caught.exception))
