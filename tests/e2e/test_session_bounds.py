"""What callers who never come back cost the running daemon: sessions made
for calls without a cookie stay within their limit while returning clients
keep theirs, and made-up manager cookies take only a few workers and a few
look-ups at the manager at once, even while the manager holds every look-up.
Freshly logged-in clients whose cookies wait for a look-up are never told
they are not logged in."""
import http.client
import os
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import daemon

PROGRAM = os.path.join(daemon.REPO, "python", "zeltamgmt_main.py")
WSDL_DIR = daemon.WSDL_DIR
SERVICE_ID = "zelta-service-bounds"
COOKIE = daemon.SESSION_COOKIE
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
ECHO = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body>'
        '<Echo xmlns="urn:zelta"><_this type="ZeltaService">%s</_this><text>%%s</text></Echo>'
        '</soapenv:Body></soapenv:Envelope>' % (ENV, SERVICE_ID))
# A call that needs a logged-in session (and the privilege below).
WHO_AM_I = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body>'
            '<WhoAmI xmlns="urn:zelta"><_this type="ZeltaService">%s</_this></WhoAmI>'
            '</soapenv:Body></soapenv:Envelope>' % (ENV, SERVICE_ID)).encode()
SCENARIO = {"users": {"alice": "alice-pw"}, "privileges": {"alice": ["Zelta.Service.Query"]}}
# The daemon's limit of sessions not presented again, set low here.
NEW_SESSION_LIMIT = 50
# The SDK handler's look-ups at the manager at once.
LOOKUPS_RUNNING = 8
# A pool smaller than the made-up cookies' clients.
POOL_THREADS = 24
LIMIT_LINE = "sessions whose cookie no request presented yet: ending the oldest of them"


class Client:
    """One keep-alive connection to the SDK endpoint."""

    def __init__(self, port, timeout=60):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)

    def echo(self, text, cookie=None):
        """(echoed text, the session cookie the answer sets or None)."""
        headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:zelta/1.0"}
        if cookie:
            headers["Cookie"] = "%s=%s" % (COOKIE, cookie)
        self.connection.request("POST", "/zelta/sdk", (ECHO % text).encode(), headers)
        response = self.connection.getresponse()
        body = response.read()
        if response.status != 200:
            raise AssertionError("Echo answered %d: %r" % (response.status, body[:300]))
        node = ET.fromstring(body).find(".//{urn:zelta}returnval")
        set_cookie = None
        for name, value in response.getheaders():
            if name.lower() == "set-cookie" and value.startswith(COOKIE + "="):
                set_cookie = value.split(";", 1)[0].split("=", 1)[1]
        return (node.text if node is not None else None), set_cookie

    def close(self):
        self.connection.close()


