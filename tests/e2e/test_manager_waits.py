"""Calls waiting on the manager hold no place of the daemon's adapter
server: while the manager holds privilege checks, an anonymous Echo is
answered at once, the manager connection's bound is the real bound of its
calls in flight, and a call past the bound on such waits is refused at once
with a fault. Refusals of a user whose manager session ended ask the
manager about the daemon's own session once for all calls sent before the
question, and once more for those sent while it was asked. The fake holds
the calls until the test releases them, so no timing decides the outcome."""
import concurrent.futures
import time
import unittest

import daemon
import sdk_client
from sdk_client import ZELTA, ZUN
from test_property_collector import PROGRAM, Answer, raise_open_file_limit

SERVICE_ID = "zelta-service-waits"
RUNNER_ID = "zelta-task-runner-waits"
USERS = {"admin": "admin-pw", "reader": "reader-pw", "leaver": "leaver-pw"}
PRIVILEGES = {"admin": ["*"], "reader": ["System.View", "System.Read"], "leaver": ["System.View", "System.Read"]}
PRIVILEGE_CHECK = "CheckPrivilegesOnEntities"
CHECKING = "Checking privileges '"
WAITS_FOR_QUESTION = "A call refused as not authenticated waits for the question under way"
# kelvo/http/maxClientConnections: the manager calls one connection has in flight
MANAGER_CONNECTIONS = 32
MIN_THREADS, MAX_THREADS = 4, 12
# The daemon's open-file limit; its budget (logged at start) gives the calls
# that may wait on the manager, and manager connections beside them.
MAX_FDS = 600
PROMPT_S = 1.0
# the calls held at the fake are answered once released; a wedged daemon never
ANSWER_LIMIT_S = 60
HOLD_SECONDS = 120


