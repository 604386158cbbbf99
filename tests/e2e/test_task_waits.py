"""Calls that wait for manager tasks, end to end: the real daemon (bundled
Python program, SOAP and task plug-ins) and the fake manager as processes.
A Python-served method starts a task at the manager and waits in
_ZeltaMgmtServer.WaitForTask until it ends. While many such calls wait for
tasks that do not end, more of them than the thread pool's maxThreads
included, the daemon goes on serving other callers; once the tasks end,
every waiting call is answered and the daemon's threads come back to their
level."""
import http.client
import os
import select
import socket
import struct
import threading
import time
import unittest

import daemon
import sdk_client
from sdk_client import COLLECTOR, ZELTA, ZUN
from test_property_collector import Answer, raise_open_file_limit, task_filter, wait_params

PYTHON_DIR = os.path.join(daemon.REPO, "python")
WSDL_DIR = os.environ.get("ZELTA_WSDL_DIR", os.path.join(daemon.REPO, "build", "wsdl"))
WAITER_ID = "zelta-task-waiter-e2e"
SERVICE_ID = "zelta-service-waits"
# A service object whose anonymous Echo runs a task and waits for it to end.
WAITING_SERVICE_ID = "zelta-service-waiting"
WAITS = 32
# Generous: a loaded machine answers within seconds, a daemon that cannot
# serve never does.
ANSWER_LIMIT_S = 60

# The bundled program with one more task runner, whose RunTask waits for the
# task it started to end before answering it.
PROGRAM_TEXT = """
import sys
sys.path.insert(0, %r)
import _ZeltaMgmtServer as server
import zelta_cluster_objects
import zeltamgmt_main


class WaitingRunner(zeltamgmt_main.TaskRunner):
    def RunTask(self, name):
        task = zeltamgmt_main.TaskRunner.RunTask(self, name)
        server.WaitForTask(task)
        return task


class WaitingService(zeltamgmt_main.ZeltaService):
    def __init__(self, moType, moId, runner):
        zeltamgmt_main.ZeltaService.__init__(self, moType, moId)
        self._runner = runner

    def Echo(self, text):
        server.WaitForTask(zeltamgmt_main.TaskRunner.RunTask(self._runner, text))
        return text


http_port = int(sys.argv[sys.argv.index("--http-port") + 1])
bundled_objects = zelta_cluster_objects.cluster_objects
runner = WaitingRunner("zelta.TaskRunner", %r, http_port)
zelta_cluster_objects.cluster_objects = lambda data: bundled_objects(data) + [
    ("waiting task runner", runner),
    ("waiting service", WaitingService("zelta.Service", %r, runner))]
zeltamgmt_main.main(sys.argv[1:])
""" % (PYTHON_DIR, WAITER_ID, WAITING_SERVICE_ID)


def end_tasks(fake, names, callers):
    """Ends the named tasks at the fake and waits for their callers; the tasks' keys by name."""
    tasks = [t for t in fake.get("state")["tasks"] if t.get("name") in names]
    for task in tasks:
        fake.control("POST", "tasks/" + task["key"], {"state": "success", "progress": 100})
    deadline = time.monotonic() + ANSWER_LIMIT_S
    for caller in callers:
        caller.join(max(0, deadline - time.monotonic()))
    return {t["name"]: t["key"] for t in tasks}


def open_environment(cls, prefix, users=("admin",), unprivileged=()):
    """The fake manager with its admin logged in (and the other users, each
    with every privilege, and the unprivileged ones with none, each with the
    password NAME-pw), the daemon's SDK port and the program, on the test
    class; returns the program's path."""
    cls.env = daemon.ManagedDaemon(prefix, {"users": {u: u + "-pw" for u in users + unprivileged},
                                            "privileges": {**{u: ["*"] for u in users},
                                                           **{u: [] for u in unprivileged}}})
    cls.fake = cls.env.fake
    cls.cookie = cls.fake.login("admin", "admin-pw")
    cls.sdk_port = daemon.free_port()
    return cls.env.file("program.py", PROGRAM_TEXT)


class WaitingCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program = open_environment(cls, "zelta-task-waits-e2e-")
        cls.daemon = sdk_client.start_with_tasks(
            cls.env, cls.sdk_port, program, ["--service-id", SERVICE_ID], WAITER_ID,
            ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register the service")])

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def call(self, this_type, this_id, method, params, cookie=None):
        """One SOAP call on a connection of its own; its answer."""
        return sdk_client.call(self.sdk_port, ZELTA, method, (this_type, this_id), params, cookie,
                               timeout=ANSWER_LIMIT_S)

    def count_within_limit(self, line, count):
        """The number of log lines with line, once it reached count or the limit passed."""
        try:
            self.daemon.wait_until(lambda: self.daemon.count(line) >= count, "log %r %d times" % (line, count),
                                   timeout=ANSWER_LIMIT_S)
        except AssertionError:
            pass
        return self.daemon.count(line)

    def echo(self, text):
        """An anonymous Echo on the product's service object: its result text."""
        answer = self.call("ZeltaService", SERVICE_ID, "Echo", "<text>%s</text>" % text)
        self.assertEqual(answer.status, 200)
        return answer.returnval.text

    def test_calls_waiting_for_tasks_leave_the_daemon_serving_others(self):
        answers = {}
        lock = threading.Lock()

        def run_and_wait(name):
            try:
                answer = self.call("ZeltaTaskRunner", WAITER_ID, "RunTask", "<name>%s</name>" % name, self.cookie)
                outcome = (answer.status, answer.returnval.text if answer.status == 200 else answer.fault_type)
            except Exception as error:  # the daemon never answered
                outcome = ("no answer", repr(error))
            with lock:
                answers[name] = outcome

        names = ["e2e-wait-%d" % i for i in range(WAITS)]
        callers = [threading.Thread(target=run_and_wait, args=(name,), daemon=True) for name in names]
        for caller in callers:
            caller.start()
        try:
            # Every call registered its task for its wait; the tasks stay queued.
            for line, what in (("ZeltaTaskSvc: Got task ", "calls that began to wait"),
                               ("ADD internal task '", "tasks registered for a wait")):
                self.assertEqual(self.count_within_limit(line, WAITS), WAITS, what)

            self.assertEqual(self.echo("while-waiting"), "while-waiting")
            with lock:
                self.assertEqual(answers, {}, "a waiting call was answered before its task ended")
        finally:
            # End every task the calls started, whatever happened above.
            by_name = end_tasks(self.fake, names, callers)
        self.assertEqual(answers, {name: (200, by_name[name]) for name in names})
        self.assertEqual(self.echo("after"), "after")


class WaitsAtThePoolsLimit(unittest.TestCase):
    """More waiting calls than the pool's maxThreads: the waits leave the
    pool's minThreads workers to the rest of the daemon."""
    MIN_THREADS, MAX_THREADS = 4, 12
    WAITS = MAX_THREADS + 10
    RUNNER_ID = "zelta-task-runner-limit"
    # What the daemon answers at once: it serves the other callers within it.
    PROMPT_S = 1.0
    # Every waiting call starts on a daemon that serves; a wedged one never.
    START_LIMIT_S = 20
    # Extra pool workers end after 10 s idle.
    RETIRE_LIMIT_S = 20

    @classmethod
    def setUpClass(cls):
        program = open_environment(cls, "zelta-task-waits-limit-e2e-")
        pool = "<kelvo><threadPool><minThreads>%d</minThreads><maxThreads>%d</maxThreads></threadPool></kelvo>" % (
            cls.MIN_THREADS, cls.MAX_THREADS)
        cls.daemon = sdk_client.start_with_tasks(
            cls.env, cls.sdk_port, program, ["--service-id", SERVICE_ID, "--task-runner-id", cls.RUNNER_ID],
            WAITER_ID, more_config=pool,
            ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register the service"),
                   ("Registered managed object: 'zelta.TaskRunner:%s'" % cls.RUNNER_ID, "register the runner")])

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def call(self, api, method, this, params="", cookie=None, timeout=ANSWER_LIMIT_S):
        return sdk_client.call(self.sdk_port, api, method, this, params, cookie, timeout=timeout, answer=Answer)

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.daemon.proc.pid))

    def promptly(self, what, action):
        """action's result, which must come within PROMPT_S."""
        start = time.monotonic()
        try:
            result = action()
        except OSError as error:
            self.fail("%s: no answer within %s s (%r)" % (what, self.PROMPT_S, error))
        self.assertLess(time.monotonic() - start, self.PROMPT_S, what)
        return result

    def test_more_waits_than_max_threads_leave_the_daemon_serving(self):
        # A task the collector follows, started by the plain runner.
        answer = self.call(ZELTA, "RunTask", ("ZeltaTaskRunner", self.RUNNER_ID), "<name>watched</name>", self.cookie)
        self.assertEqual(answer.status, 200, answer.fault_type)
        watched = answer.returnval.text
        self.daemon.wait_for_log("ADD public task '%s'" % watched, "register the watched task")
        self.assertEqual(self.call(ZUN, "CreateFilter", COLLECTOR, task_filter(watched), self.cookie).status, 200)
        version, _ = self.call(ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(), self.cookie).updates()
        # The task listener's loop at the manager has a thread of its own from here on.
        self.daemon.wait_for_log("Registered listener", "register the task listener")
        level = self.threads()

        answers = {}
        lock = threading.Lock()

        def run_and_wait(name):
            try:
                answer = self.call(ZELTA, "RunTask", ("ZeltaTaskRunner", WAITER_ID), "<name>%s</name>" % name,
                                   self.cookie)
                outcome = (answer.status, answer.returnval.text if answer.status == 200 else answer.fault_type)
            except Exception as error:  # the daemon never answered
                outcome = ("no answer", repr(error))
            with lock:
                answers[name] = outcome

        names = ["limit-wait-%d" % i for i in range(self.WAITS)]
        callers = [threading.Thread(target=run_and_wait, args=(name,), daemon=True) for name in names]
        for caller in callers:
            caller.start()
        try:
            waiting = "ZeltaTaskSvc: Got task "
            try:
                self.daemon.wait_until(lambda: self.daemon.count(waiting) >= self.WAITS, "start every wait",
                                       timeout=self.START_LIMIT_S)
            except AssertionError:
                pass
            self.assertEqual(self.daemon.count(waiting), self.WAITS, "calls that began to wait")

            echo = self.promptly("an anonymous Echo", lambda: self.call(
                ZELTA, "Echo", ("ZeltaService", SERVICE_ID), "<text>at-the-limit</text>", timeout=self.PROMPT_S))
            self.assertEqual((echo.status, echo.returnval.text), (200, "at-the-limit"))
            direct = self.promptly("a direct read", lambda: self.call(
                ZUN, "info", ("Task", watched), cookie=self.cookie, timeout=self.PROMPT_S))
            self.assertEqual(direct.returnval.find("{urn:zun}state").text, "queued")

            parked = sdk_client.park_wait(self.daemon, self.sdk_port, wait_params(version, 30), self.cookie,
                                          ANSWER_LIMIT_S)
            try:
                start = time.monotonic()
                self.fake.control("POST", "tasks/" + watched, {"state": "running"})
                update = sdk_client.answer_of(parked, Answer)
                elapsed = time.monotonic() - start
            finally:
                parked.close()
            self.assertEqual(update.updates()[1], [("modify", watched, [("info", "running")])])
            self.assertLess(elapsed, self.PROMPT_S, "a collector update")
            with lock:
                self.assertEqual(answers, {}, "a waiting call was answered before its task ended")
        finally:
            # End every task the calls started, whatever happened above.
            by_name = end_tasks(self.fake, names, callers)
        self.assertEqual(answers, {name: (200, by_name[name]) for name in names})

        # No thread stays outside the pool; the extra workers end when idle.
        self.daemon.wait_until(lambda: self.threads() <= level + self.MAX_THREADS - self.MIN_THREADS,
                               "end the threads above maxThreads", timeout=5)
        self.daemon.wait_until(lambda: self.threads() <= level, "come back to %d threads" % level,
                               timeout=self.RETIRE_LIMIT_S)


