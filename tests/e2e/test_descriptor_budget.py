"""Every bound of the daemon full at once fits its open-file limit. At limits
of 300, 600 and 1,000 and at the default, with a pool of 6 to 64 workers:
more silent connections than the limit, made-up cookies queued for look-ups
the manager holds, and an unprivileged user's calls whose privilege checks
the manager holds. Meanwhile an anonymous Echo and a REST call are answered
at once, the administrator's call is answered once the manager answers, the
calls past each bound are refused for now (a bodiless 503, or a fault that
says to try again later), and no manager connection fails for want of a
descriptor. The fake's hold mode decides the outcome, not a clock."""
import concurrent.futures
import json
import os
import select
import socket
import time
import unittest

import daemon
import sdk_client
from sdk_client import ZELTA
from test_departed_clients import echo_request, read_answer
from test_property_collector import PROGRAM, Answer, raise_open_file_limit
from test_session_bounds import SERVICE_ID  # the object echo_request calls
from unixhttp import UnixHTTPConnection

USERS = {"admin": "admin-pw", "nobody": "nobody-pw"}
PRIVILEGES = {"admin": ["*"], "nobody": []}
MIN_THREADS, MAX_THREADS = 6, 64
REST_PLUGIN = os.environ.get("ZELTA_TOVAN_PLUGIN") or daemon.build_path("plugins", "rest", "libZeltaTovanSvc.so")
LOOKUPS_RUNNING = 8
# calls sent past each bound
EXTRA = 3
PROMPT_S = 2.0
ANSWER_LIMIT_S = 120
REST_LIST = json.dumps({"id": "1", "interface": "com.halvex.tovan.std.introspection.service", "operation": "list",
                        "input": {}})


def readable(sockets, timeout):
    """The sockets with something to read (an answer or a close) within timeout."""
    poller = select.poll()
    by_fd = {sock.fileno(): sock for sock in sockets}
    for fd in by_fd:
        poller.register(fd, select.POLLIN)
    return [by_fd[fd] for fd, _ in poller.poll(timeout * 1000)]


