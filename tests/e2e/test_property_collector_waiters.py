"""The waiters of one collector session as client libraries meet them on the
real daemon: a fresh start held at its cookie's look-up past its client's
time-out takes no wait away from the client's live loop, whether the client
closed that call's connection or left it open; two live loops on one version
do not answer each other (one is told once, the other receives the changes);
a client paging while every privilege check fails is answered at the pace of
the reads' retries; and a cancel that comes while the wait reads at the
manager ends that wait."""
import copy
import select
import threading
import unittest

import sdk_client
from sdk_client import COLLECTOR, ZUN
from test_property_collector import Answer, wait_params
from test_property_collector_paging import page_params, truncated
from test_property_collector_waits import CollectorSessions, Model, info_of, tasks_filter

LONG_WAIT = 600  # seconds: longer than any test; a wait that ends sooner was ended by the daemon
PRIVILEGE_CHECK = "CheckPrivilegesOnEntities"
COOKIE_LOOK_UP = "GetCurrentSession"
# logged when a wait whose client hung up before it arrived is dropped
DROPPED = "its client hung up before it arrived"
DISPLACED = "Another wait of this session took its place"


def readable(connection):
    """Whether an answer (or the end) came on the connection."""
    return bool(select.select([connection.sock], [], [], 0)[0])


