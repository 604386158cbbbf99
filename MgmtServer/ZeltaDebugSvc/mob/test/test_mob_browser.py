"""The managed-object browser from outside: headless Chromium, driven over
its DevTools pipe, logs in against the fake manager, opens the debug system
object's page, follows a link to another object and reads the text it
rendered; a wrong password is refused. Plain HTTP clients check the wire:
requests split at every framing boundary, HEAD, pipelining.

The browser server runs in mob_browser_harness (ZELTA_MOB_HARNESS), the fake
manager through the end-to-end tests' helpers (tests/e2e on PYTHONPATH). Exits with 77 (skipped) when no chromium is
installed.
"""
import fcntl
import http.client
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import daemon

SKIPPED = 77
USER, PASSWORD = "alice", "browser-pass-1"


def high_fd(fd):
    """fd moved above the numbers the browser's pipe needs (3 and 4)."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
    os.close(fd)
    return moved


class DevTools:
    """Chromium with --remote-debugging-pipe: JSON messages ending in NUL,
    commands on its descriptor 3, answers and events on its descriptor 4."""

    def __init__(self, chromium, profile_dir, log):
        cmd_r, cmd_w = (high_fd(fd) for fd in os.pipe())
        res_r, res_w = (high_fd(fd) for fd in os.pipe())
        for fd in (cmd_r, res_w):
            os.set_inheritable(fd, True)
        args = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-extensions", "--disable-background-networking", "--remote-debugging-pipe",
                "--user-data-dir=" + profile_dir, "about:blank"]
        self.process = subprocess.Popen(
            ["/bin/bash", "-c", 'exec "$0" "$@" 3<&%d 4>&%d' % (cmd_r, res_w)] + args,
            close_fds=False, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(cmd_r)
        os.close(res_w)
        self.out, self.inp = cmd_w, res_r
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.command("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.out)
        os.close(self.inp)

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message from chromium")
            ready, _, _ = select.select([self.inp], [], [], left)
            if ready:
                chunk = os.read(self.inp, 65536)
                if not chunk:
                    raise EOFError("chromium closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def command(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            self.events.append(self._read_message(deadline))

    def open_page(self):
        target = self.command("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.command("Target.attachToTarget", {"targetId": target, "flatten": True},
                                    session=False)["sessionId"]
        self.command("Page.enable")

    def evaluate(self, expression):
        result = self.command("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def load(self, action):
        """Runs action (a function or a script) and waits for the page it loads."""
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        if callable(action):
            action()
        else:
            self.evaluate(action)
        self.wait_event("Page.loadEventFired")

    def navigate(self, url):
        self.load(lambda: self.command("Page.navigate", {"url": url}))

    def text(self):
        return self.evaluate("document.body.innerText")

    def path(self):
        return self.evaluate("location.pathname")


def login_script(user, password):
    return ("document.getElementById('userName').value = %s;"
            "document.getElementById('password').value = %s;"
            "document.getElementById('login').click();" % (json.dumps(user), json.dumps(password)))


def start_fake_manager(test_class, directory, log):
    """The fake manager with USER holding every privilege, stopped at the class's clean-up: its port."""
    fake = daemon.FakeManager(directory, {"users": {USER: PASSWORD}, "privileges": {USER: ["*"]}}, log)
    test_class.addClassCleanup(fake.stop)
    return fake.port


