"""What a client of the daemon's property collector builds from the updates
alone ends equal to direct reads: a read the manager answers slowly or with a
passing failure delays a task's state, never loses or reorders it; a reaped
task leaves the filter, and a task named before the daemon serves it enters
once it does; a collector reset at the manager ends the daemon's own wait.
The task's stay is shortened through the plug-in's test-only
environment settings."""
import os
import time
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZELTA, ZUN
from test_property_collector import PROGRAM, Answer, task_filter, wait_params

RUNNER_ID = "zelta-task-runner-updates"
# admin runs the tasks; reader, whose reads the manager checks, watches them
USERS = {"admin": "admin-pw", "reader": "reader-pw"}
PRIVILEGES = {"admin": ["*"], "reader": ["System.View", "System.Read"]}
# long enough for the reads of a test to end before the reaper takes its task
STAY_US, GRID_US = 8_000_000, 500_000
LOCALE_DIR = daemon.LOCALE_DIR
PRIVILEGE_CHECK = "CheckPrivilegesOnEntities"


class ClientModel:
    """Task id -> its state as the updates tell it (None: entered without info)."""

    def __init__(self):
        self.tasks = {}
        self.states = []        # every state the updates reported, in order

    def apply(self, updates):
        for kind, task, changes in updates:
            if kind == "leave":
                self.tasks.pop(task, None)
                continue
            if kind == "enter":
                self.tasks[task] = None
            for name, state in changes:
                if name == "info":
                    self.tasks[task] = state
                    self.states.append(state)


class CollectorUpdates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-collector-updates-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.cookie = cls.fake.login("reader", USERS["reader"])
        cls.admin_cookie = cls.fake.login("admin", USERS["admin"])
        cls.sdk_port = daemon.free_port()
        cls.daemon = sdk_client.start_with_tasks(cls.env, cls.sdk_port, PROGRAM, ["--task-runner-id", RUNNER_ID],
                                                 RUNNER_ID, STAY_US, GRID_US)

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def setUp(self):
        self.filters = []

    def tearDown(self):
        self.fake.control("DELETE", "failures")
        for ref in self.filters:
            self.call(ZUN, "DestroyPropertyFilter", COLLECTOR, '<filter type="PropertyCollector">%s</filter>' % ref)

    def call(self, api, method, this, params="", timeout=30, cookie=None):
        return sdk_client.call(self.sdk_port, api, method, this, params, cookie or self.cookie, timeout,
                               answer=Answer)

    def run_task(self, name):
        answer = self.call(ZELTA, "RunTask", ("ZeltaTaskRunner", RUNNER_ID), "<name>%s</name>" % name,
                           cookie=self.admin_cookie)
        self.assertEqual(answer.status, 200, answer.fault_type)
        task = answer.returnval.text
        self.daemon.wait_for_log("ADD public task '%s'" % task, "register the returned task")
        return task

    def direct_model(self, *tasks):
        """What direct reads show of the tasks: the state of each the daemon serves."""
        out = {}
        for task in tasks:
            answer = self.call(ZUN, "info", ("Task", task))
            if answer.fault_type and answer.fault_type.endswith("ManagedObjectNotFound"):
                continue
            self.assertIsNone(answer.fault_type)
            state = answer.returnval.find("{urn:zun}state")
            out[task] = state.text if state is not None else None
        return out

    def watch(self, task):
        """A filter on the task and the first answer: (version, model)."""
        answer = self.call(ZUN, "CreateFilter", COLLECTOR, task_filter(task))
        self.assertEqual(answer.status, 200, answer.fault_type)
        self.filters.append(answer.returnval.text)
        version, updates = self.call(ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params()).updates()
        model = ClientModel()
        model.apply(updates)
        return version, model

    def park(self, version, seconds):
        """A wait sent and taken by the daemon; its connection to read the answer from."""
        return sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(version, seconds), self.cookie,
                                    seconds + 30)

    def follow(self, version, model, done, seconds=1, timeout=30):
        """Waits until done(model) and one more wait brings nothing; the last version."""
        deadline = time.monotonic() + timeout
        quiet = False
        while time.monotonic() < deadline:
            answer = self.call(ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(version, seconds))
            self.assertEqual(answer.status, 200, answer.fault_type)
            if answer.returnval is None:
                if quiet:
                    return version
                quiet = done(model)
                continue
            version, updates = answer.updates()
            model.apply(updates)
            quiet = False
        self.fail("the updates did not settle: %s" % model.tasks)

    def set_state(self, task, state):
        self.fake.control("POST", "tasks/" + task, {"state": state})
        code = {"running": 1, "success": 2}[state]
        self.daemon.wait_for_log("UPDATE task '%s', state: %d" % (task, code), "hear the task %s" % state)

    def test_a_task_end_reaches_the_client_through_a_failed_privilege_check(self):
        task = self.run_task("collector-failed-read")
        version, model = self.watch(task)
        self.assertEqual(model.tasks, {task: "queued"})
        connection = self.park(version, 30)
        try:
            self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "fault", "fault": "SystemError",
                                                   "message": "the privilege service is busy", "times": 1})
            self.set_state(task, "success")
            answer = sdk_client.answer_of(connection, Answer)
        finally:
            connection.close()
        self.assertEqual(answer.status, 200, answer.fault_type)
        version, updates = answer.updates()
        self.assertEqual(updates, [("modify", task, [("info", "success")])])
        self.daemon.wait_for_log("Reading 'info' of '%s'" % task, "log the failed read")
        model.apply(updates)
        self.follow(version, model, lambda m: True)
        self.assertEqual(model.tasks, self.direct_model(task))

    def test_a_slow_read_delays_an_update_and_never_reorders_it(self):
        task = self.run_task("collector-slow-read")
        version, model = self.watch(task)
        connection = self.park(version, 1)
        try:
            self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "slow", "delay": 2, "times": 1})
            self.set_state(task, "running")
            # the wait ends at its deadline while the delivery's read is slow
            answer = sdk_client.answer_of(connection, Answer)
        finally:
            connection.close()
        self.assertEqual(answer.status, 200, answer.fault_type)
        if answer.returnval is not None:
            version, updates = answer.updates()
            model.apply(updates)
        self.set_state(task, "success")
        self.follow(version, model, lambda m: m.tasks.get(task) == "success")
        self.assertEqual(model.tasks, self.direct_model(task))
        self.assertEqual(model.states[-1], "success", model.states)
        self.assertNotIn("running", model.states[model.states.index("success"):], model.states)

    def test_a_reaped_task_leaves_and_a_named_task_enters_once_served(self):
        task = self.run_task("collector-reaped")
        version, model = self.watch(task)
        self.set_state(task, "success")
        self.daemon.wait_for_log("REMOVE task '%s'" % task, "reap the task", timeout=30)
        self.assertEqual(self.direct_model(task), {})
        self.follow(version, model, lambda m: task not in m.tasks)
        self.assertEqual(model.tasks, {})

        # the manager numbers its tasks in order: the next one is named first
        number = int(self.fake.control("POST", "tasks", {"name": "collector-placeholder"})["task"].split("-")[1])
        later = "task-%d" % (number + 1)
        version, model = self.watch(later)
        self.assertEqual(model.tasks, {})
        self.assertEqual(self.run_task("collector-later"), later)
        self.follow(version, model, lambda m: later in m.tasks)
        self.assertEqual(model.tasks, self.direct_model(later))
        self.assertIn(later, model.tasks)

    def test_a_collector_reset_at_the_manager_ends_the_daemons_wait(self):
        task = self.run_task("collector-reset")
        waiting = lambda: sum(c["waits"] for c in self.fake.control("GET", "state")["collectors"])
        self.daemon.wait_until(lambda: waiting() > 0, "wait for updates at the manager")
        refused = self.daemon.count("Waiting for updates failed")
        self.fake.control("POST", "collector", {"reset": True})
        # the daemon's wait ends with the reset; its next one finds the
        # version unknown and it makes its filters anew, well before its
        # minute-long wait would have ended
        self.daemon.wait_until(lambda: self.daemon.count("Waiting for updates failed") > refused,
                               "make the filters anew", timeout=30)
        self.set_state(task, "running")