class AllBoundsAtOnce(unittest.TestCase):
    def setUp(self):
        self.sockets = []

    def tearDown(self):
        for sock in self.sockets:
            sock.close()

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.sdk_port), timeout=ANSWER_LIMIT_S)
        self.sockets.append(sock)
        return sock

    def start(self, max_fds):
        env = daemon.ManagedDaemon("zelta-budget-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        self.addCleanup(env.close)
        self.fake = env.fake
        self.sdk_port = daemon.free_port()
        self.rest = os.path.join(env.work, "api.sock")
        limit = "<ZeltaMgmtServer><maxFds>%d</maxFds></ZeltaMgmtServer>" % max_fds if max_fds else ""
        self.daemon = env.start("""
  %s
  <kelvo><threadPool><minThreads>%d</minThreads><maxThreads>%d</maxThreads></threadPool></kelvo>
  <plugins>
    <ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc>
    <ZeltaTovanSvc><library>%s</library><apiPipeName>%s</apiPipeName></ZeltaTovanSvc>
  </plugins>""" % (limit, MIN_THREADS, MAX_THREADS, self.sdk_port, REST_PLUGIN, self.rest), PROGRAM,
                                ["--service-id", SERVICE_ID],
                                ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID,
                                        "register the service"), ("All services were started.", "start")])
        return self.daemon.budget()

    def who_am_i(self, cookie, timeout=ANSWER_LIMIT_S):
        return sdk_client.call(self.sdk_port, ZELTA, "WhoAmI", ("ZeltaService", SERVICE_ID), "", cookie, timeout,
                               answer=Answer)

    def assert_answered_at_once(self, what, action):
        start = time.monotonic()
        action()
        self.assertLess(time.monotonic() - start, PROMPT_S, what)

    def echo(self):
        answer = sdk_client.call(self.sdk_port, ZELTA, "Echo", ("ZeltaService", SERVICE_ID), "<text>beside</text>",
                                 timeout=PROMPT_S, answer=Answer)
        self.assertEqual((answer.status, answer.returnval.text), (200, "beside"))

    def rest_list(self):
        connection = UnixHTTPConnection(self.rest, timeout=PROMPT_S)
        try:
            connection.request("POST", "/api", REST_LIST, {"Content-Type": "application/json"})
            answer = connection.getresponse()
            self.assertEqual(answer.status, 200)
            self.assertIn("com.halvex.tovan.std.introspection.service", json.loads(answer.read())["output"])
        finally:
            connection.close()

    def refused_for_now(self, sockets, count, what):
        """Waits until count of sockets are answered, and checks each is a
        bodiless 503 that closes and sets no cookie; those answered."""
        deadline = time.monotonic() + ANSWER_LIMIT_S
        ready = []
        while len(ready) < count and time.monotonic() < deadline:
            ready = readable(sockets, 0.2)
        self.assertEqual(len(readable(sockets, 1.0)), count, what)
        for sock in ready:
            status, headers, body = read_answer(sock)
            self.assertEqual((status, dict(headers).get("connection"), body), (503, "close", b""))
            self.assertNotIn("set-cookie", dict(headers))
        return ready

    def run_at(self, max_fds):
        budget = self.start(max_fds)
        if max_fds:
            self.assertEqual(budget["limit"], max_fds)
        if not raise_open_file_limit(2 * budget["limit"] + 512):
            self.skipTest("the hard limit of open files is below what the clients need")
        admin, nobody = (self.fake.login(user, USERS[user]) for user in ("admin", "nobody"))
        # both sessions bound before the manager holds anything
        self.assertEqual(self.who_am_i(admin).returnval.text, "admin")
        self.assertEqual(self.who_am_i(nobody).fault_type, "zun:NoPermission")

        self.fake.control("POST", "failures", [
            {"method": "GetCurrentSession", "mode": "hold"},
            {"method": "CheckPrivilegesOnEntities", "mode": "hold", "subject": "nobody"}])
        try:
            # silent connections, more than the limit: the oldest give way
            for _ in range(budget["limit"]):
                self.connect()
            # made-up cookies: the look-ups the manager holds, the queue full, and some past it
            queued = []
            for i in range(LOOKUPS_RUNNING + budget["lookupWaits"] + EXTRA):
                sock = self.connect()
                sock.sendall(echo_request("made-up-%d" % i))
                queued.append(sock)
            self.daemon.wait_until(lambda: self.fake.get("held")["held"] >= LOOKUPS_RUNNING,
                                   "hold the look-ups at the manager", timeout=ANSWER_LIMIT_S)
            past_queue = self.refused_for_now(queued, EXTRA, "calls refused past the look-up queue")
            # the unprivileged user's calls on held checks, and some past their bound
            with concurrent.futures.ThreadPoolExecutor(budget["shortWaits"] + EXTRA + 1) as pool:
                held = [pool.submit(self.who_am_i, nobody) for _ in range(budget["shortWaits"] + EXTRA)]
                refusal = ("Too many calls are waiting on the manager (%d, the most at once); try again later"
                           % budget["shortWaits"])
                deadline = time.monotonic() + ANSWER_LIMIT_S
                while sum(f.done() for f in held) < EXTRA and time.monotonic() < deadline:
                    time.sleep(0.05)
                past_waits = [f for f in held if f.done()]
                self.assertEqual([(f.result().status, f.result().fault_string) for f in past_waits],
                                 [(500, refusal)] * EXTRA)

                # every bound is full: calls that wait for nothing are answered at once
                self.assert_answered_at_once("an anonymous Echo", self.echo)
                self.assert_answered_at_once("a REST call", self.rest_list)
                administrator = pool.submit(self.who_am_i, admin)
                self.assertLess(len(os.listdir("/proc/%d/fd" % self.daemon.proc.pid)), budget["limit"])
                self.assertEqual(self.daemon.count("Too many open files"), 0)

                self.fake.control("DELETE", "failures")
                answer = administrator.result(ANSWER_LIMIT_S)
                if answer.status == 200:
                    self.assertEqual(answer.returnval.text, "admin")
                else:
                    self.assertEqual(answer.fault_type, "ostra:RuntimeFault")
                    self.assertIn("try again later", answer.fault_string)
                self.assertEqual([(f.result(ANSWER_LIMIT_S).status, f.result().fault_type) for f in held
                                  if f not in past_waits], [(500, "zun:NoPermission")] * budget["shortWaits"])
            for sock in queued:
                if sock in past_queue:
                    continue
                status, _, _ = read_answer(sock)
                self.assertEqual(status, 200)
            self.assert_answered_at_once("an anonymous Echo after", self.echo)
        finally:
            self.fake.control("DELETE", "failures")

    def test_at_300(self):
        self.run_at(300)

    def test_at_600(self):
        self.run_at(600)

    def test_at_1000(self):
        self.run_at(1000)

    def test_at_the_default(self):
        self.run_at(None)


if __name__ == "__main__":
    unittest.main()
