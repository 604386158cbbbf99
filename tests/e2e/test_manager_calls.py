"""The daemon's calls to its manager do not wait on each other: while the
manager holds one privilege check, other sessions' direct reads and a
property collector delivery are answered; several checks refused at once
because the daemon's own session ended cause one new login. The fake holds
the checks until the test releases them, so no timing decides the
outcome."""
import concurrent.futures
import time
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZUN
from test_property_collector import PROGRAM, Answer, task_filter, wait_params

RUNNER_ID = "zelta-task-runner-calls"
USERS = {"admin": "admin-pw", "reader": "reader-pw"}
PRIVILEGES = {"admin": ["*"], "reader": ["System.View", "System.Read"]}
PRIVILEGE_CHECK = "CheckPrivilegesOnEntities"
# a read behind a held check waits for its release: the client gives up first
READ_TIMEOUT = 10
HOLD_SECONDS = 60


class ManagerCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-manager-calls-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.admin_cookie = cls.fake.login("admin", USERS["admin"])
        cls.sdk_port = daemon.free_port()
        cls.daemon = sdk_client.start_with_tasks(cls.env, cls.sdk_port, PROGRAM, ["--task-runner-id", RUNNER_ID],
                                                 RUNNER_ID)
        cls.task = sdk_client.run_public_task(cls.env, cls.daemon, cls.sdk_port, RUNNER_ID, cls.admin_cookie,
                                             "manager-calls")

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def tearDown(self):
        self.fake.control("DELETE", "failures")

    def read(self, cookie, timeout=READ_TIMEOUT):
        """A privilege-checked direct read of the task's state in the session."""
        return sdk_client.call(self.sdk_port, ZUN, "info", ("Task", self.task), "", cookie, timeout, answer=Answer)

    def hold_checks(self, count):
        self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "hold", "delay": HOLD_SECONDS,
                                               "times": count})

    def wait_held(self, count):
        self.daemon.wait_until(lambda: self.fake.get("held")["held"] >= count,
                               "have %d privilege checks held at the manager" % count)

    def logins(self):
        return sum(1 for c in self.fake.get("calls")
                   if c["method"] == "Login" and c["arguments"].get("userName") == self.fake.DAEMON_USER)

    def test_a_held_check_leaves_other_reads_and_deliveries_answered(self):
        watcher = self.fake.login("reader", USERS["reader"])
        answer = sdk_client.call(self.sdk_port, ZUN, "CreateFilter", COLLECTOR, task_filter(self.task), watcher,
                                 answer=Answer)
        self.assertEqual(answer.status, 200, answer.fault_type)
        version, _ = sdk_client.call(self.sdk_port, ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(), watcher,
                                     answer=Answer).updates()
        readers = [self.fake.login("reader", USERS["reader"]) for _ in range(5)]
        parked = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(version, 30), watcher, READ_TIMEOUT)
        self.hold_checks(1)
        held = sdk_client.send(self.sdk_port, ZUN, "info", ("Task", self.task), "", readers[0], HOLD_SECONDS + 30)
        try:
            self.wait_held(1)
            for cookie in readers[1:]:
                answer = self.read(cookie)
                self.assertEqual(answer.status, 200, answer.fault_type)
                self.assertEqual(answer.returnval.find("{urn:zun}state").text, "queued")
            # the delivery reads the changed state through a check of its own
            self.fake.control("POST", "tasks/" + self.task, {"state": "running"})
            update = sdk_client.answer_of(parked, Answer)
            self.assertEqual(update.status, 200, update.fault_type)
            self.assertEqual(update.updates()[1], [("modify", self.task, [("info", "running")])])
            self.assertEqual(self.fake.get("held")["held"], 1)
            self.assertEqual(self.fake.control("POST", "release")["released"], 1)
            answer = sdk_client.answer_of(held, Answer)
            self.assertEqual(answer.status, 200, answer.fault_type)
        finally:
            self.fake.control("POST", "release")
            parked.close()
            held.close()

    def test_checks_refused_at_once_cause_one_login(self):
        count = 6
        readers = [self.fake.login("reader", USERS["reader"]) for _ in range(count)]
        self.assertEqual(self.read(readers[0]).status, 200)  # the daemon's session is up
        self.fake.control("DELETE", "calls")
        self.hold_checks(count)
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            try:
                reads = [pool.submit(self.read, cookie, HOLD_SECONDS + 30) for cookie in readers]
                self.wait_held(count)
                self.assertGreaterEqual(self.fake.end_sessions_of(), 1)
            finally:
                self.fake.control("POST", "release")
            answers = [r.result() for r in reads]
        for answer in answers:
            self.assertEqual(answer.status, 200, answer.fault_type)
            self.assertIn(answer.returnval.find("{urn:zun}state").text, ("queued", "running"))
        refused = [c for c in self.fake.get("calls")
                   if c["method"] == PRIVILEGE_CHECK and c["outcome"] == "fault:NotAuthenticated"]
        self.assertEqual(len(refused), count)
        self.assertEqual(self.logins(), 1)


if __name__ == "__main__":
    unittest.main()
