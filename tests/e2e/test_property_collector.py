"""The daemon's own property collector over SOAP, as users of the fake
manager meet it: what each caller may read through a filter is what a direct
read lets it read, and waits that find nothing to report hold no worker of
the daemon (many parked waits, and an anonymous Echo still answers), and a
wait whose client goes away or only closes its sending side is answered at
once, empty."""
import concurrent.futures
import os
import re
import resource
import socket
import struct
import time
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZELTA, ZUN
from soap_answer import SoapAnswer

PROGRAM = os.path.join(daemon.REPO, "python", "zeltamgmt_main.py")
SERVICE_ID = "zelta-service-collector"
RUNNER_ID = "zelta-task-runner-collector"
USERS = {"admin": "admin-pw", "reader": "reader-pw", "viewer": "viewer-pw"}
# viewer may use the collector (System.View) but not read a task's info
# (System.Read).
PRIVILEGES = {"admin": ["*"], "reader": ["System.View", "System.Read"], "viewer": ["System.View"]}
PARKED_WAITS = 1000
# logged when a wait is answered at once because its client hung up
ENDED = "empty: its client hung up"


def raise_open_file_limit(wanted):
    """Raises this process's soft RLIMIT_NOFILE towards wanted (up to the hard
    limit); whether wanted is reached."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= wanted:
        return True
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return target >= wanted


# the parked waits' connections, with room for the test's other descriptors
ENOUGH_FILES = raise_open_file_limit(PARKED_WAITS + 256)


def task_filter(task):
    return ('<spec><propSet><type>Task</type><pathSet>info</pathSet></propSet>'
            '<objectSet><obj type="Task">%s</obj></objectSet></spec>'
            '<partialUpdates>false</partialUpdates>' % task)


def wait_params(version=None, seconds=5):
    return (("<version>%s</version>" % version if version is not None else "") +
            "<options><maxWaitSeconds>%d</maxWaitSeconds></options>" % seconds)


class Answer(SoapAnswer):
    def updates(self):
        """(version, [(kind, object id, [(name, state or None)])]) of a wait's answer."""
        value = self.returnval
        if value is None:
            return None, []
        out = []
        for element in value.iter():
            if re.sub(r"^\{.*\}", "", element.tag) != "objectSet":
                continue
            children = {re.sub(r"^\{.*\}", "", c.tag): c for c in element}
            if "kind" not in children:
                continue
            changes = []
            for change in element:
                if re.sub(r"^\{.*\}", "", change.tag) != "changeSet":
                    continue
                fields = {re.sub(r"^\{.*\}", "", c.tag): c for c in change}
                state = fields["val"].find("{urn:zun}state") if "val" in fields else None
                changes.append((fields["name"].text, state.text if state is not None else None))
            out.append((children["kind"].text, children["obj"].text, changes))
        version = next(c.text for c in value if re.sub(r"^\{.*\}", "", c.tag) == "version")
        return version, out


