"""Paging through a property collector filter with maxObjectUpdates on the
real daemon: the tasks a truncated answer left out go out first, however
often the tasks already sent change, and a page costs the manager privilege
checks for what it sends and what changed, not for the whole filter. While
tasks are owed no answer is empty and untruncated: owed tasks found as the
client holds them give way to the next ones, and a failed privilege check
leaves the answers truncated; whenever an answer is not truncated, the
client's view equals direct reads."""
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZELTA, ZUN
from test_property_collector import PROGRAM, Answer
from test_property_collector_waits import Model, info_of

RUNNER_ID = "zelta-task-runner-paging"
# pager may read a task's info; viewer may use the collector but not read it
USERS = {"admin": "admin-pw", "pager": "pager-pw", "viewer": "viewer-pw"}
PRIVILEGES = {"admin": ["*"], "pager": ["System.View", "System.Read"], "viewer": ["System.View"]}
TASKS = 120
CHURNED = 12
PRIVILEGE_CHECK = "CheckPrivilegesOnEntities"


def tasks_filter(tasks):
    return ('<spec><propSet><type>Task</type><pathSet>info</pathSet></propSet>%s</spec>'
            '<partialUpdates>false</partialUpdates>'
            % "".join('<objectSet><obj type="Task">%s</obj></objectSet>' % task for task in tasks))


def page_params(version, max_updates, seconds=5):
    return (("<version>%s</version>" % version if version is not None else "") +
            "<options><maxWaitSeconds>%d</maxWaitSeconds><maxObjectUpdates>%d</maxObjectUpdates></options>"
            % (seconds, max_updates))


def truncated(answer):
    value = answer.returnval.find("{urn:zun}truncated")
    return value is not None and value.text == "true"