def who_am_i(port, cookie):
    """A first call with a fresh login's cookie: (status, Set-Cookie values,
    the answer's text or fault type)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        connection.request("POST", "/zelta/sdk", WHO_AM_I,
                           {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:zelta/1.0",
                            "Cookie": "%s=%s" % (COOKIE, cookie)})
        response = connection.getresponse()
        body = response.read()
        set_cookies = [v for k, v in response.getheaders() if k.lower() == "set-cookie"]
        if response.status == 503:
            return 503, set_cookies, response.getheader("Connection", "")
        root = ET.fromstring(body)
        value = root.find(".//{urn:zelta}returnval")
        if value is not None:
            return response.status, set_cookies, value.text
        detail = root.find(".//detail")
        return response.status, set_cookies, detail[0].get(XSI_TYPE) if detail is not None else body[:200]
    finally:
        connection.close()


def wait_until(predicate, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class SessionBounds(unittest.TestCase):
    # A daemon of its own for each case: the limit's log line counts one burst per daemon.
    def setUp(self):
        self.env = daemon.ManagedDaemon("zelta-session-bounds-e2e-", SCENARIO)
        self.fake = self.env.fake
        self.sdk_port = daemon.free_port()
        self.daemon = self.env.start("""
  <kelvo>
    <http><newSessionLimit>%d</newSessionLimit></http>
    <threadPool><minThreads>4</minThreads><maxThreads>%d</maxThreads></threadPool>
  </kelvo>
  <plugins><ZeltaSoapSvc><wsdlRoot>%s</wsdlRoot><sdkPort>%d</sdkPort></ZeltaSoapSvc></plugins>"""
                                   % (NEW_SESSION_LIMIT, POOL_THREADS, WSDL_DIR, self.sdk_port),
                                   PROGRAM, ["--service-id", SERVICE_ID],
                                   ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID,
                                           "register the service object")])

    def tearDown(self):
        self.env.close()

    def test_callers_without_a_cookie_stay_within_the_limit_and_returning_clients_keep_theirs(self):
        returning = Client(self.sdk_port)
        flood = Client(self.sdk_port)
        try:
            self.assertEqual(self.daemon.count(LIMIT_LINE), 0)
            text, kept = returning.echo("first")
            self.assertEqual(text, "first")
            self.assertIsNotNone(kept, "a call without a cookie gets one")
            self.assertEqual(returning.echo("again", kept), ("again", None))

            for i in range(20 * NEW_SESSION_LIMIT):
                text, cookie = flood.echo("anonymous-%d" % i)
                self.assertEqual(text, "anonymous-%d" % i)
                self.assertIsNotNone(cookie)
                if i == 10 * NEW_SESSION_LIMIT:
                    # Two calls in a row: the second finds the first's session.
                    _, made = flood.echo("two-in-a-row")
                    self.assertEqual(flood.echo("two-in-a-row", made), ("two-in-a-row", None))
                    first_of_flood = cookie

            self.assertEqual(returning.echo("back", kept), ("back", None), "the returning client lost its session")
            _, fresh = returning.echo("forgotten", first_of_flood)
            self.assertIsNotNone(fresh, "a session never presented again outlived the limit")
            self.assertNotEqual(fresh, first_of_flood)
            # One line for the whole burst.
            wait_until(lambda: self.daemon.count(LIMIT_LINE) >= 1, "the limit's log line")
            self.assertEqual(self.daemon.count(LIMIT_LINE), 1)
        finally:
            returning.close()
            flood.close()

    def test_made_up_cookies_with_a_holding_manager_leave_an_anonymous_call_answered(self):
        self.fake.control("DELETE", "calls")
        self.fake.control("POST", "failures", {"method": "GetCurrentSession", "mode": "hold"})
        clients = 100
        answers = {}

        def made_up(i):
            client = Client(self.sdk_port, timeout=180)
            try:
                answers[i] = client.echo("made-up-%d" % i, "made-up-cookie-%d" % i)[0]
            except Exception as e:  # noqa: BLE001 - reported below
                answers[i] = repr(e)
            finally:
                client.close()

        threads = [threading.Thread(target=made_up, args=(i,)) for i in range(clients)]
        try:
            for t in threads:
                t.start()
            # More clients than the pool has workers: the look-ups that wait hold none.
            wait_until(lambda: self.fake.get("held")["held"] == LOOKUPS_RUNNING, "the look-ups to reach the manager")
            anonymous = Client(self.sdk_port, timeout=60)
            try:
                self.assertEqual(anonymous.echo("no cookie")[0], "no cookie")
            finally:
                anonymous.close()
            self.assertEqual(self.fake.get("held")["held"], LOOKUPS_RUNNING,
                             "the held look-ups ended before the anonymous call was answered")
            self.assertEqual(answers, {}, "a call went on before its cookie was looked up")
        finally:
            self.fake.control("DELETE", "failures")  # releases the held calls
            for t in threads:
                t.join(180)
        self.assertEqual(answers, {i: "made-up-%d" % i for i in range(clients)})
        lookups = [c for c in self.fake.get("calls") if c["method"] == "GetCurrentSession"]
        self.assertEqual(len(lookups), clients)

        # Refused cookies are not looked up again soon.
        client = Client(self.sdk_port)
        try:
            for i in range(3):
                self.assertEqual(client.echo("again", "made-up-cookie-%d" % i)[0], "again")
        finally:
            client.close()
        lookups = [c for c in self.fake.get("calls") if c["method"] == "GetCurrentSession"]
        self.assertEqual(len(lookups), clients)

    def test_fresh_logins_during_a_made_up_cookie_flood_are_never_refused_as_not_logged_in(self):
        self.fake.control("POST", "failures", {"method": "GetCurrentSession", "mode": "slow", "delay": 0.1})
        flooding, logins = 100, 20
        stop = threading.Event()
        flood_errors = []

        def flood(i):
            client = Client(self.sdk_port, timeout=120)
            n = 0
            try:
                while not stop.is_set():
                    n += 1
                    try:
                        client.echo("flood", "made-up-%d-%d" % (i, n))
                    except AssertionError:  # a 503: its connection is closed
                        client.close()
                        client = Client(self.sdk_port, timeout=120)
            except Exception as e:  # noqa: BLE001 - reported below
                flood_errors.append(repr(e))
            finally:
                client.close()

        cookies = [self.fake.login("alice", "alice-pw") for _ in range(logins)]
        answers = [None] * logins

        def first_call(i):
            try:
                answers[i] = who_am_i(self.sdk_port, cookies[i])
            except Exception as e:  # noqa: BLE001 - reported below
                answers[i] = (repr(e), [], None)

        threads = [threading.Thread(target=flood, args=(i,)) for i in range(flooding)]
        callers = [threading.Thread(target=first_call, args=(i,)) for i in range(logins)]
        try:
            for t in threads:
                t.start()
            # the flood's look-ups are under way (the manager answers 80 a second)
            wait_until(lambda: len([c for c in self.fake.get("calls") if c["method"] == "GetCurrentSession"])
                       >= flooding // 2, "the flood's look-ups")
            for t in callers:
                t.start()
            for t in callers:
                t.join(120)
        finally:
            stop.set()
            for t in threads:
                t.join(120)
        self.assertEqual(flood_errors, [])
        # Answered, or refused for now: closed and setting no cookie.
        def right(answer):
            status, set_cookies, what = answer
            if status == 503:
                return set_cookies == [] and what.lower() == "close"
            return status == 200 and what == "alice"

        wrong = [a for a in answers if not right(a)]
        self.assertEqual(wrong, [], "%d of %d fresh logins answered wrongly" % (len(wrong), logins))

    def test_fresh_logins_calling_at_once_are_all_answered(self):
        clients = 300
        cookies = [self.fake.login("alice", "alice-pw") for _ in range(clients)]
        start = threading.Barrier(clients)
        answers = [None] * clients

        def first_call(i):
            try:
                start.wait(60)
                answers[i] = who_am_i(self.sdk_port, cookies[i])
            except Exception as e:  # noqa: BLE001 - reported below
                answers[i] = repr(e)

        threads = [threading.Thread(target=first_call, args=(i,)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        wrong = [(i, a) for i, a in enumerate(answers) if not (isinstance(a, tuple) and a[0] == 200 and a[2] == "alice")]
        self.assertEqual(wrong, [], "%d of %d fresh logins were not answered" % (len(wrong), clients))
        for i in (0, clients - 1):
            self.assertEqual(answers[i][1], ["%s=%s; Path=/; Secure; HttpOnly" % (COOKIE, cookies[i])])


if __name__ == "__main__":
    unittest.main()