class PropertyCollectorOverSoap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-collector-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.cookies = {user: cls.fake.login(user, password) for user, password in USERS.items()}
        cls.sdk_port = daemon.free_port()
        cls.daemon = sdk_client.start_with_tasks(cls.env, cls.sdk_port, PROGRAM,
                                                 ["--service-id", SERVICE_ID, "--task-runner-id", RUNNER_ID], RUNNER_ID)

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def call(self, api, method, this, params="", cookie=None, timeout=30):
        return sdk_client.call(self.sdk_port, api, method, this, params, cookie, timeout, answer=Answer)

    def collector(self, method, params="", cookie=None):
        return self.call(ZUN, method, COLLECTOR, params, cookie)

    def run_task(self, name):
        answer = self.call(ZELTA, "RunTask", ("ZeltaTaskRunner", RUNNER_ID), "<name>%s</name>" % name,
                           self.cookies["admin"])
        self.assertEqual(answer.status, 200)
        task = answer.returnval.text
        self.daemon.wait_for_log("ADD public task '%s'" % task, "register the returned task")
        return task

    def watched_task(self, name, caller):
        """A new task under a filter of caller, the filter's first answer read:
        (the task, caller's cookie, the answer's version)."""
        task = self.run_task(name)
        cookie = self.cookies[caller]
        self.assertEqual(self.collector("CreateFilter", task_filter(task), cookie).status, 200)
        version, _ = self.collector("WaitForUpdatesEx", wait_params(), cookie).updates()
        return task, cookie, version

    def test_a_filter_reads_what_a_direct_read_lets_the_caller_read(self):
        task = self.run_task("collector-access")
        readable = [("enter", task, [("info", "queued")])]
        cases = [
            # (caller, direct read of the task's info, first update, what a change to the task adds)
            ("admin", None, readable, [("modify", task, [("info", "running")])]),
            ("reader", None, readable, [("modify", task, [("info", "running")])]),
            ("viewer", "NoPermission", [("enter", task, [])], []),
        ]
        versions = {}
        for caller, direct_fault, first, _ in cases:
            with self.subTest(caller):
                cookie = self.cookies[caller]
                direct = self.call(ZUN, "info", ("Task", task), cookie=cookie)
                self.assertEqual(direct.fault_type, direct_fault)
                self.assertEqual(self.collector("CreateFilter", task_filter(task), cookie).status, 200)
                versions[caller], updates = self.collector("WaitForUpdatesEx", wait_params(), cookie).updates()
                self.assertEqual(updates, first)
        with self.subTest("anonymous"):
            self.assertEqual(self.call(ZUN, "info", ("Task", task)).fault_type, "NotAuthenticated")
            self.assertEqual(self.collector("CreateFilter", task_filter(task)).fault_type, "NotAuthenticated")
            self.assertEqual(self.collector("WaitForUpdatesEx", wait_params()).fault_type, "NotAuthenticated")

        # a change reaches each caller as a direct read would show it
        self.fake.control("POST", "tasks/" + task, {"state": "running", "progress": 10})
        self.daemon.wait_for_log("UPDATE task '%s', state: 1" % task, "hear the running task")
        for caller, _, _, change in cases:
            with self.subTest(caller + " after a change"):
                answer = self.collector("WaitForUpdatesEx", wait_params(versions[caller], 2), self.cookies[caller])
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.updates()[1], change)

    def session_with_filter(self, task):
        """A new session of reader with a filter on the task: (its cookie, the first answer's version)."""
        cookie = self.fake.login("reader", USERS["reader"])
        self.assertEqual(self.collector("CreateFilter", task_filter(task), cookie).status, 200)
        version, _ = self.collector("WaitForUpdatesEx", wait_params(), cookie).updates()
        return cookie, version

    @unittest.skipUnless(ENOUGH_FILES, "the hard limit of open files is below what the parked waits need")
    def test_parked_waits_hold_no_worker(self):
        task = self.run_task("collector-parked")
        # a session's newer wait ends its older one: each wait in a session of its own
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            sessions = list(pool.map(lambda _: self.session_with_filter(task), range(PARKED_WAITS)))
        before = self.daemon.count(sdk_client.WAIT_TAKEN)
        deadline_seconds = 30
        connections = []
        try:
            for cookie, version in sessions:
                connections.append(sdk_client.send(self.sdk_port, ZUN, "WaitForUpdatesEx", COLLECTOR,
                                                   wait_params(version, deadline_seconds), cookie,
                                                   deadline_seconds + 30))
            self.daemon.wait_until(lambda: self.daemon.count(sdk_client.WAIT_TAKEN) >= before + PARKED_WAITS,
                                   "every wait taken by the adapter server", timeout=60)
            # far more waits than the adapter server has workers: an anonymous
            # call of another client still answers long before they end
            started = time.monotonic()
            echo = self.call(ZELTA, "Echo", ("ZeltaService", SERVICE_ID), "<text>hi</text>", timeout=deadline_seconds)
            self.assertEqual((echo.status, echo.returnval.text), (200, "hi"))
            self.assertLess(time.monotonic() - started, deadline_seconds / 3)

            # a change answers each wait with it
            self.fake.control("POST", "tasks/" + task, {"state": "running", "progress": 20})
            answers = [sdk_client.answer_of(c, Answer) for c in connections]
        finally:
            for connection in connections:
                connection.close()
        self.assertEqual({a.status for a in answers}, {200})
        updated = [a.updates()[1] for a in answers]
        self.assertEqual(updated, [[("modify", task, [("info", "running")])]] * PARKED_WAITS)

    def test_a_wait_whose_client_goes_away_is_ended(self):
        for name, how in (("reset", "reset"), ("normal close", "close")):
            with self.subTest(name):
                _, cookie, version = self.watched_task("collector-gone-" + how, "admin")
                ended = self.daemon.count(ENDED)
                connection = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(version, 600), cookie, 30)
                if how == "reset":
                    connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                connection.close()
                self.daemon.wait_until(lambda: self.daemon.count(ENDED) > ended,
                                       "end the wait of the client that went away", timeout=5)

    def test_a_wait_whose_client_closes_its_sending_side_reads_its_empty_answer_at_once(self):
        _, cookie, version = self.watched_task("collector-half-closed", "admin")
        connection = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(version, 600), cookie, 10)
        try:
            connection.sock.shutdown(socket.SHUT_WR)
            answer = sdk_client.answer_of(connection, Answer)
        finally:
            connection.close()
        self.assertEqual((answer.status, answer.updates()), (200, (None, [])))


if __name__ == "__main__":
    unittest.main()
