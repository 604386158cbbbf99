#!/usr/bin/env python3
"""Calls per second of the real daemon against its baselines on the same CPUs.

The daemon runs the bundled program with the fake manager, its SOAP endpoint
and the REST plug-in (with the test interface) on one Unix socket; the
baselines are a gSOAP echo server with a thread per connection and a plain
Boost.Beast echo with an I/O thread per CPU given (echo_baselines). The
daemon and the baselines are pinned to the same CPUs (two at most), the load
client (echo_load: one keep-alive connection per client thread, one call at a
time, session cookie sent back) to as many others; with fewer than four CPUs
the halves are smaller.

Cases: the daemon's SOAP Echo (the product service's method, in Python)
against gSOAP and against Beast echoing the same envelope; the daemon's REST
echo against Beast on a Unix socket. Each figure is the median of the
repetitions (run interleaved), with the server process's CPU time and context
switches per call, and for the daemon the largest number of its thread pool's
workers seen during a run (sampled every 20 ms). The cases run in turn,
forwards in one repetition and backwards in the next, and a ratio is the
median of the repetitions' own ratios, shown with their range: a host whose
speed drifts during the run moves both figures of a repetition alike, and
the range tells how much one repetition's ratio says on this host. With
--think-ms each connection waits that long after each answer, as a client
that does something between its calls. With --against BUILD a daemon of another build
tree runs beside it on the same CPUs, its cases ("against SOAP", "against
REST") interleaved with the others, and each daemon case gets its ratio to
the other build's too.

Usage: daemon_bench.py [--smoke] [--seconds S] [--repetitions N] [--connections N ...]
                       [--think-ms MS] [--cases NAME ...] [--against BUILD]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import daemon  # noqa: E402

BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(REPO, "build")))
TOOLS = os.path.join(BUILD, "bench", "daemon", "tools")
SERVICE_ID = "zelta-service-bench"
TEXT = "bench-echo"
SOAP_ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
                 'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s</soapenv:Body>'
                 '</soapenv:Envelope>')
GSOAP_ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
                  'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns="urn:echo"><SOAP-ENV:Body>'
                  '<ns:echo><text>%s</text></ns:echo></SOAP-ENV:Body></SOAP-ENV:Envelope>' % TEXT)
REST_BODY = json.dumps({"id": "b", "interface": "com.zelta.test", "operation": "echo",
                        "input": {"name": TEXT, "n": 42}}, separators=(",", ":"))


def cpu_split():
    """The servers' CPUs and the clients' CPUs: two and two others when the
    process may use four or more, smaller halves otherwise."""
    cpus = sorted(os.sched_getaffinity(0))
    half = min(2, len(cpus) // 2) if len(cpus) >= 2 else len(cpus)
    return cpus[:half], (cpus[half:2 * half] or cpus)


def post(path, body, headers):
    head = "POST %s HTTP/1.1\r\nHost: localhost\r\n" % path
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    return (head + "Content-Length: %d\r\n\r\n" % len(body.encode())).encode() + body.encode()


def soap_post(path, body, action):
    return post(path, body, [("Content-Type", "text/xml; charset=utf-8"), ("SOAPAction", '"%s"' % action)])


def rest_post():
    return post("/", REST_BODY, [("Content-Type", "application/json"),
                                 ("Accept", "application/vnd.halvex.tovan.cleanjson")])


class Cost:
    """CPU time of a process (its ended threads included) and the context
    switches of each of its threads."""

    def __init__(self, pid):
        self.pid = pid

    def sample(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        switches = {}
        for task in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/status" % (self.pid, task)) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches[task] = switches.get(task, 0) + int(line.split()[1])
            except OSError:
                pass  # the thread ended
        return cpu, switches

    @staticmethod
    def switches_between(before, after):
        """The switches of the threads alive at the second sample since the
        first (since they started, for threads new since then)."""
        return sum(count - before.get(task, 0) for task, count in after.items())


def pool_workers(pid):
    """The number of the process's thread-pool workers."""
    count = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                count += f.read().strip() == "kelvo-pool"
        except OSError:
            pass  # the thread ended
    return count


class PoolSampler:
    """The largest pool seen while it runs (None for a process without one)."""

    def __init__(self, pid, daemon_pid):
        self.pid = pid if pid == daemon_pid else None
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.sample)

    def sample(self):
        while not self.done.wait(0.02):
            self.peak = max(self.peak, pool_workers(self.pid))

    def __enter__(self):
        if self.pid:
            self.thread.start()
        return self

    def __exit__(self, *exc):
        if self.pid:
            self.done.set()
            self.thread.join()


