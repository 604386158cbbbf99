"""What callers who never come back cost the running daemon: sessions made
for calls without a cookie stay within their limit while returning clients
keep theirs, and made-up manager cookies take only a few workers and a few
look-ups at the manager, even while the manager holds every look-up."""
import http.client
import os
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import daemon

PROGRAM = os.path.join(daemon.REPO, "python", "zeltamgmt_main.py")
WSDL_DIR = os.environ.get("ZELTA_WSDL_DIR", os.path.join(daemon.REPO, "build", "wsdl"))
SERVICE_ID = "zelta-service-bounds"
COOKIE = daemon.SESSION_COOKIE
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
ECHO = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body>'
        '<Echo xmlns="urn:zelta"><_this type="ZeltaService">%s</_this><text>%%s</text></Echo>'
        '</soapenv:Body></soapenv:Envelope>' % (ENV, SERVICE_ID))
# The daemon's limit of sessions not presented again, set low here.
NEW_SESSION_LIMIT = 50
# The SDK handler's look-ups at the manager: at once, and waiting.
LOOKUPS_RUNNING, LOOKUPS_WAITING = 8, 64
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


def wait_until(predicate, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class SessionBounds(unittest.TestCase):
    # A daemon of its own for each case: the limit's log line counts one burst per daemon.
    def setUp(self):
        self.env = daemon.ManagedDaemon("zelta-session-bounds-e2e-", {"users": {"alice": "alice-pw"}})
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
            beyond = clients - LOOKUPS_RUNNING - LOOKUPS_WAITING
            # The look-ups beyond the running and waiting ones are answered at once.
            wait_until(lambda: self.fake.get("held")["held"] == LOOKUPS_RUNNING and len(answers) == beyond,
                       "the look-ups to reach the manager")
            # Those answered so far were never looked up (the rest wait for the manager).
            passed_at_once = set(answers)
            anonymous = Client(self.sdk_port, timeout=60)
            try:
                self.assertEqual(anonymous.echo("no cookie")[0], "no cookie")
            finally:
                anonymous.close()
            self.assertEqual(self.fake.get("held")["held"], LOOKUPS_RUNNING,
                             "the held look-ups ended before the anonymous call was answered")
            self.assertEqual(len(answers), beyond)
        finally:
            self.fake.control("DELETE", "failures")  # releases the held calls
            for t in threads:
                t.join(180)
        self.assertEqual(answers, {i: "made-up-%d" % i for i in range(clients)})
        lookups = [c for c in self.fake.get("calls") if c["method"] == "GetCurrentSession"]
        self.assertEqual(len(lookups), LOOKUPS_RUNNING + LOOKUPS_WAITING)

        # Refused cookies are not looked up again soon.
        refused = [i for i in range(clients) if i not in passed_at_once][:3]
        client = Client(self.sdk_port)
        try:
            for i in refused:
                self.assertEqual(client.echo("again", "made-up-cookie-%d" % i)[0], "again")
        finally:
            client.close()
        lookups = [c for c in self.fake.get("calls") if c["method"] == "GetCurrentSession"]
        self.assertEqual(len(lookups), LOOKUPS_RUNNING + LOOKUPS_WAITING)


if __name__ == "__main__":
    unittest.main()
