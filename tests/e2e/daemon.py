"""Helpers to run the real zeltatlrmgmtd in a temporary directory."""
import json
import os
import re
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

DAEMON = os.environ.get("ZELTA_DAEMON", "")
# The repository root: scripts/run.sh starts the daemon there.
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FAKEMGR = os.path.join(REPO, "tests", "fakes", "fakemgr")
# The build tree under test (ctest names its own): the fault catalog, WSDL
# files and plug-ins a test needs come from there, not from the source tree.
BUILD_DIR = os.environ.get("ZELTA_BUILD_DIR") or os.path.join(REPO, "build")
LOCALE_DIR = os.environ.get("ZELTA_LOCALE_DIR") or os.path.join(BUILD_DIR, "locale")
WSDL_DIR = os.environ.get("ZELTA_WSDL_DIR") or os.path.join(BUILD_DIR, "wsdl")


def build_path(*parts):
    return os.path.join(BUILD_DIR, *parts)
# The manager's session cookie, which the daemon binds to its own sessions.
SESSION_COOKIE = "halvex_soap_session"


class Workdir:
    """A temporary directory holding configuration files and Python programs."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="zelta-e2e-")
        self.path = self._tmp.name

    def file(self, name, content):
        path = os.path.join(self.path, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def cleanup(self):
        self._tmp.cleanup()


# Sockets that hold the ports free_port gave out, for the life of the test process.
_held_ports = []


def free_port():
    """A loopback port no other process is given while this one runs: a
    bound, never listening socket (SO_REUSEADDR) keeps it, so the kernel
    hands it to no other bind(0) or outgoing connection, while the daemon,
    which binds with SO_REUSEADDR too, can listen on it (it cannot be given
    port 0)."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _held_ports.append(s)
    return s.getsockname()[1]


