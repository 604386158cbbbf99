"""Collector waits that their clients give up: a wait whose client closes
its connection normally is answered at once, empty, so the daemon's
descriptor goes; a wait given up (closed, reset, left open, timed out) takes
no update from the wait its client sends next, so what the client builds
from the updates ends equal to direct reads, also with a tenth of the waits
of churning sessions given up. Two wait loops of one session do not answer
each other: the older wait is told once, by a fault, that the newer took its
place, and the other loop goes on receiving the session's changes."""
import concurrent.futures
import os
import random
import re
import socket
import struct
import threading
import time
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZELTA, ZUN
from test_property_collector import PROGRAM, Answer, raise_open_file_limit, wait_params

USERS = {"admin": "admin-pw", "reader": "reader-pw"}
PRIVILEGES = {"admin": ["*"], "reader": ["System.View", "System.Read"]}
CLOSED_WAITS = 300
ENOUGH_FILES = raise_open_file_limit(CLOSED_WAITS + 256)
LONG_WAIT = 600  # seconds: longer than any test; a wait that ends sooner was ended by the daemon


def local(tag):
    return re.sub(r"^\{.*\}", "", tag)


def tasks_filter(tasks):
    return ('<spec><propSet><type>Task</type><pathSet>info</pathSet></propSet>%s</spec>'
            '<partialUpdates>false</partialUpdates>' %
            "".join('<objectSet><obj type="Task">%s</obj></objectSet>' % task for task in tasks))


def info_of(value):
    """(state, progress) of a task's info element (None: not set)."""
    if value is None:
        return None
    state, progress = value.find("{urn:zun}state"), value.find("{urn:zun}progress")
    return (state.text if state is not None else None, progress.text if progress is not None else None)


class Model:
    """Task id -> (state, progress) as the updates tell it."""

    def __init__(self):
        self.tasks = {}
        self.version = None

    def apply(self, answer):
        value = answer.returnval
        if value is None:
            return
        for update in value.iter():
            if local(update.tag) != "objectSet":
                continue
            fields = {local(c.tag): c for c in update}
            if "kind" not in fields:
                continue
            task = fields["obj"].text
            if fields["kind"].text == "leave":
                self.tasks.pop(task, None)
                continue
            if fields["kind"].text == "enter":
                self.tasks[task] = None
            for change in update:
                if local(change.tag) == "changeSet":
                    parts = {local(c.tag): c for c in change}
                    if parts["name"].text == "info":
                        self.tasks[task] = info_of(parts.get("val"))
        self.version = next(c.text for c in value if local(c.tag) == "version")


def invalid_version(answer):
    return bool(answer.fault_type) and answer.fault_type.endswith("InvalidCollectorVersion")


