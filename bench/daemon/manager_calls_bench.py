#!/usr/bin/env python3
"""The real daemon's calls to its manager under load, against the fake manager.

Cases:
- reads: privilege-checked direct reads (a task's info; each asks the
  manager's CheckPrivilegesOnEntities) by 1, 4 and 16 sessions, each a
  client thread with a keep-alive connection and one call at a time: calls
  per second and the median time per call, and on the daemon's side the
  most TCP connections it held open to the manager at once (sampled every
  20 ms from /proc/net/tcp) with the manager calls of a run (from the
  fake's call log), and the CPUs the fake and the daemon kept busy (CPU
  seconds a second: the fake's Python runs one thread at a time, so near 1
  it is the limit).
- slow: 100 sessions park a property collector wait on the task; the fake
  answers the next privilege check after 3 s (a direct read of another
  session takes it) and the task's state changes right after: the median and
  the last time from the change to a parked wait's answer. The change comes
  0.3 s after the slowed read was sent.

The daemon, the fake and this client run where the caller pins this process
(taskset), so a before and an after run share the same CPUs. The daemon is
found as the e2e tests find it (ZELTA_DAEMON, ZELTA_TASKSVC_PLUGIN), else in
$BUILD_DIR (default build/), as scripts/bench.sh runs it.

Usage: manager_calls_bench.py [--smoke] [--seconds S] [--sessions N ...] [--parked N] [--cases reads slow]
"""
import argparse
import http.client
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
# Without the e2e tests' variables, the build tree's daemon and task plug-in.
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(REPO, "build")))
os.environ.setdefault("ZELTA_DAEMON", os.path.join(BUILD, "MgmtServer", "zeltatlrmgmtd"))
os.environ.setdefault("ZELTA_TASKSVC_PLUGIN", os.path.join(BUILD, "plugins", "task", "libZeltaTaskSvc.so"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import daemon  # noqa: E402
import sdk_client  # noqa: E402
from sdk_client import COLLECTOR, ZELTA, ZUN  # noqa: E402
from test_property_collector import PROGRAM, Answer, task_filter, wait_params  # noqa: E402

RUNNER_ID = "zelta-task-runner-bench"
USERS = {"admin": "admin-pw", "reader": "reader-pw"}
PRIVILEGES = {"admin": ["*"], "reader": ["System.View", "System.Read"]}
PRIVILEGE_CHECK = "CheckPrivilegesOnEntities"
SLOW_SECONDS = 3


def cpu_seconds(pid):
    """User and system CPU time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def established_to(port):
    """Established loopback TCP connections whose remote port is port."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "01" and int(fields[2].rsplit(":", 1)[1], 16) == port:
                        count += 1
        except FileNotFoundError:
            pass
    return count


class Bench:
    def __init__(self):
        self.env = daemon.ManagedDaemon("zelta-manager-calls-bench-", {"users": USERS, "privileges": PRIVILEGES})
        self.fake = self.env.fake
        admin = self.fake.login("admin", USERS["admin"])
        self.port = daemon.free_port()
        self.daemon = sdk_client.start_with_tasks(self.env, self.port, PROGRAM, ["--task-runner-id", RUNNER_ID],
                                                  RUNNER_ID)
        answer = sdk_client.call(self.port, ZELTA, "RunTask", ("ZeltaTaskRunner", RUNNER_ID),
                                 "<name>bench</name>", admin)
        if answer.status != 200:
            raise SystemExit("RunTask failed: %s" % answer.fault_type)
        self.task = answer.returnval.text
        self.daemon.wait_for_log("ADD public task '%s'" % self.task, "register the task")

    def close(self):
        self.env.close()

    def checks(self):
        return sum(1 for c in self.fake.get("calls") if c["method"] == PRIVILEGE_CHECK)

    def reads(self, sessions, seconds):
        cookies = [self.fake.login("reader", USERS["reader"]) for _ in range(sessions)]
        body, _ = sdk_client.request_bytes(ZUN, "info", ("Task", self.task))
        stop = threading.Event()
        times = [[] for _ in range(sessions)]
        failures = []

        def client(i):
            _, headers = sdk_client.request_bytes(ZUN, "info", ("Task", self.task), "", cookies[i])
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                while not stop.is_set():
                    start = time.monotonic()
                    connection.request("POST", "/zelta/sdk", body, headers)
                    response = connection.getresponse()
                    text = response.read()
                    if response.status != 200 or b"<state>" not in text:
                        failures.append((response.status, text[:200]))
                        return
                    times[i].append(time.monotonic() - start)
            finally:
                connection.close()

        peak = [0]

        def sample():
            while not stop.is_set():
                peak[0] = max(peak[0], established_to(self.fake.port))
                time.sleep(0.02)

        checks = self.checks()
        fake_cpu, daemon_cpu = cpu_seconds(self.fake.proc.pid), cpu_seconds(self.daemon.proc.pid)
        threads = [threading.Thread(target=client, args=(i,)) for i in range(sessions)]
        sampler = threading.Thread(target=sample)
        begin = time.monotonic()
        for t in threads + [sampler]:
            t.start()
        time.sleep(seconds)
        stop.set()
        for t in threads + [sampler]:
            t.join()
        elapsed = time.monotonic() - begin
        fake_cpu = (cpu_seconds(self.fake.proc.pid) - fake_cpu) / elapsed
        daemon_cpu = (cpu_seconds(self.daemon.proc.pid) - daemon_cpu) / elapsed
        if failures:
            raise SystemExit("a read failed: %r" % (failures[0],))
        all_times = [t for per in times for t in per]
        return {"sessions": sessions, "calls_per_s": len(all_times) / elapsed,
                "median_ms": statistics.median(all_times) * 1000, "manager_connections": peak[0],
                "manager_checks": self.checks() - checks, "fake_cpu": fake_cpu, "daemon_cpu": daemon_cpu}

    def slow(self, parked):
        watchers = [self.fake.login("reader", USERS["reader"]) for _ in range(parked)]
        versions = []
        for cookie in watchers:
            answer = sdk_client.call(self.port, ZUN, "CreateFilter", COLLECTOR, task_filter(self.task), cookie,
                                     answer=Answer)
            if answer.status != 200:
                raise SystemExit("CreateFilter failed: %s" % answer.fault_type)
            versions.append(sdk_client.call(self.port, ZUN, "WaitForUpdatesEx", COLLECTOR, wait_params(), cookie,
                                            answer=Answer).updates()[0])
        connections = [sdk_client.park_wait(self.daemon, self.port, wait_params(v, 60), c, 90)
                       for v, c in zip(versions, watchers)]
        answered = [None] * parked

        def read(i):
            answer = sdk_client.answer_of(connections[i], Answer)
            answered[i] = time.monotonic()
            if answer.status != 200 or answer.returnval is None:
                answered[i] = None

        readers = [threading.Thread(target=read, args=(i,)) for i in range(parked)]
        for t in readers:
            t.start()
        other = self.fake.login("reader", USERS["reader"])
        self.fake.control("POST", "failures", {"method": PRIVILEGE_CHECK, "mode": "slow", "delay": SLOW_SECONDS,
                                               "times": 1})
        slow = sdk_client.send(self.port, ZUN, "info", ("Task", self.task), "", other, 60)
        # as in the field: the change comes while the slow check is under way
        time.sleep(0.3)
        changed = time.monotonic()
        self.fake.control("POST", "tasks/" + self.task, {"state": "running"})
        for t in readers:
            t.join()
        sdk_client.answer_of(slow, Answer)
        slow.close()
        for c in connections:
            c.close()
        self.fake.control("DELETE", "failures")
        if any(a is None for a in answered):
            raise SystemExit("a parked wait got no update")
        delays = sorted(a - changed for a in answered)
        return {"parked": parked, "median_s": statistics.median(delays), "last_s": delays[-1]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true", help="a short run of each case")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--sessions", type=int, nargs="+", default=[1, 4, 16])
    parser.add_argument("--parked", type=int, default=100)
    parser.add_argument("--cases", nargs="+", default=["reads", "slow"])
    args = parser.parse_args()
    if args.smoke:
        args.seconds, args.parked = 0.5, 5
    bench = Bench()
    try:
        if "reads" in args.cases:
            for n in args.sessions:
                r = bench.reads(n, args.seconds)
                print("reads  sessions %3d: %7.0f calls/s, median %6.2f ms, manager connections %2d, checks %d, "
                      "CPUs busy: fake %.2f, daemon %.2f"
                      % (r["sessions"], r["calls_per_s"], r["median_ms"], r["manager_connections"],
                         r["manager_checks"], r["fake_cpu"], r["daemon_cpu"]), flush=True)
        if "slow" in args.cases:
            r = bench.slow(args.parked)
            print("slow   parked %3d: change reached them after median %.2f s, last %.2f s"
                  % (r["parked"], r["median_s"], r["last_s"]), flush=True)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