class ManagerWaits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise_open_file_limit(1024)
        cls.env = daemon.ManagedDaemon("zelta-manager-waits-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.admin_cookie = cls.fake.login("admin", USERS["admin"])
        cls.sdk_port = daemon.free_port()
        more = """
  <ZeltaMgmtServer><maxFds>%d</maxFds></ZeltaMgmtServer>
  <kelvo><threadPool><minThreads>%d</minThreads><maxThreads>%d</maxThreads></threadPool></kelvo>""" % (
            MAX_FDS, MIN_THREADS, MAX_THREADS)
        cls.daemon = sdk_client.start_with_tasks(
            cls.env, cls.sdk_port, PROGRAM, ["--service-id", SERVICE_ID, "--task-runner-id", RUNNER_ID], RUNNER_ID,
            more_config=more,
            ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register the service")])
        cls.task = sdk_client.run_public_task(cls.env, cls.daemon, cls.sdk_port, RUNNER_ID, cls.admin_cookie,
                                             "manager-waits")
        cls.waits_bound = cls.daemon.budget()["shortWaits"]

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def tearDown(self):
        self.fake.control("DELETE", "failures")

    def read(self, cookie, timeout=ANSWER_LIMIT_S):
        """A privilege-checked direct read of the task's state in the session."""
        return sdk_client.call(self.sdk_port, ZUN, "info", ("Task", self.task), "", cookie, timeout, answer=Answer)

    def assert_echo_at_once(self, text):
        start = time.monotonic()
        echo = sdk_client.call(self.sdk_port, ZELTA, "Echo", ("ZeltaService", SERVICE_ID), "<text>%s</text>" % text,
                               timeout=PROMPT_S)
        self.assertLess(time.monotonic() - start, PROMPT_S, "an anonymous Echo")
        self.assertEqual((echo.status, echo.returnval.text), (200, text))

    def held(self):
        return self.fake.get("held")["held"]

    def test_held_checks_hold_no_adapter_place_and_their_waits_are_bounded(self):
        cookie = self.fake.login("reader", USERS["reader"])
        self.assertEqual(self.read(cookie).status, 200)  # the daemon knows the session
        self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "hold", "delay": HOLD_SECONDS})
        checking = self.daemon.count(CHECKING)
        bound = self.waits_bound
        with concurrent.futures.ThreadPoolExecutor(bound) as pool:
            try:
                reads = [pool.submit(self.read, cookie) for _ in range(bound)]
                # every call is in its check: at the manager or waiting for a connection to it
                self.daemon.wait_until(lambda: self.daemon.count(CHECKING) >= checking + bound,
                                       "begin %d privilege checks" % bound, timeout=ANSWER_LIMIT_S)
                self.daemon.wait_until(lambda: self.held() >= MANAGER_CONNECTIONS,
                                       "have %d checks at the manager" % MANAGER_CONNECTIONS)
                self.assertEqual(self.held(), MANAGER_CONNECTIONS, "checks in flight at the manager")
                self.assert_echo_at_once("beside-held-checks")

                start = time.monotonic()
                past = self.read(cookie)
                self.assertLess(time.monotonic() - start, PROMPT_S, "the refusal past the bound")
                self.assertEqual((past.status, past.fault_type), (500, "ostra:RuntimeFault"))
                self.assertEqual(past.fault_string, "Too many calls are waiting on the manager (%d, the most at once); "
                                                     "try again later" % bound)
                self.assertEqual(self.held(), MANAGER_CONNECTIONS)
            finally:
                self.fake.control("DELETE", "failures")
            answers = [r.result() for r in reads]
        self.assertEqual([a.status for a in answers], [200] * bound)
        self.assert_echo_at_once("after-held-checks")

    def test_refusals_of_an_ended_user_ask_the_manager_once_or_twice(self):
        calls = 60
        cookie = self.fake.login("leaver", USERS["leaver"])
        self.assertEqual(self.read(cookie).status, 200)
        self.assertEqual(self.fake.end_sessions_of("leaver"), 1)
        own = {s["cookie"] for s in self.fake.get("state")["sessions"] if s["userName"] == self.fake.DAEMON_USER}
        self.fake.control("DELETE", "calls")
        waiting = self.daemon.count(WAITS_FOR_QUESTION)
        # the manager holds its answer to whether the daemon's own session is alive
        self.fake.control("POST", "failures", {"method": "GetCurrentSession", "mode": "hold", "delay": HOLD_SECONDS,
                                               "user": self.fake.DAEMON_USER})

        def refused():
            return sum(1 for c in self.fake.get("calls")
                       if c["method"] == PRIVILEGE_CHECK and c["outcome"] == "fault:NotAuthenticated")

        with concurrent.futures.ThreadPoolExecutor(calls) as pool:
            try:
                reads = [pool.submit(self.read, cookie) for _ in range(calls)]
                self.daemon.wait_until(lambda: refused() >= calls, "have %d checks refused" % calls,
                                       timeout=ANSWER_LIMIT_S)
                self.daemon.wait_until(lambda: self.held() >= 1, "ask whether the daemon's session is alive")
                # the other refusals wait for that question's answer
                self.daemon.wait_until(lambda: self.daemon.count(WAITS_FOR_QUESTION) >= waiting + calls - 1,
                                       "have %d refusals wait for the question" % (calls - 1))
                self.assertEqual(self.held(), 1, "questions at the manager at once")
                self.assert_echo_at_once("beside-refusals")
            finally:
                self.fake.control("DELETE", "failures")
            answers = [r.result() for r in reads]
        self.assertEqual([a.fault_type for a in answers], ["NotAuthenticated"] * calls)
        # a question answers the refusals of calls sent before it was asked:
        # checks sent while the first one was asked take a second
        asked = [c for c in self.fake.get("calls") if c["method"] == "GetCurrentSession" and c["cookie"] in own]
        self.assertIn(len(asked), (1, 2), "questions for %d refusals" % calls)
        self.assertFalse([c for c in self.fake.get("calls") if c["method"] == "Login"], "a login of the daemon")


if __name__ == "__main__":
    unittest.main()
