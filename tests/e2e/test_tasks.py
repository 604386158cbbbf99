"""The task service end to end: the real daemon (bundled Python program, SOAP
and task plug-ins) and the fake manager as processes. A SOAP client (plain
http.client) calls the program's RunTask, which returns a manager task; the
daemon serves that task locally with the manager's information, forwards
CancelTask to the manager, follows the task to its end and removes it after
its stay. The stay and the reaper's grid are shortened for the test through
the plug-in's test-only environment settings."""
import os
import re
import time
import unittest

import daemon
import sdk_client
from sdk_client import ZELTA, ZUN

PROGRAM = os.path.join(daemon.REPO, "python", "zeltamgmt_main.py")
RUNNER_ID = "zelta-task-runner-e2e"
STAY_US, GRID_US = 2_000_000, 500_000

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/"'
            ' xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>%s</soapenv:Body>'
            '</soapenv:Envelope>')


USE_ADMIN = object()


class TaskService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # a user holding every privilege makes the calls; another may only read
        cls.env = daemon.ManagedDaemon("zelta-task-e2e-",
                                       {"users": {"admin": "admin-pw", "reader": "reader-pw"},
                                        "privileges": {"admin": ["*"], "reader": ["System.Read"]}})
        cls.fake = cls.env.fake
        cls.cookie = cls.fake.login("admin", "admin-pw")
        cls.reader_cookie = cls.fake.login("reader", "reader-pw")
        cls.sdk_port = daemon.free_port()
        cls.daemon = sdk_client.start_with_tasks(cls.env, cls.sdk_port, PROGRAM, ["--task-runner-id", RUNNER_ID],
                                                 RUNNER_ID, STAY_US, GRID_US)

    @classmethod
    def tearDownClass(cls):
        status = cls.env.stop()
        log = cls.daemon.log()
        cls.env.close()
        # The plug-in stops with the daemon: the listener leaves, nothing hangs.
        if status != 0 or "ZeltaTaskSvc was stopped." not in log:
            raise AssertionError("the daemon did not stop cleanly (status %s)" % status)

    def call(self, api, method, this_type, this_id, params="", cookie=USE_ADMIN):
        """cookie: the caller's manager session cookie (None: no session); the admin's by default."""
        cookie = self.cookie if cookie is USE_ADMIN else cookie
        return sdk_client.call(self.sdk_port, api, method, (this_type, this_id), params, cookie, envelope=ENVELOPE)

    def run_task(self, name):
        answer = self.call(ZELTA, "RunTask", "ZeltaTaskRunner", RUNNER_ID, "<name>%s</name>" % name)
        self.assertEqual(answer.status, 200)
        task = answer.returnval
        self.assertEqual(task.get("type"), "Task")
        return task.text

    def info(self, task):
        """The daemon's answer for the task's information: a dict of its
        elements, or the fault's type."""
        answer = self.call(ZUN, "info", "Task", task)
        if answer.status != 200:
            return answer.fault_type
        value = answer.returnval
        return {re.sub(r"^\{.*\}", "", child.tag): child.text for child in value}

    def wait_for_info(self, task, predicate, what):
        deadline = time.monotonic() + 30
        while True:
            info = self.info(task)
            if predicate(info):
                return info
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; last answer %r" % (what, info))
            time.sleep(0.05)

    def test_a_returned_task_is_followed_to_its_end_and_reaped(self):
        task = self.run_task("e2e-follow")
        self.daemon.wait_for_log("ADD public task '%s'" % task, "register the returned task")
        self.assertEqual(self.info(task)["state"], "queued")

        self.fake.control("POST", "tasks/" + task, {"state": "running", "progress": 40})
        self.daemon.wait_for_log("UPDATE task '%s', state: 1, progress: 40" % task, "hear the running task")
        self.assertEqual(self.info(task)["progress"], "40")

        self.fake.control("POST", "tasks/" + task, {"state": "success", "progress": 100})
        final = self.wait_for_info(task, lambda i: isinstance(i, dict) and i["state"] == "success", "success")
        self.assertEqual(final["progress"], "100")
        # Taken out of the view, then removed once its (shortened) stay is over.
        started = time.monotonic()
        self.daemon.wait_for_log("REMOVE task '%s'" % task, "reap the task", timeout=30)
        self.assertGreaterEqual(time.monotonic() - started, STAY_US / 1e6 - 0.5)
        self.assertEqual(self.info(task), "ostra:ManagedObjectNotFound")

    def test_running_a_task_needs_the_task_privilege(self):
        added = self.daemon.count("ADD public task '")
        cases = [("no session", None, ("zun:NotAuthenticated", "")),
                 ("a reader", self.reader_cookie, ("zun:NoPermission", "Zelta.Task.Run"))]
        for what, cookie, expected in cases:
            with self.subTest(what):
                answer = self.call(ZELTA, "RunTask", "ZeltaTaskRunner", RUNNER_ID, "<name>e2e-refused</name>",
                                   cookie=cookie)
                self.assertEqual(answer.status, 500)
                members = {c.tag.split("}")[-1]: c.text or "" for c in answer.body.find("detail")[0]}
                self.assertEqual((answer.fault_type, members.get("privilegeId")), expected)
        # no task was started or registered
        self.assertEqual(self.daemon.count("ADD public task '"), added)
        self.run_task("e2e-allowed")

    def test_cancel_is_forwarded_to_the_manager(self):
        task = self.run_task("e2e-cancel")
        self.daemon.wait_for_log("ADD public task '%s'" % task, "register the returned task")
        answer = self.call(ZUN, "CancelTask", "Task", task)
        self.assertEqual(answer.status, 200)
        self.assertTrue(self.fake.control("POST", "tasks/" + task, {})["cancelled"])
        final = self.wait_for_info(task, lambda i: isinstance(i, dict) and i["state"] == "error", "error")
        self.assertEqual(final["cancelled"], "true")

    def test_a_task_the_manager_deletes_is_removed(self):
        task = self.run_task("e2e-delete")
        self.daemon.wait_for_log("ADD public task '%s'" % task, "register the returned task")
        self.daemon.wait_for_log("Updated task view. +", "put the task into the view")
        self.fake.control("DELETE", "tasks/" + task)
        self.daemon.wait_for_log("REMOVE task '%s'" % task, "remove the deleted task", timeout=30)


if __name__ == "__main__":
    unittest.main()