class Harness:
    """The fake manager and the browser harness, as processes; stop() ends both."""

    def __init__(self, test_class):
        self.dir = tempfile.mkdtemp(prefix="mob-browser-")
        test_class.addClassCleanup(shutil.rmtree, self.dir, True)
        self.log = open(os.path.join(self.dir, "processes.log"), "wb")
        test_class.addClassCleanup(self.log.close)
        manager_port = start_fake_manager(test_class, self.dir, self.log)
        self.port = daemon.free_port()
        self.harness = subprocess.Popen([os.environ["ZELTA_MOB_HARNESS"], str(manager_port), str(self.port),
                                         self.dir],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        test_class.addClassCleanup(self.stop_harness)
        ready = self.harness.stdout.readline()
        if ready.strip() != b"ready":
            raise RuntimeError("the browser harness did not start: %r" % ready)
        self.base = "http://127.0.0.1:%d/zelta/mob" % self.port

    def stop_harness(self):
        self.harness.stdin.close()
        try:
            self.harness.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop_process(self.harness)


def stop_process(process):
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def read_answer(stream, head_only=False):
    """One HTTP answer from a buffered socket file: status, headers (lower-case names), body."""
    status = int(stream.readline().split()[1])
    headers = {}
    while True:
        line = stream.readline().decode().rstrip("\r\n")
        if not line:
            break
        name, value = line.split(":", 1)
        headers.setdefault(name.strip().lower(), value.strip())
    length = 0 if head_only else int(headers.get("content-length", "0"))
    return status, headers, stream.read(length)


class HttpClientTest(unittest.TestCase):
    """Ordinary HTTP clients: http.client, and raw requests split and pipelined."""

    @classmethod
    def setUpClass(cls):
        cls.world = Harness(cls)

    def connection(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.world.port, timeout=30)
        self.addCleanup(connection.close)
        return connection

    def login(self, password):
        connection = self.connection()
        body = urllib.parse.urlencode({"userName": USER, "password": password})
        connection.request("POST", "/zelta/mob/login", body,
                           {"Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        answer.read()
        return answer

    def test_pages_need_a_login_and_a_wrong_password_is_refused(self):
        connection = self.connection()
        connection.request("GET", "/zelta/mob/mo/zeltaDebugSystem")
        answer = connection.getresponse()
        answer.read()
        self.assertEqual(answer.status, 303)
        self.assertEqual(answer.getheader("Location"), "/zelta/mob/login")
        refused = self.login("wrong-pass-http")
        self.assertEqual(refused.status, 401)
        self.assertIsNone(refused.getheader("Set-Cookie"))

    def test_split_login_then_head_and_pipelined_pages(self):
        body = urllib.parse.urlencode({"userName": USER, "password": PASSWORD}).encode()
        head = ("POST /zelta/mob/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body)).encode()
        with socket.create_connection(("127.0.0.1", self.world.port), timeout=30) as s:
            stream = s.makefile("rb")
            request = head + body
            # Every framing boundary crossed by a separate write.
            for piece in (request[:5], request[5:len(head) - 2], request[len(head) - 2:len(head)],
                          request[len(head):len(head) + 3], request[len(head) + 3:]):
                s.sendall(piece)
                time.sleep(0.02)
            status, headers, _ = read_answer(stream)
            self.assertEqual(status, 303)
            cookie = headers["set-cookie"].split(";")[0]
            self.assertTrue(cookie.startswith("ovrel_browse_session="))

            get = ("GET /zelta/mob/mo/zeltaDebugSystem HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n"
                   % cookie).encode()
            s.sendall(get)
            status, headers, page = read_answer(stream)
            self.assertEqual(status, 200)
            self.assertIn(b"provider-1", page)

            s.sendall(get.replace(b"GET ", b"HEAD ", 1))
            status, headers, empty = read_answer(stream, head_only=True)
            self.assertEqual(status, 200)
            self.assertEqual(int(headers["content-length"]), len(page))

            roots = ("GET /zelta/mob HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n" % cookie).encode()
            linked = get.replace(b"/mo/zeltaDebugSystem", b"/mo/provider-1")
            s.sendall(roots + linked)
            first = read_answer(stream)
            second = read_answer(stream)
            self.assertEqual((first[0], second[0]), (200, 200))
            self.assertIn(b"<ul id=\"roots\">", first[2])
            self.assertIn(b"Managed object provider-1", second[2])


class ChromiumTest(unittest.TestCase):
    """Headless Chromium driven over its DevTools pipe."""

    @classmethod
    def setUpClass(cls):
        cls.world = Harness(cls)
        cls.base = cls.world.base
        cls.devtools = DevTools(shutil.which("chromium"), os.path.join(cls.world.dir, "profile"), cls.world.log)
        cls.addClassCleanup(cls.devtools.close)
        cls.devtools.open_page()

    def test_1_wrong_password_is_refused(self):
        browser = self.devtools
        browser.navigate(self.base + "/mo/zeltaDebugSystem")
        self.assertEqual(browser.path(), "/zelta/mob/login")
        browser.load(login_script(USER, "not-the-password"))
        self.assertEqual(browser.path(), "/zelta/mob/login")
        self.assertIn("Login failed.", browser.text())
        browser.navigate(self.base + "/mo/zeltaDebugSystem")
        self.assertEqual(browser.path(), "/zelta/mob/login")

    def test_2_login_then_browse_from_the_debug_system_object(self):
        browser = self.devtools
        browser.navigate(self.base + "/mo/zeltaDebugSystem")
        browser.load(login_script(USER, PASSWORD))
        self.assertEqual(browser.path(), "/zelta/mob")
        self.assertIn("Logged in as " + USER, browser.text())

        browser.load("document.querySelector('#roots a').click()")
        self.assertEqual(browser.path(), "/zelta/mob/mo/zeltaDebugSystem")
        page = browser.text()
        self.assertIn("Managed object zeltaDebugSystem", page)
        self.assertIn("ovt.Service", page)
        self.assertIn("content", page)
        # Outside text is shown as text, never run as markup.
        self.assertIn("<script>alert(1)</script>", page)
        self.assertEqual(browser.evaluate("document.scripts.length"), 0)
        self.assertNotIn("content-secret", page)
        self.assertIn("provider-1", page)

        browser.load("document.querySelector('a.moref').click()")
        self.assertEqual(browser.path(), "/zelta/mob/mo/provider-1")
        page = browser.text()
        self.assertIn("Managed object provider-1", page)
        self.assertIn("ovt.Provider", page)
        self.assertIn("No properties.", page)
        self.assertFalse(any(e.get("method") == "Page.javascriptDialogOpening" for e in browser.events))


class Daemon:
    """The real zeltatlrmgmtd (ZELTA_DAEMON) with the bundled Python program
    and the browser enabled on a loopback port, and the fake manager."""

    def __init__(self, test_class):
        self.dir = tempfile.mkdtemp(prefix="mob-daemon-")
        test_class.addClassCleanup(shutil.rmtree, self.dir, True)
        self.log = open(os.path.join(self.dir, "processes.log"), "wb")
        test_class.addClassCleanup(self.log.close)
        manager_port = start_fake_manager(test_class, self.dir, self.log)
        self.port = daemon.free_port()
        cfg = os.path.join(self.dir, "cfg.xml")
        with open(cfg, "w") as f:
            f.write("<config><log><level>verbose</level><outputToConsole>false</outputToConsole></log>"
                    "<plugins><ZeltaSoapSvc><enabled>false</enabled></ZeltaSoapSvc>"
                    "<ZeltaDbgSvc><MobServer><enable>true</enable><port>%d</port></MobServer></ZeltaDbgSvc>"
                    "</plugins></config>" % self.port)
        program = os.path.join(os.environ["ZELTA_REPO"], "python", "zeltamgmt_main.py")
        self.daemon = subprocess.Popen([os.environ["ZELTA_DAEMON"], "-c", cfg, "-l", os.path.join(self.dir, "logs"),
                                        program, "--http-port", str(manager_port)],
                                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        test_class.addClassCleanup(stop_process, self.daemon)
        self.base = "http://127.0.0.1:%d/zelta/mob" % self.port
        deadline = time.monotonic() + 60
        while not self.answers():
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the daemon's browser did not start (status %s)" % self.daemon.poll())
            time.sleep(0.1)

    def answers(self):
        try:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
            connection.request("GET", "/zelta/mob/login")
            ok = connection.getresponse().status == 200
            connection.close()
            return ok
        except OSError:
            return False


class DaemonChromiumTest(unittest.TestCase):
    """Headless Chromium against the browser of the real daemon: the debug
    system object is the bundled program's, its "entity" member the plug-in's."""

    @classmethod
    def setUpClass(cls):
        cls.world = Daemon(cls)
        cls.devtools = DevTools(shutil.which("chromium"), os.path.join(cls.world.dir, "profile"), cls.world.log)
        cls.addClassCleanup(cls.devtools.close)
        cls.devtools.open_page()

    def test_login_then_follow_a_link_from_the_debug_system_object(self):
        browser, base = self.devtools, self.world.base
        browser.navigate(base + "/mo/zeltaDebugSystem")
        browser.load(login_script(USER, "not-the-password"))
        self.assertIn("Login failed.", browser.text())
        browser.load(login_script(USER, PASSWORD))
        self.assertIn("Logged in as " + USER, browser.text())
        browser.navigate(base + "/mo/zeltaDebugSystem")
        page = browser.text()
        self.assertIn("Managed object zeltaDebugSystem", page)
        self.assertIn("zelta.ZeltaDebugSystem", page)
        self.assertIn("entity", page)
        # "entity" lists the program's objects: follow the service object's link
        link = "document.querySelector('a.moref[href$=\"/mo/zelta-service\"]')"
        self.assertTrue(browser.evaluate(link + " !== null"), page)
        browser.load(link + ".click()")
        self.assertEqual(browser.path(), "/zelta/mob/mo/zelta-service")
        page = browser.text()
        self.assertIn("Managed object zelta-service", page)
        self.assertIn("zelta.Service", page)


if __name__ == "__main__":
    # "http": the plain HTTP clients; "chromium": the browser, skipped
    # (status 77) when chromium is not installed.
    which = sys.argv.pop(1) if len(sys.argv) > 1 else "chromium"
    if which == "chromium" and not shutil.which("chromium"):
        print("SKIPPED: chromium is not installed")
        sys.exit(SKIPPED)
    tests = {"http": ["HttpClientTest"], "chromium": ["ChromiumTest", "DaemonChromiumTest"]}[which]
    unittest.main(defaultTest=tests, verbosity=2)