class CollectorWaiters(CollectorSessions):
    PREFIX = "zelta-collector-waiters-e2e-"
    RUNNER = "zelta-task-runner-waiters"

    def tearDown(self):
        self.fake.control("DELETE", "failures")

    def set_task(self, task, progress):
        """The task's progress set at the manager (running) and heard by the
        daemon."""
        line = "UPDATE task '%s', state: 1, progress: %d" % (task, progress)
        heard = self.daemon.count(line)
        self.fake.control("POST", "tasks/" + task, {"state": "running", "progress": progress})
        self.daemon.wait_until(lambda: self.daemon.count(line) > heard, "hear the progress of " + task)

    def direct(self, tasks, cookie):
        out = {}
        for task in tasks:
            answer = self.call("info", "", cookie, this=("Task", task))
            self.assertIsNone(answer.fault_type)
            out[task] = info_of(answer.returnval)
        return out

    def checks_of(self, cookie):
        """The privilege checks the manager was asked so far for the session."""
        key = next(s["key"] for s in self.fake.get("state")["sessions"] if s["cookie"] == cookie)
        return sum(1 for c in self.fake.get("calls")
                   if c.get("method") == PRIVILEGE_CHECK and c.get("arguments", {}).get("sessionKey") == key)

    def test_a_fresh_start_held_at_its_look_up_past_the_clients_time_out_takes_no_wait_away(self):
        for gives_up in ("closes the connection", "leaves it open"):
            with self.subTest(gives_up):
                task = self.run_task("waiters-departed-" + gives_up.split()[0])
                cookie = self.login()
                dropped = self.daemon.count(DROPPED)
                # the client's fresh start waits for its cookie's look-up past
                # the client's own time-out: it gives the call up and starts over
                self.fake.control("POST", "failures", {"method": COOKIE_LOOK_UP, "mode": "hold", "times": 1})
                departed = sdk_client.send(self.sdk_port, ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(), cookie)
                try:
                    self.daemon.wait_until(lambda: self.fake.get("held")["held"] == 1,
                                           "hold the fresh start's look-up")
                    if gives_up == "closes the connection":
                        departed.close()
                    model = self.watch([task], cookie)
                    answer = self.call("WaitForUpdatesEx", wait_params(model.version, 0), cookie)
                    self.assertEqual(answer.status, 200, answer.fault_type)
                    model.apply(answer)
                    live = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(model.version, LONG_WAIT),
                                                cookie, 30)
                    try:
                        self.fake.control("POST", "release")
                        if gives_up == "closes the connection":
                            self.daemon.wait_until(lambda: self.daemon.count(DROPPED) > dropped or readable(live),
                                                   "drop the departed fresh start")
                        else:
                            # the older call is told that the live wait took its place
                            told = sdk_client.answer_of(departed, Answer)
                            self.assertTrue((told.fault_type or "").endswith("RequestCanceled"), told.fault_type)
                            self.assertEqual(told.fault_string, DISPLACED)
                        if readable(live):
                            ended = sdk_client.answer_of(live, Answer)
                            self.fail("the departed fresh start ended the live wait: %s %s"
                                      % (ended.fault_type, ended.fault_string))
                        # the live wait gets the next change, and its version held
                        self.set_task(task, 10)
                        answer = sdk_client.answer_of(live, Answer)
                    finally:
                        live.close()
                finally:
                    departed.close()
                self.assertEqual(answer.status, 200, answer.fault_string)
                self.assertEqual(answer.updates()[1], [("modify", task, [("info", "running")])])
                model.apply(answer)
                self.assertEqual(model.tasks, self.direct([task], cookie))
                self.assertEqual(self.call("WaitForUpdatesEx", wait_params(model.version, 0), cookie).status, 200)

    def test_two_live_loops_on_one_version_do_not_answer_each_other(self):
        changes = 4
        task = self.run_task("waiters-one-version")
        cookie = self.login()
        first = self.watch([task], cookie)
        # one version handed to two loops, each stopping on a fault
        loops = [{"model": copy.deepcopy(first), "answers": 0, "faults": []} for _ in range(2)]
        stop = threading.Event()

        def wait_loop(loop):
            try:
                while not stop.is_set():
                    answer = self.call("WaitForUpdatesEx", wait_params(loop["model"].version, LONG_WAIT), cookie)
                    loop["answers"] += 1
                    if answer.status != 200:
                        loop["faults"].append((answer.fault_type, answer.fault_string))
                        return
                    loop["model"].apply(answer)
            except Exception as error:  # reported by the test's thread
                loop["faults"].append(("error", repr(error)))

        def answers():
            return sum(loop["answers"] for loop in loops)

        threads = [threading.Thread(target=wait_loop, args=(loop,)) for loop in loops]
        try:
            for thread in threads:
                thread.start()
            self.daemon.wait_until(lambda: any(loop["faults"] for loop in loops) or answers() > 50,
                                   "tell one loop that the other's wait took its place")
            self.assertEqual(answers(), 1, "the loops answered each other")
            told = next(loop for loop in loops if loop["faults"])
            self.assertEqual(len(told["faults"]), 1)
            self.assertTrue(told["faults"][0][0].endswith("RequestCanceled"), told["faults"])
            self.assertEqual(told["faults"][0][1], DISPLACED)
            receiver = next(loop for loop in loops if loop is not told)
            for change in range(changes):
                self.set_task(task, change + 1)
                self.daemon.wait_until(lambda: receiver["model"].tasks.get(task) == ("running", str(change + 1)),
                                       "deliver change %d" % change, timeout=10)
            stop.set()
            # a last change ends the receiver's parked wait
            self.set_task(task, changes + 1)
        finally:
            stop.set()
            for thread in threads:
                thread.join(30)
        self.assertFalse(any(thread.is_alive() for thread in threads), "a loop hung")
        self.assertEqual(receiver["faults"], [])
        self.assertEqual(receiver["model"].tasks, self.direct([task], cookie))
        # the told one's answer and an answer a change
        self.assertEqual(answers(), changes + 2)

    def test_paging_while_every_check_fails_goes_at_the_pace_of_the_retries(self):
        calls, page = 4, 4
        tasks = [self.run_task("waiters-paging-%d" % i) for i in range(3 * page)]
        cookie = self.login()
        self.assertEqual(self.call("CreateFilter", tasks_filter(tasks), cookie).status, 200)
        model = Model()
        answer = self.call("WaitForUpdatesEx", page_params(None, page, 0), cookie)
        self.assertTrue(truncated(answer))
        model.apply(answer)
        self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "fault", "fault": "SystemError",
                                               "message": "the privilege service is busy"})
        checks = self.checks_of(cookie)
        for _ in range(calls):
            answer = self.call("WaitForUpdatesEx", page_params(model.version, page, 0), cookie)
            self.assertEqual(answer.status, 200, answer.fault_type)
            self.assertIsNotNone(answer.returnval, "an empty answer while tasks are owed")
            self.assertEqual(answer.updates()[1], [])
            self.assertTrue(truncated(answer))
            model.apply(answer)
        # each call waited for a retry, which asked the manager again
        self.assertGreaterEqual(self.checks_of(cookie) - checks, calls)
        self.fake.control("DELETE", "failures")
        for _ in range(100):
            answer = self.call("WaitForUpdatesEx", page_params(model.version, page, 5), cookie)
            self.assertEqual(answer.status, 200, answer.fault_type)
            model.apply(answer)
            if not truncated(answer):
                break
        self.assertFalse(truncated(answer), "the pages never ended")
        self.assertEqual(model.tasks, self.direct(tasks, cookie))

    def test_a_cancel_while_the_wait_reads_at_the_manager_ends_the_wait(self):
        task = self.run_task("waiters-cancel")
        self.set_task(task, 10)
        cookie = self.login()
        model = self.watch([task], cookie)
        # the task changes, and back to what the client holds: the wait reads
        # it again (its check held at the manager) and finds nothing to send
        self.set_task(task, 11)
        self.set_task(task, 10)
        self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "hold", "times": 1})
        wait = sdk_client.send(self.sdk_port, ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(model.version, 20),
                               cookie, 60)
        try:
            self.daemon.wait_until(lambda: self.fake.get("held")["held"] == 1, "read the task at the manager")
            canceled = self.call("CancelWaitForUpdates", "", cookie)
            self.assertEqual(canceled.status, 200, canceled.fault_type)
            self.fake.control("POST", "release")
            answer = sdk_client.answer_of(wait, Answer)
        finally:
            wait.close()
        self.assertTrue((answer.fault_type or "").endswith("RequestCanceled"),
                        "the wait ended with %s" % (answer.fault_type or "no fault"))
        self.assertEqual(answer.fault_string, "The wait was canceled")
        # the session goes on with its version
        self.set_task(task, 20)
        answer = self.call("WaitForUpdatesEx", wait_params(model.version, 5), cookie)
        self.assertEqual(answer.updates()[1], [("modify", task, [("info", "running")])])


if __name__ == "__main__":
    unittest.main()