class CollectorSessions(unittest.TestCase):
    """A daemon with the task program, its administrator's cookie and the
    collector calls of its tests; PREFIX and RUNNER name the run."""
    PREFIX = RUNNER = None

    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon(cls.PREFIX, {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.admin_cookie = cls.fake.login("admin", USERS["admin"])
        cls.sdk_port = daemon.free_port()
        cls.daemon = sdk_client.start_with_tasks(cls.env, cls.sdk_port, PROGRAM, ["--task-runner-id", cls.RUNNER],
                                                 cls.RUNNER)

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def call(self, method, params, cookie, api=ZUN, this=COLLECTOR, timeout=30):
        return sdk_client.call(self.sdk_port, api, method, this, params, cookie, timeout, answer=Answer)

    def login(self):
        return self.fake.login("reader", USERS["reader"])

    def run_task(self, name):
        answer = self.call("RunTask", "<name>%s</name>" % name, self.admin_cookie, ZELTA,
                           ("ZeltaTaskRunner", self.RUNNER))
        self.assertEqual(answer.status, 200, answer.fault_type)
        task = answer.returnval.text
        self.daemon.wait_for_log("ADD public task '%s'" % task, "register the returned task")
        return task

    def watch(self, tasks, cookie):
        """A filter on the tasks and its first answer: the client's model."""
        self.assertEqual(self.call("CreateFilter", tasks_filter(tasks), cookie).status, 200)
        model = Model()
        model.apply(self.call("WaitForUpdatesEx", wait_params(), cookie))
        return model


class CollectorWaits(CollectorSessions):
    PREFIX = "zelta-collector-waits-e2e-"
    RUNNER = "zelta-task-runner-waits"

    def set_task(self, task, state, progress, heard=True):
        self.fake.control("POST", "tasks/" + task, {"state": state, "progress": progress})
        if heard:
            code = {"running": 1, "success": 2}[state]
            self.daemon.wait_for_log("UPDATE task '%s', state: %d" % (task, code), "hear the task %s" % state)

    def direct(self, tasks, cookie):
        out = {}
        for task in tasks:
            answer = self.call("info", "", cookie, this=("Task", task))
            if answer.fault_type and answer.fault_type.endswith("ManagedObjectNotFound"):
                continue
            self.assertIsNone(answer.fault_type)
            out[task] = info_of(answer.returnval)
        return out

    def settle(self, model, tasks, cookie, timeout=30):
        """Waits until a wait brings nothing and the model equals direct reads
        (a version the daemon refuses starts the model anew); the direct reads."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answer = self.call("WaitForUpdatesEx", wait_params(model.version, 0), cookie)
            if invalid_version(answer):
                model.__init__()
                continue
            self.assertEqual(answer.status, 200, answer.fault_type)
            if answer.returnval is not None:
                model.apply(answer)
                continue
            direct = self.direct(tasks, cookie)
            if model.tasks == direct:
                return direct
        self.fail("the model did not settle: %s, direct reads %s" % (model.tasks, self.direct(tasks, cookie)))

    def checks_of(self, key):
        """The privilege checks the manager made so far for the session."""
        return sum(1 for c in self.fake.get("calls")
                   if c.get("method") == "CheckPrivilegesOnEntities" and c.get("arguments", {}).get("sessionKey") == key)

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.daemon.proc.pid))

    @unittest.skipUnless(ENOUGH_FILES, "the hard limit of open files is below what the waits need")
    def test_waits_closed_normally_free_their_descriptors_and_take_nothing(self):
        task = self.run_task("waits-closed")
        watcher = self.login()
        model = self.watch([task], watcher)
        # each wait in a session of its own, without filters: it would wait
        # until its deadline
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            cookies = list(pool.map(lambda _: self.login(), range(CLOSED_WAITS)))
            versions = list(pool.map(lambda cookie: self.call("WaitForUpdatesEx", wait_params(), cookie).updates()[0],
                                     cookies))
        level = self.descriptors()
        taken = self.daemon.count(sdk_client.WAIT_TAKEN)
        connections = [sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(model.version, LONG_WAIT),
                                            watcher, 30)]
        try:
            for cookie, version in zip(cookies, versions):
                connections.append(sdk_client.send(self.sdk_port, ZUN, "WaitForUpdatesEx", COLLECTOR,
                                                   wait_params(version, LONG_WAIT), cookie, 30))
            self.daemon.wait_until(lambda: self.daemon.count(sdk_client.WAIT_TAKEN) >= taken + len(connections),
                                   "take every wait")
            self.assertGreaterEqual(self.descriptors(), level + CLOSED_WAITS)
        finally:
            for connection in connections:
                connection.close()
        closed = time.monotonic()
        # back to their level (a few may come and go meanwhile: the daemon's
        # own connections to the manager, its log)
        self.daemon.wait_until(lambda: self.descriptors() <= level + 5, "free the closed waits' descriptors",
                               timeout=10)
        self.assertLess(time.monotonic() - closed, 2)
        # the watcher's closed wait took no update: its next wait gets it
        self.set_task(task, "running", 30)
        answer = self.call("WaitForUpdatesEx", wait_params(model.version, 5), watcher)
        self.assertEqual(answer.updates()[1], [("modify", task, [("info", "running")])])

    def test_a_wait_given_up_takes_no_update_from_the_next(self):
        def close(connection):
            connection.close()

        def reset(connection):
            connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()

        def leave_open(connection):
            left.append(connection)

        def time_out(connection):
            # the client's own time-out, shorter than the wait
            connection.sock.settimeout(1)
            with self.assertRaises(socket.timeout):
                connection.getresponse()
            connection.close()

        left = []
        try:
            for name, give_up in (("normal close", close), ("reset", reset), ("left open", leave_open),
                                  ("client time-out", time_out)):
                with self.subTest(name):
                    cookie = self.login()
                    task = self.run_task("waits-" + name.replace(" ", "-"))
                    model = self.watch([task], cookie)
                    give_up(sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(model.version, LONG_WAIT),
                                                 cookie, 30))
                    # the client waits again with the version it holds
                    connection = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(model.version, 5),
                                                      cookie, 30)
                    try:
                        self.set_task(task, "success", 100)
                        answer = sdk_client.answer_of(connection, Answer)
                    finally:
                        connection.close()
                    if invalid_version(answer):
                        continue
                    self.assertEqual(answer.status, 200, answer.fault_type)
                    self.assertIsNotNone(answer.returnval, "the update went to the wait given up")
                    model.apply(answer)
                    self.assertEqual(model.tasks, self.direct([task], cookie))
        finally:
            for connection in left:
                connection.close()

    def test_two_wait_loops_of_one_session_do_not_answer_each_other(self):
        changes, max_wait = 5, 2
        cookie = self.login()
        key = next(s["key"] for s in self.fake.get("state")["sessions"] if s["cookie"] == cookie)
        tasks = [self.run_task("waits-two-loops-%d" % i) for i in range(2)]
        checks_before = self.checks_of(key)
        stop = threading.Event()
        loops = [{"model": Model(), "waits": 0, "restarts": 0, "faults": []} for _ in tasks]

        def wait_loop(loop, task):
            # as a client library runs it: its own filter and version, start
            # over on InvalidCollectorVersion, stop on any other fault
            try:
                self.assertEqual(self.call("CreateFilter", tasks_filter([task]), cookie).status, 200)
                model = loop["model"]
                while not stop.is_set():
                    loop["waits"] += 1
                    answer = self.call("WaitForUpdatesEx", wait_params(model.version, max_wait), cookie)
                    if invalid_version(answer):
                        loop["restarts"] += 1
                        model.version = None
                        continue
                    if answer.status != 200:
                        loop["faults"].append((answer.fault_type, answer.fault_string))
                        return
                    model.apply(answer)
            except Exception as error:  # reported by the test's thread
                loop["faults"].append(("error", repr(error)))

        threads = [threading.Thread(target=wait_loop, args=(loop, task)) for loop, task in zip(loops, tasks)]
        try:
            for thread in threads:
                thread.start()
            for change in range(changes):
                task = tasks[change % 2]
                self.set_task(task, "running", change + 1)
                # the change reaches a loop before the next one is made
                self.daemon.wait_until(
                    lambda: any(loop["model"].tasks.get(task) == ("running", str(change + 1)) for loop in loops),
                    "deliver change %d to a loop" % change, timeout=10)
        finally:
            stop.set()
            for thread in threads:
                thread.join(max_wait + 30)
        self.assertFalse(any(thread.is_alive() for thread in threads), "a loop hung")
        waits = sum(loop["waits"] for loop in loops)
        # one loop was told once that the other's wait took its place; the
        # other received every change
        told = [loop for loop in loops if loop["faults"]]
        self.assertEqual(len(told), 1, [loop["faults"] for loop in loops])
        self.assertEqual(told[0]["faults"],
                         [(told[0]["faults"][0][0], "Another wait of this session took its place")])
        self.assertTrue(told[0]["faults"][0][0].endswith("RequestCanceled"), told[0]["faults"])
        receiver = next(loop for loop in loops if not loop["faults"])
        self.assertEqual(receiver["model"].tasks, self.direct(tasks, cookie))
        # no busy loop: a few waits a change, and reads of what changed
        self.assertLessEqual(waits, 10 * changes, [(loop["waits"], loop["restarts"]) for loop in loops])
        self.assertLessEqual(self.checks_of(key) - checks_before, 10 * changes)

    def test_churning_sessions_that_give_up_a_tenth_of_their_waits_end_right(self):
        # each task runs and ends once while the sessions wait: a change that
        # a given-up wait took is never sent again
        sessions, task_count = 12, 12
        tasks = [self.run_task("waits-churn-%d" % i) for i in range(task_count)]
        clients = [{"cookie": self.login()} for _ in range(sessions)]
        for client in clients:
            client["model"] = self.watch(tasks, client["cookie"])
        done = threading.Event()
        left, failures = [], []

        def changer():
            for state, progress in (("running", 50), ("success", 100)):
                for task in tasks:
                    self.set_task(task, state, progress, heard=False)
                    time.sleep(0.03)  # spreads the changes over the sessions' waits
            done.set()

        def churn(client, seed):
            chance = random.Random(seed)
            model, cookie = client["model"], client["cookie"]
            try:
                for _ in range(500):
                    if done.is_set():
                        return
                    give_up = chance.random() < 0.1
                    connection = sdk_client.send(self.sdk_port, ZUN, "WaitForUpdatesEx", COLLECTOR,
                                                 wait_params(model.version, LONG_WAIT if give_up else 1), cookie, 30)
                    if give_up:
                        # unread: closed, or left open
                        if chance.random() < 0.5:
                            connection.close()
                        else:
                            left.append(connection)
                        continue
                    try:
                        answer = sdk_client.answer_of(connection, Answer)
                    finally:
                        connection.close()
                    if invalid_version(answer):
                        model.__init__()
                        continue
                    if answer.status != 200:
                        failures.append(answer.fault_type)
                        return
                    model.apply(answer)
            except Exception as error:  # reported by the test's thread
                failures.append(repr(error))

        change = threading.Thread(target=changer)
        threads = [threading.Thread(target=churn, args=(client, i)) for i, client in enumerate(clients)]
        try:
            for thread in threads:
                thread.start()
            change.start()
            change.join(60)
            for thread in threads:
                thread.join(60)
        finally:
            done.set()
            for connection in left:
                connection.close()
        self.assertFalse(change.is_alive() or any(thread.is_alive() for thread in threads), "a thread hung")
        self.assertEqual(failures, [])
        for i, client in enumerate(clients):
            with self.subTest(session=i):
                direct = self.settle(client["model"], tasks, client["cookie"], timeout=10)
                self.assertEqual(set(direct.values()), {("success", "100")})


if __name__ == "__main__":
    unittest.main()
