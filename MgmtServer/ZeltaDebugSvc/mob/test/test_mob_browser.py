"""The managed-object browser in a real browser: headless Chromium, driven
over its DevTools pipe, logs in against the fake manager, opens the debug
system object's page, follows a link to another object and reads the text it
rendered; a wrong password is refused.

The browser server runs in mob_browser_harness (ZELTA_MOB_HARNESS), the fake
manager from ZELTA_FAKEMGR_DIR. Exits with 77 (skipped) when no chromium is
installed.
"""
import fcntl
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

SKIPPED = 77
USER, PASSWORD = "alice", "browser-pass-1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


class MobBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="mob-browser-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.log = open(os.path.join(cls.dir, "processes.log"), "wb")
        cls.addClassCleanup(cls.log.close)
        scenario = os.path.join(cls.dir, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"users": {USER: PASSWORD}, "privileges": {USER: ["*"]}}, f)
        port_file = os.path.join(cls.dir, "fakemgr.port")
        cls.fake = subprocess.Popen([sys.executable, os.environ["ZELTA_FAKEMGR_DIR"], "--port", "0",
                                     "--port-file", port_file, "--scenario", scenario],
                                    stdout=cls.log, stderr=cls.log)
        cls.addClassCleanup(cls.stop_process, cls.fake)
        deadline = time.monotonic() + 20
        manager_port = None
        while manager_port is None:
            if time.monotonic() > deadline:
                raise RuntimeError("the fake manager did not start")
            try:
                with open(port_file) as f:
                    text = f.read()
                if text.endswith("\n"):
                    manager_port = int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        cls.port = free_port()
        cls.harness = subprocess.Popen([os.environ["ZELTA_MOB_HARNESS"], str(manager_port), str(cls.port), cls.dir],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=cls.log)
        cls.addClassCleanup(cls.stop_harness)
        ready = cls.harness.stdout.readline()
        if ready.strip() != b"ready":
            raise RuntimeError("the browser harness did not start: %r" % ready)
        cls.base = "http://127.0.0.1:%d/zelta/mob" % cls.port
        cls.devtools = DevTools(shutil.which("chromium"), os.path.join(cls.dir, "profile"), cls.log)
        cls.addClassCleanup(cls.devtools.close)
        cls.devtools.open_page()

    @staticmethod
    def stop_process(process):
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    @classmethod
    def stop_harness(cls):
        cls.harness.stdin.close()
        try:
            cls.harness.wait(timeout=30)
        except subprocess.TimeoutExpired:
            cls.stop_process(cls.harness)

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


if __name__ == "__main__":
    if not shutil.which("chromium"):
        print("SKIPPED: chromium is not installed")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