def reset(connection):
    """Closes the call's connection with a reset, as a client that went away."""
    connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


class WaitsOfClientsThatLeft(unittest.TestCase):
    """Calls waiting for tasks whose clients went away (reset, or shut their
    sending side) give their descriptors and threads back at once, on a
    daemon whose open-file limit is lower than the number of such calls;
    waits for tasks are bounded, one user's to a share of them, and one more
    is refused at once with a fault."""
    MIN_THREADS, MAX_THREADS = 4, 12
    MAX_FDS = 300
    # Manager connections a daemon's HTTP client keeps at once.
    MANAGER_CONNECTIONS = 8
    PROMPT_S = 1.0

    @classmethod
    def setUpClass(cls):
        raise_open_file_limit(1024)
        program = open_environment(cls, "zelta-task-waits-left-e2e-", ("admin", "other", "third", "fourth"))
        config = """
  <ZeltaMgmtServer><maxFds>%d</maxFds></ZeltaMgmtServer>
  <kelvo><threadPool><minThreads>%d</minThreads><maxThreads>%d</maxThreads></threadPool>
    <http><maxClientConnections>%d</maxClientConnections></http></kelvo>
  <plugins>
    <ZeltaSoapSvc><sdkPort>%d</sdkPort><wsdlRoot>%s</wsdlRoot></ZeltaSoapSvc>
    <ZeltaTaskSvc><library>%s</library></ZeltaTaskSvc>
  </plugins>""" % (cls.MAX_FDS, cls.MIN_THREADS, cls.MAX_THREADS, cls.MANAGER_CONNECTIONS, cls.sdk_port, WSDL_DIR,
                   sdk_client.TASK_PLUGIN)
        cls.daemon = cls.env.start(config, program, ["--service-id", SERVICE_ID], ready=[
            ("All services were started.", "start"),
            ("Registered managed object: 'zelta.TaskRunner:%s'" % WAITER_ID, "register the waiting runner"),
            ("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register the service")])
        cls.budget = cls.daemon.budget()

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def caller_sockets(self):
        """The daemon's open sockets but its listeners and its own outgoing
        connections (the manager's, kept open for later calls): those of its
        callers, including ones whose client reset and which left the TCP
        table."""
        pid = self.daemon.proc.pid
        fd_dir = "/proc/%d/fd" % pid
        sockets = set()
        for fd in os.listdir(fd_dir):
            try:
                link = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if link.startswith("socket:["):
                sockets.add(link[len("socket:["):-1])
        with open("/proc/%d/net/tcp" % pid) as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
                listening = state == "0A"
                callers = self.sdk_port in (int(local.split(":")[1], 16), int(remote.split(":")[1], 16))
                if listening or not callers:
                    sockets.discard(inode)
        return len(sockets)

    def start_waits(self, names, cookie=None):
        """The calls sent, each on a connection of its own, once each began its
        wait (in the session of cookie, the admin's when None)."""
        waiting = "ZeltaTaskSvc: Got task "
        before = self.daemon.count(waiting)
        connections = [sdk_client.send(self.sdk_port, ZELTA, "RunTask", ("ZeltaTaskRunner", WAITER_ID),
                                       "<name>%s</name>" % name, cookie or self.cookie, timeout=ANSWER_LIMIT_S)
                       for name in names]
        try:
            self.daemon.wait_until(lambda: self.daemon.count(waiting) >= before + len(names),
                                   "start %d waits" % len(names), timeout=ANSWER_LIMIT_S)
        except BaseException:
            for connection in connections:
                connection.close()
            raise
        return connections

    def assert_serving(self, what):
        start = time.monotonic()
        echo = sdk_client.call(self.sdk_port, ZELTA, "Echo", ("ZeltaService", SERVICE_ID), "<text>%s</text>" % what,
                               timeout=self.PROMPT_S)
        self.assertEqual((echo.status, echo.returnval.text), (200, what))
        connection = http.client.HTTPConnection("127.0.0.1", self.sdk_port, timeout=self.PROMPT_S)
        try:
            connection.request("GET", "/zelta/sdk/zelta/zelta.wsdl")
            answer = connection.getresponse()
            answer.read()
        finally:
            connection.close()
        self.assertEqual(answer.status, 200, "the SDK endpoint's WSDL")
        self.assertLess(time.monotonic() - start, 2 * self.PROMPT_S, what)

    def test_waits_of_clients_that_left_give_their_descriptors_back(self):
        self.assert_serving("before")
        level = self.caller_sockets()
        names = []
        try:
            # each wave as large as one user may have: the waves add up past every bound
            wave_size = self.budget["longWaitsPerOwner"]
            waves = self.budget["clientConnections"] // wave_size + 2
            for wave in range(waves):
                shut = wave % 2 == 1
                batch = ["left-%d-%d" % (wave, i) for i in range(wave_size)]
                names += batch
                connections = self.start_waits(batch)
                for connection in connections:
                    if not shut:
                        reset(connection)
                        continue
                    # a client that shut its sending side is answered at once
                    connection.sock.shutdown(socket.SHUT_WR)
                    answer = sdk_client.answer_of(connection, Answer)
                    connection.close()
                    self.assertEqual(answer.status, 500)
                    self.assertIn("The client went away while its call waited for task", answer.fault_string)
                self.daemon.wait_until(lambda: self.caller_sockets() <= level,
                                       "give the connections of wave %d back (%d open, %d before)" % (
                                           wave, self.caller_sockets(), level), timeout=10)
            self.assert_serving("after %d callers that left" % len(names))
        finally:
            end_tasks(self.fake, names, [])

    def refused_at_once(self, name, cookie, refusal):
        start = time.monotonic()
        past = sdk_client.call(self.sdk_port, ZELTA, "RunTask", ("ZeltaTaskRunner", WAITER_ID),
                               "<name>%s</name>" % name, cookie, timeout=ANSWER_LIMIT_S, answer=Answer)
        self.assertLess(time.monotonic() - start, 5 * self.PROMPT_S, "the refusal")
        self.assertEqual((past.status, past.fault_string), (500, refusal))

    def test_waits_beyond_their_bound_are_refused_at_once(self):
        share, bound = self.budget["longWaitsPerOwner"], self.budget["longWaits"]
        self.assertLessEqual(bound, 3 * share)
        cookies = {user: self.fake.login(user, user + "-pw") for user in ("other", "third", "fourth")}
        mine = ["bound-%d" % i for i in range(share)]
        connections = self.start_waits(mine)
        names = list(mine)
        try:
            # one user's share taken: that user is refused, another is not
            self.refused_at_once("past-the-share", self.cookie, "Too many calls are waiting for tasks in one user's "
                                 "name (%d, the most at once); try again later" % share)
            for user in ("other", "third"):
                batch = ["%s-%d" % (user, i) for i in range(min(share, bound - len(names)))]
                connections += self.start_waits(batch, cookies[user])
                names += batch
            self.assertEqual(len(names), bound)
            self.assert_serving("at the bound")
            self.refused_at_once("past-the-bound", cookies["fourth"], "Too many calls are waiting for tasks (%d, the "
                                 "most at once); try again later" % bound)
        finally:
            by_name = end_tasks(self.fake, names + ["past-the-share", "past-the-bound"], [])
            answers = [sdk_client.answer_of(c, Answer) for c in connections]
            for connection in connections:
                connection.close()
        self.assertEqual([(a.status, a.returnval.text) for a in answers], [(200, by_name[n]) for n in names])


