"""The daemon with every plug-in the bundled configuration loads (SOAP, debug,
tasks, REST/JSON, storage awareness), started from the repository root as
scripts/run.sh starts it, against the fake manager: the storage-awareness
provider's datastore listener and the task listener both long-poll the
manager's property collector, and a task's progress still reaches the daemon,
and an ended task is reaped after its stay. A user configuration moves the
ports, sockets and TLS identity into a temporary directory."""
import http.client
import os
import re
import time
import unittest
import xml.etree.ElementTree as ET

import daemon

PROGRAM = os.path.join("python", "zeltamgmt_main.py")
BUNDLED = os.path.join("python", "config", "zeltatlrmgmtd.xml")
BUILD_DIR = daemon.BUILD_DIR
RUNNER_ID = "zelta-task-runner-bundled"
STAY_US, GRID_US = 2_000_000, 500_000
ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<soapenv:Body>%%s</soapenv:Body></soapenv:Envelope>' % ENV_NS)
SCENARIO = {
    "users": {"admin": "admin-pw"}, "privileges": {"admin": ["*"]},
    "clusters": [{"id": "cluster-8", "uuid": "01234567-89ab-cdef-0123-456789abcdef"}],
    "hosts": [{"id": "host-9", "cluster": "cluster-8"}],
    "datastores": [{"id": "datastore-1", "name": "zeltaDatastore", "type": "zelta", "cluster": "cluster-8",
                    "url": "ds:///vmfs/volumes/zelta:0123456789abcdef-0123456789abcdef/", "hosts": ["host-9"]}],
}
USER_CONFIG = """<config>
  <log><level>verbose</level><outputToConsole>false</outputToConsole></log>
  <ZeltaMgmtServer>%(ssl)s</ZeltaMgmtServer>
  <plugins>
    <ZeltaSoapSvc><sdkPort>%(port)d</sdkPort><sdkTunnelPipeName>%(work)s/sdk-tunnel</sdkTunnelPipeName></ZeltaSoapSvc>
    <ZeltaDbgSvc><MobServer><pipeName>%(work)s/mob-pipe</pipeName></MobServer></ZeltaDbgSvc>
    <ZeltaTovanSvc><apiPipeName>%(work)s/api-pipe</apiPipeName></ZeltaTovanSvc>
  </plugins>
</config>
"""


def local_name(element):
    return re.sub(r"^\{.*\}", "", element.tag)


class BundledConfiguration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.path.realpath(BUILD_DIR) != os.path.realpath(os.path.join(daemon.REPO, "build")):
            raise unittest.SkipTest("the bundled configuration names the libraries under build/")
        cls.work = daemon.Workdir()
        try:
            cls.fake = daemon.FakeManager(cls.work.path, SCENARIO)
        except BaseException:
            cls.work.cleanup()
            raise
        cls.daemon = None
        try:
            cls.cookie = cls.fake.login("admin", "admin-pw")
            cert, key = daemon.make_certificate(cls.work.path)
            cls.sdk_port = daemon.free_port()
            user = cls.work.file("user.xml", USER_CONFIG % {"ssl": daemon.ssl_config(cert, key),
                                                            "port": cls.sdk_port, "work": cls.work.path})
            cls.log_dir = cls.work.join("logs")
            cls.daemon = daemon.Daemon(
                ["-c", BUNDLED, "-u", user, "-l", cls.log_dir, PROGRAM, "--http-port", str(cls.fake.port),
                 "--task-runner-id", RUNNER_ID], cls.log_dir, cwd=daemon.REPO,
                env={"ZELTA_TASKSVC_TEST_STAY_US": str(STAY_US), "ZELTA_TASKSVC_TEST_GRID_US": str(GRID_US)})
            cls.daemon.wait_for_log("All services were started.", "start", timeout=60)
            for plugin in ("ZeltaSoapSvc", "ZeltaDbgSvc", "ZeltaTaskSvc", "ZeltaTovanSvc", "ZeltaJolmerSvc"):
                cls.daemon.wait_for_log("%s was started" % plugin, "start " + plugin)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.daemon is not None:
            cls.daemon.stop()
        cls.fake.stop()
        cls.work.cleanup()

    def call(self, api, method, this_type, this_id, params=""):
        namespace, version = api
        body = '<%s xmlns="urn:%s"><_this type="%s">%s</_this>%s</%s>' % (
            method, namespace, this_type, this_id, params, method)
        connection = http.client.HTTPConnection("127.0.0.1", self.sdk_port, timeout=30)
        try:
            connection.request("POST", "/zelta/sdk", (ENVELOPE % body).encode(),
                               {"Content-Type": "text/xml; charset=utf-8",
                                "SOAPAction": '"urn:%s/%s"' % (namespace, version),
                                "Cookie": "%s=%s" % (daemon.SESSION_COOKIE, self.cookie)})
            response = connection.getresponse()
            status, root = response.status, ET.fromstring(response.read())
        finally:
            connection.close()
        answer = root.find("{%s}Body" % ENV_NS)[0]
        if status != 200:
            return status, None
        value = next((c for c in answer if local_name(c) == "returnval"), None)
        return status, value

    def info(self, task):
        status, value = self.call(("zun", "7.0.3.0"), "info", "Task", task)
        return {local_name(c): c.text for c in value} if status == 200 else status

    def wait_for_info(self, task, predicate, what):
        self.daemon.wait_until(lambda: predicate(self.info(task)), what, timeout=60)
        return self.info(task)

    def test_task_progress_reaches_the_daemon_and_an_ended_task_is_reaped(self):
        status, value = self.call(("zelta", "1.0"), "RunTask", "ZeltaTaskRunner", RUNNER_ID,
                                  "<name>bundled</name>")
        self.assertEqual(status, 200)
        task = value.text
        self.daemon.wait_for_log("ADD public task '%s'" % task, "register the returned task")

        self.fake.control("POST", "tasks/" + task, {"state": "running", "progress": 40})
        running = self.wait_for_info(task, lambda i: isinstance(i, dict) and i.get("progress") == "40",
                                     "hear the running task")
        self.assertEqual(running["state"], "running")

        # the task's stay starts after this moment (when it leaves the view), so
        # the reap comes at least the stay after it, however slow the machine
        before_the_end = time.monotonic()
        self.fake.control("POST", "tasks/" + task, {"state": "success", "progress": 100})
        self.wait_for_info(task, lambda i: isinstance(i, dict) and i.get("state") == "success", "hear the success")
        self.daemon.wait_for_log("REMOVE task '%s'" % task, "reap the ended task", timeout=60)
        self.assertGreaterEqual(time.monotonic() - before_the_end, STAY_US / 1e6)
        self.assertEqual(self.info(task), 500)
        # neither listener had to make its filter anew
        self.assertEqual(self.daemon.count("InvalidCollectorVersion"), 0)


if __name__ == "__main__":
    unittest.main()