class Case:
    def __init__(self, name, target, request, pid, work, daemon_pid=None):
        self.name = name
        self.target = target  # ("--port", "N") or ("--socket", path)
        self.pid, self.daemon_pid = pid, daemon_pid
        self.cost = Cost(pid)
        self.request_file = os.path.join(work, name.replace(" ", "-") + ".request")
        with open(self.request_file, "wb") as f:
            f.write(request)
        self.runs = {}

    def run(self, connections, seconds, clients, think_ms):
        before = self.cost.sample()
        # The connections stay open until the counters are read: a server
        # with a thread per connection takes its threads' switches along
        # when they end.
        with PoolSampler(self.pid, self.daemon_pid) as pool:
            load = subprocess.Popen(["taskset", "-c", ",".join(map(str, clients)), os.path.join(TOOLS, "echo_load"),
                                     *self.target, "--request", self.request_file, "--connections", str(connections),
                                     "--seconds", str(seconds), "--expect", TEXT, "--think", str(think_ms), "--hold"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            result = load.stdout.readline()
            after = self.cost.sample()
        _, errors = load.communicate()
        if load.returncode != 0 or not result:
            raise SystemExit("%s at %d connections failed:\n%s" % (self.name, connections, errors))
        calls, elapsed = result.split()
        calls = int(calls)
        switches = Cost.switches_between(before[1], after[1])
        self.runs.setdefault(connections, []).append(
            (calls / float(elapsed), (after[0] - before[0]) * 1e6 / max(calls, 1), switches / max(calls, 1),
             pool.peak))

    def median(self, connections, index):
        return statistics.median(run[index] for run in self.runs[connections])

    def ratio_text(self, other, connections):
        """The median of the repetitions' own ratios of calls per second,
        with their range when there are several."""
        ratios = sorted(mine[0] / theirs[0] for mine, theirs in zip(self.runs[connections], other.runs[connections]))
        text = "x%.2f" % statistics.median(ratios)
        if len(ratios) > 1:
            text += " [%.2f-%.2f]" % (ratios[0], ratios[-1])
        return text + " " + other.name


def config(work, build, crt, key, sdk_port, socket_path, model):
    plugin = os.path.join(build, "plugins", "rest", "libZeltaTovanSvc.so")
    test_library = os.path.join(build, "plugins", "rest", "test", "libzelta_rest_test_interface.so")
    path = os.path.join(work, "cfg.xml")
    with open(path, "w") as f:
        f.write("<config><log><level>warning</level><outputToConsole>false</outputToConsole></log>"
                "<ZeltaMgmtServer>%s<MolvantLibPath>%s</MolvantLibPath>"
                "<preload-libs><lib>%s</lib></preload-libs></ZeltaMgmtServer>"
                "<plugins><ZeltaSoapSvc><wsdlRoot>%s</wsdlRoot><sdkPort>%d</sdkPort>"
                "<sdkTunnelPort>%d</sdkTunnelPort></ZeltaSoapSvc>"
                "<ZeltaTovanSvc><library>%s</library><apiPipeName>%s</apiPipeName>"
                "<metadata><test><metamodel>%s</metamodel></test></metadata></ZeltaTovanSvc></plugins></config>"
                % (daemon.ssl_config(crt, key), os.path.join(build, "platform", "molvant", "libmolvantclient.so"),
                   test_library, os.path.join(build, "wsdl"), sdk_port, daemon.free_port(), plugin, socket_path,
                   model))
    return path


def start_daemon(build, work, servers, crt, key, fake):
    """The daemon of a build tree, answering on its SDK port and REST socket:
    (its Daemon, the SDK port, the REST socket)."""
    os.makedirs(work, exist_ok=True)
    sdk_port, log_dir = daemon.free_port(), os.path.join(work, "logs")
    rest_socket = os.path.join(work, "api.sock")
    model = os.path.join(work, "model.json")
    with open(model, "w") as f:
        json.dump({"interfaces": [{"id": "com.zelta.test", "operations": [{"id": "echo"}]}]}, f)
    cfg = config(work, build, crt, key, sdk_port, rest_socket, model)
    daemon.DAEMON = "taskset"
    proc = daemon.Daemon(["-c", ",".join(map(str, servers)), os.path.join(build, "MgmtServer", "zeltatlrmgmtd"),
                          "-c", cfg, "-l", log_dir, os.path.join(REPO, "python", "zeltamgmt_main.py"),
                          "--http-port", str(fake.port), "--service-id", SERVICE_ID], log_dir,
                         env={"MOLVANT_DOMAIN_NAME": "bench.local", "MOLVANT_MACHINE_ID": "m-1"})
    try:
        wait_for(lambda: soap_answers(sdk_port), "answer on its SDK endpoint", proc)
        wait_for(lambda: os.path.exists(rest_socket), "open its REST socket", proc)
    except BaseException:
        proc.stop()
        raise
    return proc, sdk_port, rest_socket


def start_baselines(servers, socket_path):
    proc = subprocess.Popen(["taskset", "-c", ",".join(map(str, servers)), os.path.join(TOOLS, "echo_baselines"),
                             socket_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ports = {}
    for _ in range(2):
        name, port = proc.stdout.readline().split()
        ports[name] = port
    return proc, ports


def wait_for(predicate, what, server, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if not server.running() or time.monotonic() > deadline:
            raise SystemExit("the daemon did not %s:\n%s" % (what, server.log()[-2000:]))
        time.sleep(0.1)


def soap_answers(port):
    request = soap_post("/zelta/sdk", echo_body("up"), "urn:zelta/1.0")
    try:
        out = subprocess.run([os.path.join(TOOLS, "echo_load"), "--port", str(port), "--request", "/dev/stdin",
                              "--connections", "1", "--seconds", "0", "--expect", "up"],
                             input=request, capture_output=True, check=False)
        return out.returncode == 0
    except OSError:
        return False


def echo_body(text):
    return SOAP_ENVELOPE % ('<Echo xmlns="urn:zelta"><_this type="ZeltaService">%s</_this><text>%s</text></Echo>'
                            % (SERVICE_ID, text))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true", help="a short run that only shows the bench works")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--connections", type=int, nargs="+", default=[1, 8, 64])
    parser.add_argument("--think-ms", type=float, default=0.0)
    parser.add_argument("--cases", nargs="+", help="run only these cases (the references of a daemon case too)")
    parser.add_argument("--against", help="another build tree whose daemon runs the same cases")
    args = parser.parse_args()
    if args.smoke:
        args.seconds, args.repetitions, args.connections = 0.1, 1, [1, 8]
    if not os.path.exists(os.path.join(TOOLS, "echo_load")):
        print("daemon_bench: %s not built (needs gSOAP); skipped" % TOOLS)
        return
    servers, clients = cpu_split()
    print("servers on CPUs %s, load clients on CPUs %s" % (servers, clients))
    with tempfile.TemporaryDirectory(prefix="zelta-daemon-bench-") as work:
        crt, key = daemon.make_certificate(work)
        fake = daemon.FakeManager(work)
        baselines, ports = start_baselines(servers, os.path.join(work, "beast.sock"))
        daemons = []
        try:
            daemons.append(start_daemon(BUILD, os.path.join(work, "daemon"), servers, crt, key, fake))
            if args.against:
                print("against the daemon of %s" % os.path.abspath(args.against))
                daemons.append(start_daemon(os.path.abspath(args.against), os.path.join(work, "against"), servers,
                                            crt, key, fake))
            base_pid = baselines.pid
            soap = soap_post("/zelta/sdk", echo_body(TEXT), "urn:zelta/1.0")
            cases = [Case("gSOAP", ("--port", ports["gsoap"]), soap_post("/", GSOAP_ENVELOPE, ""), base_pid, work),
                     Case("Beast SOAP", ("--port", ports["beast"]), soap, base_pid, work),
                     Case("Beast REST", ("--socket", os.path.join(work, "beast.sock")), rest_post(), base_pid, work)]
            references = {}
            for label, (proc, sdk_port, rest_socket) in zip(["daemon", "against"], daemons):
                pid = proc.proc.pid
                cases += [Case(label + " SOAP", ("--port", str(sdk_port)), soap, pid, work, pid),
                          Case(label + " REST", ("--socket", rest_socket), rest_post(), pid, work, pid)]
                references[label + " SOAP"] = ["gSOAP", "Beast SOAP"]
                references[label + " REST"] = ["Beast REST"]
            if args.against:
                references["daemon SOAP"].append("against SOAP")
                references["daemon REST"].append("against REST")
            if args.cases:
                wanted = set(args.cases)
                for name in args.cases:
                    wanted.update(references.get(name, []))
                cases = [case for case in cases if case.name in wanted]
            if args.think_ms:
                print("each connection thinks %g ms after each answer" % args.think_ms)
            for connections in args.connections:
                for repetition in range(args.repetitions):
                    for case in cases if repetition % 2 == 0 else cases[::-1]:
                        case.run(connections, args.seconds, clients, args.think_ms)
            by_name = {case.name: case for case in cases}
            print("%-12s %5s %10s %12s %9s %5s  %s" % ("case", "conns", "calls/s", "cpu_us/call", "csw/call", "pool",
                                                       "ratios"))
            for connections in args.connections:
                for case in cases:
                    rate = case.median(connections, 0)
                    ratios = [case.ratio_text(by_name[r], connections) for r in references.get(case.name, [])]
                    pool = "%5.0f" % case.median(connections, 3) if case.daemon_pid else "%5s" % "-"
                    print("%-12s %5d %10.0f %12.1f %9.2f %s  %s" % (case.name, connections, rate,
                                                                    case.median(connections, 1),
                                                                    case.median(connections, 2), pool,
                                                                    ", ".join(ratios)))
        finally:
            for proc, _, _ in daemons:
                proc.stop()
            baselines.stdin.close()
            baselines.wait(timeout=10)
            fake.stop()


if __name__ == "__main__":
    main()
