"""The daemon's own shortage is never its users' fault. While a slow manager
takes the daemon's few manager connections, calls whose privilege checks
wait for one are answered once a connection is theirs, however long they
waited (that wait does not count against the manager's answer), or are
refused for now with a RuntimeFault that says to try again later; none is
answered NotAuthenticated, and the caller keeps its session: its collector
filter, its version and its parked wait. The fake's slow mode decides the
order of events: a check takes longer than half of the daemon's 60 s call
time-out, so calls that wait for a connection behind two checks wait past it."""
import concurrent.futures
import select
import time
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZUN
from test_property_collector import PROGRAM, Answer, task_filter, wait_params

SERVICE_ID = "zelta-service-shortage"
RUNNER_ID = "zelta-task-runner-shortage"
USERS = {"admin": "admin-pw"}
PRIVILEGES = {"admin": ["*"]}
# kelvo/http/maxClientConnections: the privilege checks the daemon's manager connection has in flight
MANAGER_CONNECTIONS = 2
# Three rounds of checks: the third round's calls wait for a connection past the call time-out (60 s).
CALLS = 3 * MANAGER_CONNECTIONS
CHECK_S = 31
RETRY_LATER = "try again later"
ANSWER_LIMIT_S = 150


class SlowManager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-own-shortage-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.cookie = cls.fake.login("admin", USERS["admin"])
        cls.sdk_port = daemon.free_port()
        more = "\n  <kelvo><http><maxClientConnections>%d</maxClientConnections></http></kelvo>" % MANAGER_CONNECTIONS
        cls.daemon = sdk_client.start_with_tasks(cls.env, cls.sdk_port, PROGRAM,
                                                 ["--service-id", SERVICE_ID, "--task-runner-id", RUNNER_ID],
                                                 RUNNER_ID, more_config=more)
        cls.task = sdk_client.run_public_task(cls.env, cls.daemon, cls.sdk_port, RUNNER_ID, cls.cookie, "shortage")

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def call(self, method, this, params="", timeout=ANSWER_LIMIT_S):
        return sdk_client.call(self.sdk_port, ZUN, method, this, params, self.cookie, timeout, answer=Answer)

    def read(self):
        """A privilege-checked direct read of the task's info."""
        return self.call("info", ("Task", self.task))

    def test_calls_waiting_for_a_manager_connection_are_never_answered_not_authenticated(self):
        self.assertEqual(self.call("CreateFilter", COLLECTOR, task_filter(self.task)).status, 200)
        version, _ = self.call("WaitForUpdatesEx", COLLECTOR, wait_params()).updates()
        parked = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(version, 600), self.cookie,
                                      ANSWER_LIMIT_S)
        try:
            self.fake.control("POST", "failures", {"method": "CheckPrivilegesOnEntities", "mode": "slow",
                                                   "delay": CHECK_S})
            start = time.monotonic()
            try:
                with concurrent.futures.ThreadPoolExecutor(CALLS) as pool:
                    answers = list(pool.map(lambda _: self.read(), range(CALLS)))
            finally:
                self.fake.control("DELETE", "failures")
            elapsed = time.monotonic() - start
            outcomes = sorted((a.status, a.fault_type or "") for a in answers)
            self.assertEqual([o for o in outcomes if o[1].endswith("NotAuthenticated")], [])
            for answer in answers:
                if answer.status != 200:
                    self.assertEqual(answer.fault_type, "ostra:RuntimeFault")
                    self.assertIn(RETRY_LATER, answer.fault_string)
            # the second round got its connections after waiting half a call time-out and was answered
            self.assertGreaterEqual(outcomes.count((200, "")), 2 * MANAGER_CONNECTIONS, outcomes)
            self.assertGreater(elapsed, 60, "the calls did not wait past the call time-out")

            # the session, its filter, version and parked wait are all still there
            readable, _, _ = select.select([parked.sock], [], [], 0)
            self.assertEqual(readable, [], "the parked wait was answered")
            self.fake.control("POST", "tasks/" + self.task, {"state": "running"})
            update = sdk_client.answer_of(parked, Answer)
            self.assertEqual(update.status, 200, update.fault_type)
            newer, changes = update.updates()
            self.assertEqual(changes, [("modify", self.task, [("info", "running")])])
            self.assertEqual(self.call("WaitForUpdatesEx", COLLECTOR, wait_params(newer, 0)).status, 200)
            self.assertEqual(self.read().status, 200)
        finally:
            parked.close()


if __name__ == "__main__":
    unittest.main()
