"""SOAP calls on the daemon's SDK endpoint over plain http.client: one call on
a connection of its own, one sent for the caller to read later, or a property
collector wait parked until the daemon took it; and the daemon started with
the SOAP and task plug-ins."""
import http.client
import os

import daemon
from soap_answer import ENV_NS, SoapAnswer

TASK_PLUGIN = os.environ.get("ZELTA_TASKSVC_PLUGIN",
                             daemon.build_path("plugins", "task", "libZeltaTaskSvc.so"))
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<soapenv:Body>%%s</soapenv:Body></soapenv:Envelope>' % ENV_NS)
# (namespace, version) of each API the calls speak.
ZELTA, ZUN = ("zelta", "1.0"), ("zun", "7.0.3.0")
COLLECTOR = ("PropertyCollector", "zelta-property-collector")
# logged once the daemon took a property collector wait
WAIT_TAKEN = "Invoking 'waitForUpdatesEx'"


def request_bytes(api, method, this, params="", cookie=None, envelope=ENVELOPE):
    """The body and headers of a call of method on this, (type, id); cookie:
    the caller's manager session cookie (None: no session)."""
    namespace, version = api
    body = envelope % ('<%s xmlns="urn:%s"><_this type="%s">%s</_this>%s</%s>' % (
        method, namespace, this[0], this[1], params, method))
    return body.encode(), {"Content-Type": "text/xml; charset=utf-8",
                           "SOAPAction": '"urn:%s/%s"' % (namespace, version),
                           **({"Cookie": "%s=%s" % (daemon.SESSION_COOKIE, cookie)} if cookie else {})}


def send(port, api, method, this, params="", cookie=None, timeout=30, envelope=ENVELOPE):
    """The call sent on a connection of its own; the caller reads the answer
    (answer_of) and closes the connection."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        body, headers = request_bytes(api, method, this, params, cookie, envelope)
        connection.request("POST", "/zelta/sdk", body, headers)
    except BaseException:
        connection.close()
        raise
    return connection


def answer_of(connection, answer=SoapAnswer):
    """The answer on connection, read as answer(status, body)."""
    response = connection.getresponse()
    return answer(response.status, response.read())


def call(port, api, method, this, params="", cookie=None, timeout=30, envelope=ENVELOPE, answer=SoapAnswer):
    """One call on a connection of its own; its answer, read as answer(status, body)."""
    connection = send(port, api, method, this, params, cookie, timeout, envelope)
    try:
        return answer_of(connection, answer)
    finally:
        connection.close()


def run_public_task(env, started, sdk_port, runner_id, cookie, name):
    """Runs a task on the runner and waits until the daemon serves it; its
    id. A refused run closes the environment and fails."""
    answer = call(sdk_port, ZELTA, "RunTask", ("ZeltaTaskRunner", runner_id), "<name>%s</name>" % name, cookie)
    if answer.status != 200:
        env.close()
        raise AssertionError("RunTask failed: %s" % answer.fault_type)
    task = answer.returnval.text
    started.wait_for_log("ADD public task '%s'" % task, "register the task")
    return task


def park_wait(running, port, params, cookie, timeout):
    """A WaitForUpdatesEx on the daemon's collector sent and taken by the
    running daemon; its connection to read the answer from."""
    taken = running.count(WAIT_TAKEN)
    connection = send(port, ZUN, "WaitForUpdatesEx", COLLECTOR, params, cookie, timeout)
    try:
        running.wait_until(lambda: running.count(WAIT_TAKEN) > taken, "take the wait")
    except BaseException:
        connection.close()
        raise
    return connection


def start_with_tasks(env, sdk_port, program, args=(), runner_id=None, stay_us=None, grid_us=None, ready=(),
                     more_config=""):
    """Starts the daemon of env (a daemon.ManagedDaemon) with the SOAP plug-in
    on sdk_port and the task plug-in. runner_id: a task runner the program
    registers; stay_us, grid_us: the task's stay and the reaper's grid,
    shortened through the plug-in's test-only settings; more_config: further
    configuration sections. Returns the Daemon once it started, registered
    the runner and logged each (text, what) of ready."""
    config = """
  <plugins>
    <ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc>
    <ZeltaTaskSvc><library>%s</library></ZeltaTaskSvc>
  </plugins>%s""" % (sdk_port, TASK_PLUGIN, more_config)
    times = {}
    if stay_us is not None:
        times["ZELTA_TASKSVC_TEST_STAY_US"] = str(stay_us)
    if grid_us is not None:
        times["ZELTA_TASKSVC_TEST_GRID_US"] = str(grid_us)
    started = [("All services were started.", "start")]
    if runner_id is not None:
        started.append(("Registered managed object: 'zelta.TaskRunner:%s'" % runner_id,
                        "register the task runner %s" % runner_id))
    return env.start(config, program, args, env=times or None, ready=started + list(ready))