class LongWaitsApart(unittest.TestCase):
    """Waits as long as a task take no place that waits of one round trip
    need, and one user takes no more than its share of them: while a user
    without privileges has as many calls waiting for tasks as it may (and
    more refused), another user's direct read, RunTask, CheckAccess, a fresh
    login's first call and a collector check are answered as without them,
    and that user's own task wait is taken."""
    MIN_THREADS, MAX_THREADS = 4, 12
    MAX_FDS = 300
    RUNNER_ID = "zelta-task-runner-apart"
    PROMPT_S = 2.0

    @classmethod
    def setUpClass(cls):
        raise_open_file_limit(1024)
        program = open_environment(cls, "zelta-task-waits-apart-e2e-", unprivileged=("nobody",))
        more = """
  <ZeltaMgmtServer><maxFds>%d</maxFds></ZeltaMgmtServer>
  <kelvo><threadPool><minThreads>%d</minThreads><maxThreads>%d</maxThreads></threadPool></kelvo>""" % (
            cls.MAX_FDS, cls.MIN_THREADS, cls.MAX_THREADS)
        cls.daemon = sdk_client.start_with_tasks(
            cls.env, cls.sdk_port, program, ["--service-id", SERVICE_ID, "--task-runner-id", cls.RUNNER_ID],
            WAITER_ID, more_config=more,
            ready=[("Registered managed object: 'zelta.Service:%s'" % WAITING_SERVICE_ID, "register the waiting "
                    "service"), ("Registered managed object: 'zelta.TaskRunner:%s'" % cls.RUNNER_ID, "register the "
                                 "runner")])
        cls.budget = cls.daemon.budget()

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def call(self, api, method, this, params="", cookie=None, timeout=ANSWER_LIMIT_S):
        return sdk_client.call(self.sdk_port, api, method, this, params, cookie, timeout=timeout, answer=Answer)

    def promptly(self, what, action):
        start = time.monotonic()
        answer = action()
        self.assertLess(time.monotonic() - start, self.PROMPT_S, what)
        self.assertEqual(answer.status, 200, "%s: %s %s" % (what, answer.fault_type, answer.fault_string))
        return answer

    def test_one_users_task_waits_leave_the_others_calls_served(self):
        share = self.budget["longWaitsPerOwner"]
        # more than the most calls a whole pool and a quarter of the limit could hold
        calls = self.MAX_THREADS - self.MIN_THREADS + self.MAX_FDS // 4 + 5
        admin = self.cookie
        nobody = self.fake.login("nobody", "nobody-pw")
        self.assertEqual(self.call(ZELTA, "WhoAmI", ("ZeltaService", SERVICE_ID), cookie=nobody).fault_type,
                         "zun:NoPermission")
        answer = self.call(ZELTA, "RunTask", ("ZeltaTaskRunner", self.RUNNER_ID), "<name>watched</name>", admin)
        self.assertEqual(answer.status, 200, answer.fault_type)
        watched = answer.returnval.text
        self.daemon.wait_for_log("ADD public task '%s'" % watched, "register the watched task")
        self.assertEqual(self.call(ZUN, "CreateFilter", COLLECTOR, task_filter(watched), admin).status, 200)
        version, _ = self.call(ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(), admin).updates()

        # logged by every call that waits for a task, refused or not
        waiting = "ZeltaTaskSvc: Got task "
        before = self.daemon.count(waiting)
        names = ["nobody-%d" % i for i in range(calls)]
        connections = [sdk_client.send(self.sdk_port, ZELTA, "Echo", ("ZeltaService", WAITING_SERVICE_ID),
                                       "<text>%s</text>" % name, nobody, timeout=ANSWER_LIMIT_S) for name in names]
        refusal = ("Too many calls are waiting for tasks in one user's name (%d, the most at once); try again "
                   "later" % share)
        mine = None
        answered = []
        try:
            # the calls past the share are refused at once, the others wait
            deadline = time.monotonic() + ANSWER_LIMIT_S
            while len(answered) < calls - share and time.monotonic() < deadline:
                answered = select.select([c.sock for c in connections], [], [], 0.2)[0]
            self.assertEqual(len(select.select([c.sock for c in connections], [], [], 1.0)[0]), calls - share,
                             "calls answered before their tasks ended")
            refused = [c for c in connections if c.sock in answered]
            self.assertEqual([(a.status, a.fault_string) for a in (sdk_client.answer_of(c, Answer) for c in refused)],
                             [(500, refusal)] * (calls - share))

            self.promptly("a direct read", lambda: self.call(ZUN, "info", ("Task", watched), cookie=admin))
            self.promptly("RunTask", lambda: self.call(ZELTA, "RunTask", ("ZeltaTaskRunner", self.RUNNER_ID),
                                                       "<name>beside</name>", admin))
            self.promptly("CheckAccess", lambda: self.call(
                ZELTA, "CheckAccess", ("ZeltaService", SERVICE_ID),
                '<first type="Folder">vm-1</first><second type="Folder">vm-2</second>', admin))
            fresh = self.fake.login("admin", "admin-pw")
            self.assertEqual(self.promptly("a fresh login's first call", lambda: self.call(
                ZELTA, "WhoAmI", ("ZeltaService", SERVICE_ID), cookie=fresh)).returnval.text, "admin")
            self.promptly("a collector check", lambda: self.call(ZUN, "WaitForUpdatesEx", COLLECTOR,
                                                                 wait_params(version, 0), admin))
            # another user's task wait is taken (answered once its task ends, below)
            mine = sdk_client.send(self.sdk_port, ZELTA, "RunTask", ("ZeltaTaskRunner", WAITER_ID),
                                   "<name>admin-wait</name>", admin, timeout=ANSWER_LIMIT_S)
            self.daemon.wait_until(lambda: self.daemon.count(waiting) >= before + calls + 1, "begin the wait")
        finally:
            by_name = end_tasks(self.fake, names + ["admin-wait", "beside"], [])
            waited = [(name, sdk_client.answer_of(c, Answer)) for name, c in zip(names, connections)
                      if c.sock not in answered]
            own = sdk_client.answer_of(mine, Answer) if mine is not None else None
            for connection in connections + ([mine] if mine is not None else []):
                connection.close()
        self.assertEqual([(a.status, a.returnval.text) for _, a in waited], [(200, name) for name, _ in waited])
        self.assertEqual(len(waited), share)
        self.assertEqual((own.status, own.returnval.text), (200, by_name["admin-wait"]))


if __name__ == "__main__":
    unittest.main()