class CollectorPaging(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-collector-paging-e2e-", {"users": USERS, "privileges": PRIVILEGES})
        cls.fake = cls.env.fake
        cls.cookies = {user: cls.fake.login(user, password) for user, password in USERS.items()}
        cls.sdk_port = daemon.free_port()
        cls.daemon = sdk_client.start_with_tasks(cls.env, cls.sdk_port, PROGRAM, ["--task-runner-id", RUNNER_ID],
                                                 RUNNER_ID)
        cls.tasks = [cls.run_task(i) for i in range(TASKS)]
        for task in cls.tasks:
            cls.daemon.wait_for_log("ADD public task '%s'" % task, "register the task %s" % task)

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    @classmethod
    def run_task(cls, number):
        answer = sdk_client.call(cls.sdk_port, ZELTA, "RunTask", ("ZeltaTaskRunner", RUNNER_ID),
                                 "<name>collector-paging-%d</name>" % number, cls.cookies["admin"])
        if answer.status != 200:
            raise AssertionError("RunTask answered %d" % answer.status)
        return answer.returnval.text

    def call(self, method, params, user):
        answer = sdk_client.call(self.sdk_port, ZUN, method, COLLECTOR, params, self.cookies[user], 30,
                                 answer=Answer)
        self.assertEqual(answer.status, 200, answer.fault_type)
        return answer

    def checks_of(self, user):
        """The privilege checks the manager made so far for the user's session."""
        key = next(s["key"] for s in self.fake.get("state")["sessions"] if s["cookie"] == self.cookies[user])
        return sum(1 for c in self.fake.get("calls")
                   if c.get("method") == PRIVILEGE_CHECK and c.get("arguments", {}).get("sessionKey") == key)

    def page(self, version, max_updates, user):
        answer = self.call("WaitForUpdatesEx", page_params(version, max_updates), user)
        self.assertIsNotNone(answer.returnval, "a page came back empty")
        version, updates = answer.updates()
        truncated = answer.returnval.find("{urn:zun}truncated")
        return version, updates, truncated is not None and truncated.text == "true"

    def churn(self, tasks, progress):
        """Each task's progress set at the manager, and heard by the daemon."""
        for task in tasks:
            self.fake.control("POST", "tasks/" + task, {"state": "running", "progress": progress})
        for task in tasks:
            self.daemon.wait_for_log("UPDATE task '%s', state: 1, progress: %d" % (task, progress),
                                     "hear the progress of %s" % task)

    def test_tasks_left_out_go_first_while_the_tasks_sent_change(self):
        page_size = 10
        churned = sorted(self.tasks)[:CHURNED]   # the first in id order
        self.call("CreateFilter", tasks_filter(self.tasks), "pager")
        checks = self.checks_of("pager")
        version, updates, truncated = self.page(None, page_size, "pager")
        entered = {task for kind, task, _ in updates if kind == "enter"}
        pages = 1
        # before each further page every churned task changes again
        while len(entered) < TASKS and pages < 3 * TASKS // page_size:
            self.churn(churned, pages)
            version, updates, truncated = self.page(version, page_size, "pager")
            self.assertEqual(len(updates), page_size)
            self.assertTrue(truncated)
            entered |= {task for kind, task, _ in updates if kind == "enter"}
            pages += 1
        self.assertEqual(len(entered), TASKS, "tasks entered after %d pages" % pages)
        self.assertLessEqual(pages, -(-TASKS // page_size))
        # the first page reads every task; each later one what it sends and what changed
        self.assertLessEqual(self.checks_of("pager") - checks, TASKS + (pages - 1) * (page_size + CHURNED))

    def set_progress(self, tasks, progress):
        """Each task's progress set at the manager, and heard by the daemon
        (again when it had that progress before)."""
        heard = {task: self.daemon.count("UPDATE task '%s', state: 1, progress: %d" % (task, progress))
                 for task in tasks}
        for task in tasks:
            self.fake.control("POST", "tasks/" + task, {"state": "running", "progress": progress})
        for task in tasks:
            line = "UPDATE task '%s', state: 1, progress: %d" % (task, progress)
            self.daemon.wait_until(lambda: self.daemon.count(line) > heard[task], "hear the progress of %s" % task)

    def direct(self, tasks, cookie):
        out = {}
        for task in tasks:
            answer = sdk_client.call(self.sdk_port, ZUN, "info", ("Task", task), "", cookie, 30, answer=Answer)
            self.assertIsNone(answer.fault_type)
            out[task] = info_of(answer.returnval)
        return out

    def page_to_the_end(self, model, tasks, cookie, page_size, first_page=False):
        """Pages with maxWaitSeconds 0 until an answer is not truncated: none
        is empty, and the model then equals direct reads. After a page
        without updates (a failed read is made again once its retry is due)
        the next call waits for them. The pages."""
        pages, seconds = [], 0
        for _ in range(200):
            answer = sdk_client.call(self.sdk_port, ZUN, "WaitForUpdatesEx", COLLECTOR,
                                     page_params(model.version, page_size, seconds), cookie, 30, answer=Answer)
            self.assertEqual(answer.status, 200, answer.fault_type)
            self.assertIsNotNone(answer.returnval, "an empty answer after %d pages while tasks are owed" % len(pages))
            model.apply(answer)
            pages.append(answer)
            if first_page or not truncated(answer):
                break
            seconds = 0 if answer.updates()[1] else 5
        if not first_page:
            self.assertFalse(truncated(pages[-1]), "the pages never ended")
            self.assertEqual(model.tasks, self.direct(tasks, cookie))
        return pages

    def test_while_tasks_are_owed_no_answer_is_empty_and_untruncated(self):
        cases = (
            # (what, tasks, page size, owed tasks set back to what the client holds)
            ("owed tasks set back", 30, 10, 10),
            # more than one call reads (16 rounds of a page): an answer
            # without updates says more follow
            ("more owed tasks set back than one call reads", 24, 1, 18),
            ("a privilege check failing during a page", 60, 10, 0),
        )
        for number, (name, count, page_size, set_back) in enumerate(cases):
            held, changed = 41 + 10 * number, 42 + 10 * number  # progress values new to the tasks
            with self.subTest(name):
                tasks = self.tasks[:count]
                cookie = self.fake.login("pager", USERS["pager"])
                self.assertEqual(sdk_client.call(self.sdk_port, ZUN, "CreateFilter", COLLECTOR, tasks_filter(tasks),
                                                 cookie, 30).status, 200)
                model = Model()
                if set_back:
                    self.set_progress(tasks, held)
                    self.page_to_the_end(model, tasks, cookie, count)
                    self.set_progress(tasks, changed)
                page = self.page_to_the_end(model, tasks, cookie, page_size, first_page=True)[0]
                self.assertTrue(truncated(page))
                self.assertEqual(len(page.updates()[1]), page_size)
                if set_back:
                    # the next owed tasks (in id order) are as the client holds them
                    owed = sorted(task for task in tasks if model.tasks[task] != ("running", str(changed)))
                    self.assertEqual(len(owed), count - page_size)
                    self.set_progress(owed[:set_back], held)
                else:
                    self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "fault",
                                                           "fault": "SystemError", "times": 1,
                                                           "message": "the privilege service is busy"})
                try:
                    pages = self.page_to_the_end(model, tasks, cookie, page_size)
                finally:
                    self.fake.control("DELETE", "failures")
                if set_back > 16 * page_size:
                    self.assertIn([], [page.updates()[1] for page in pages], "no call reached its bound")
                if not set_back:
                    self.daemon.wait_for_log("is read again until it succeeds", "log the failed read")

    def test_paging_by_one_costs_a_check_per_task(self):
        self.call("CreateFilter", tasks_filter(self.tasks), "viewer")
        checks = self.checks_of("viewer")
        version, truncated, entered = None, True, set()
        pages = 0
        while truncated and pages < 2 * TASKS:
            version, updates, truncated = self.page(version, 1, "viewer")
            self.assertEqual(len(updates), 1)
            # the viewer may not read a task's info: each enters without it
            self.assertEqual(updates[0][0::2], ("enter", []))
            entered.add(updates[0][1])
            pages += 1
        self.assertEqual((pages, len(entered)), (TASKS, TASKS))
        # a check per task the first page reads and one per task each later
        # page sends, and some for passing changes (paging re-reading the
        # filter each page would be TASKS * TASKS / 2)
        self.assertLessEqual(self.checks_of("viewer") - checks, 3 * TASKS)


if __name__ == "__main__":
    unittest.main()