class FakeManager:
    """tests/fakes/fakemgr on an ephemeral loopback port, with an optional
    scenario (users, privileges, failures: see its --help); its output goes to
    the file object log, or nowhere."""

    DAEMON_USER = "zeltamgmtd"

    def __init__(self, directory, scenario=None, log=None):
        port_file = os.path.join(directory, "fakemgr.port")
        # the fake reads the daemon's login from its file: no password on a command line
        args = [sys.executable, FAKEMGR, "--port", "0", "--port-file", port_file,
                "--user-file", self.daemon_credentials(directory)]
        if scenario is not None:
            path = os.path.join(directory, "fakemgr-scenario.json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            args += ["--scenario", path]
        output = log if log is not None else subprocess.DEVNULL
        self.proc = subprocess.Popen(args, stdout=output, stderr=output)
        deadline = time.monotonic() + 20
        while not (os.path.exists(port_file) and os.path.getsize(port_file)):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError("the fake manager did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read().strip())

    @classmethod
    def daemon_credentials(cls, directory):
        """Writes the daemon's login for this fake where the daemon reads it
        (CREDENTIALS_DIRECTORY, inherited by the daemons this process starts,
        a file only this user can read); the file's path."""
        password = secrets.token_hex(12)
        credentials = os.path.join(directory, "credentials")
        os.makedirs(credentials, mode=0o700, exist_ok=True)
        path = os.path.join(credentials, "zelta-manager-login")
        if os.path.exists(path):
            os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("%s:%s\n" % (cls.DAEMON_USER, password))
        os.environ["CREDENTIALS_DIRECTORY"] = credentials
        return path

    def end_sessions_of(self, user=DAEMON_USER):
        """Ends the user's sessions at the fake; how many there were."""
        return self.control("DELETE", "sessions/" + user)["ended"]

    def control(self, method, what, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d/fakemgr/%s" % (self.port, what), data=data,
                                         method=method, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as r:
            text = r.read()
        return json.loads(text) if text else None

    def get(self, what):
        return self.control("GET", what)

    def login(self, user, password):
        """Logs in on the fake's SOAP API; the session cookie's value."""
        body = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
                'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
                '<Login xmlns="urn:zun"><_this type="SessionManager">SessionManager</_this>'
                '<userName>%s</userName><password>%s</password></Login></soapenv:Body></soapenv:Envelope>'
                % (user, password))
        request = urllib.request.Request("http://127.0.0.1:%d/sdk" % self.port, data=body.encode(), method="POST",
                                         headers={"Content-Type": "text/xml; charset=utf-8",
                                                  "SOAPAction": "urn:zun/7.0.3.0"})
        with urllib.request.urlopen(request, timeout=10) as r:
            r.read()
            cookie = r.headers.get("Set-Cookie", "")
        if not cookie.startswith(SESSION_COOKIE + "="):
            raise AssertionError("the fake manager's login set no session cookie: %r" % cookie)
        return cookie.split(";", 1)[0].split("=", 1)[1]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def make_certificate(directory, name="server", cn="localhost"):
    """A self-signed RSA certificate and its key, name.crt and name.key in
    directory (made with /usr/bin/openssl); returns their paths."""
    key, crt = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".crt")
    subprocess.run(["/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + cn, "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", key, "-out", crt], check=True, capture_output=True)
    return crt, key


def ssl_config(crt, key):
    """The server's certificate settings, for inside <ZeltaMgmtServer>."""
    return "<ssl><certificate>%s</certificate><privateKey>%s</privateKey></ssl>" % (crt, key)


def run(args, cwd=None, env=None, stdin_text=None, timeout=30):
    """Runs the daemon with args; returns the completed process (text mode)."""
    full_env = dict(os.environ)
    full_env["PYTHONUNBUFFERED"] = "1"
    if env:
        full_env.update(env)
    return subprocess.run(
        [DAEMON] + list(args),
        cwd=cwd,
        env=full_env,
        input=stdin_text if stdin_text is not None else "",
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_log(log_dir):
    """The text of the log files in log_dir; empty before the daemon wrote one."""
    if not os.path.isdir(log_dir):
        return ""
    text = ""
    for name in sorted(os.listdir(log_dir)):
        if name.endswith(".log"):
            with open(os.path.join(log_dir, name), encoding="utf-8", errors="replace") as f:
                text += f.read()
    return text


def log_lines(log_dir):
    return read_log(log_dir).splitlines()


_BUDGET = re.compile(r"Descriptor budget of (\d+): (\d+) client connections \(of them (\d+) may wait for a cookie "
                     r"look-up, (\d+) on the manager, (\d+) for tasks, (\d+) of those of one user\), (\d+) manager "
                     r"connections, (\d+) for files")
_BUDGET_KEYS = ("limit", "clientConnections", "lookupWaits", "shortWaits", "longWaits", "longWaitsPerOwner",
                "managerConnections", "reserved")


def descriptor_budget(log_text):
    """The shares of the daemon's descriptor budget as its log states them
    (the last budget logged), by name; None before it logged one."""
    found = _BUDGET.findall(log_text)
    return dict(zip(_BUDGET_KEYS, map(int, found[-1]))) if found else None


class Daemon:
    """The daemon running in the background until stop(): start it with its
    arguments, wait until it is ready, stop it with SIGTERM, read its log.

    Its output goes to temporary files, so a chatty daemon never blocks on a
    full pipe; stdout and stderr hold it once the process ended."""

    def __init__(self, args, log_dir, cwd=None, env=None):
        self.log_dir = log_dir
        full_env = dict(os.environ)
        full_env["PYTHONUNBUFFERED"] = "1"
        if env:
            full_env.update(env)
        self._out = tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace")
        self._err = tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace")
        self.stdout = ""
        self.stderr = ""
        self.proc = subprocess.Popen([DAEMON] + list(args), cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    @property
    def returncode(self):
        return self.proc.returncode

    def running(self):
        return self.proc.poll() is None

    def log(self):
        return read_log(self.log_dir)

    def log_lines(self):
        return self.log().splitlines()

    def budget(self):
        """The descriptor budget the daemon logged at its start (waits for it)."""
        self.wait_until(lambda: descriptor_budget(self.log()) is not None, "log its descriptor budget")
        return descriptor_budget(self.log())

    def count(self, text):
        return sum(1 for line in self.log_lines() if text in line)

    def wait_until(self, predicate, what, timeout=30.0):
        """Polls predicate until it holds; fails when the daemon ends or time runs out."""
        deadline = time.monotonic() + timeout
        while not predicate():
            if not self.running():
                self._collect()
                raise AssertionError("the daemon ended (status %s) while waiting to %s:\n%s%s"
                                     % (self.returncode, what, self.stdout, self.stderr))
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for the daemon to " + what)
            time.sleep(0.02)

    def wait_for_log(self, text, what=None, timeout=30.0):
        self.wait_until(lambda: text in self.log(), what or "log %r" % text, timeout)

    def send(self, signum):
        self.proc.send_signal(signum)

    def wait(self, timeout=30.0):
        """Waits for the daemon to end by itself; returns its status."""
        self.proc.wait(timeout=timeout)
        self._collect()
        return self.returncode

    def stop(self, timeout=30.0):
        """SIGTERM, then the status; a daemon that does not end in time is killed."""
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._collect()
        return self.returncode

    def kill(self):
        if self.running():
            self.proc.kill()
        self.proc.wait()
        self._collect()

    def _collect(self):
        """Reads the output of the ended process once and closes its files."""
        for stream, attr in ((self._out, "stdout"), (self._err, "stderr")):
            if not stream.closed:
                stream.seek(0)
                setattr(self, attr, stream.read())
                stream.close()


class ManagedDaemon:
    """The daemon and a fake manager in a fresh temporary directory (work):
    make the files the configuration names there, then start(); close()
    stops both and removes the directory."""

    def __init__(self, prefix, scenario=None):
        self._tmp = tempfile.TemporaryDirectory(prefix=prefix)
        self.work = self._tmp.name
        self.log_dir = os.path.join(self.work, "logs")
        self.daemon = None
        try:
            self.fake = FakeManager(self.work, scenario)
        except BaseException:
            self._tmp.cleanup()
            raise

    def file(self, name, content):
        """Writes content to name in work; its path."""
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def start(self, config, program, args=(), env=None, ready=()):
        """Runs program with the fake's --http-port and args; config is what
        goes inside <config> after the verbose file log. Returns the Daemon
        once each (log text, what) of ready was logged; on failure all is
        stopped and removed."""
        cfg = os.path.join(self.work, "cfg.xml")
        with open(cfg, "w", encoding="utf-8") as f:
            f.write("<config>\n  <log><level>verbose</level><outputToConsole>false</outputToConsole></log>\n"
                    "%s\n</config>" % config.strip("\n"))
        try:
            self.daemon = Daemon(["-c", cfg, "-l", self.log_dir, program, "--http-port", str(self.fake.port)]
                                 + list(args), self.log_dir, env=env)
            for text, what in ready:
                self.daemon.wait_for_log(text, what)
        except BaseException:
            self.close()
            raise
        return self.daemon

    def stop(self):
        """Stops the daemon (SIGTERM; its status, None when never started) and the fake manager."""
        status = self.daemon.stop() if self.daemon else None
        self.fake.stop()
        return status

    def close(self):
        status = self.stop()
        self._tmp.cleanup()
        return status