class SessionLimits(unittest.TestCase):
    """A session the manager ends while its wait is parked: the daemon learns
    it at the session's keep-alive (half the one-minute session time-out, at
    least 30 s), well before the wait's own deadline, and the wait ends. With
    localisation on, the collector's cap on filters keeps its own text."""

    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-collector-ended-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.sdk_port = daemon.free_port()
        cls.daemon = cls.env.start("""
  <kelvo><http><sessionTimeoutMinutes>1</sessionTimeoutMinutes></http></kelvo>
  <ovrel><propertyCollector>
    <maxWaitSecondsLimit>59</maxWaitSecondsLimit><maxFiltersPerSession>2</maxFiltersPerSession>
  </propertyCollector></ovrel>
  <plugins>
    <ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc>
  </plugins>
  <I18n>
    <enabled>true</enabled>
    <enableI18nOnSystemSession>true</enableI18nOnSystemSession>
    <locale><path>%s</path></locale>
  </I18n>""" % (cls.sdk_port, LOCALE_DIR), PROGRAM, [], ready=[("All services were started.", "start")])

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def call(self, method, params, cookie, timeout=30):
        return sdk_client.call(self.sdk_port, ZUN, method, COLLECTOR, params, cookie, timeout, answer=Answer)

    def test_the_cap_on_filters_keeps_its_own_text(self):
        cookie = self.fake.login("reader", USERS["reader"])
        for task in ("task-1", "task-2"):
            self.assertEqual(self.call("CreateFilter", task_filter(task), cookie).status, 200)
        refused = self.call("CreateFilter", task_filter("task-3"), cookie)
        self.assertEqual(refused.fault_type, "ostra:SystemError")
        self.assertEqual(refused.body.findtext("faultstring"),
                         "This session holds 2 property filters, the most a session may hold")
        # another fault of the runtime still gets the catalog's summary
        refused = self.call("WaitForUpdatesEx", "<options><maxObjectUpdates>0</maxObjectUpdates></options>", cookie)
        self.assertEqual(refused.fault_type, "ostra:InvalidArgument")
        self.assertEqual(refused.body.findtext("faultstring"), "Invalid argument.")

    def test_a_parked_wait_of_a_session_the_manager_ended_ends(self):
        cookie = self.fake.login("reader", USERS["reader"])
        self.assertEqual(self.call("CreateFilter", task_filter("task-1"), cookie).status, 200)
        version, _ = self.call("WaitForUpdatesEx", wait_params(), cookie).updates()
        connection = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(version, 59), cookie, 120)
        try:
            self.assertGreaterEqual(self.fake.end_sessions_of("reader"), 1)
            answer = sdk_client.answer_of(connection, Answer)
        finally:
            connection.close()
        # a wait that ran to its deadline would answer without a fault
        self.assertEqual(answer.fault_type, "RequestCanceled")
        self.assertEqual(answer.body.findtext("faultstring"), "The session ended")
        self.assertEqual(self.call("WaitForUpdatesEx", wait_params(version, 0), cookie).fault_type,
                         "NotAuthenticated")


if __name__ == "__main__":
    unittest.main()
