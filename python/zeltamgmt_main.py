"""Minimal management program for zeltatlrmgmtd.

Runs inside the daemon's embedded interpreter: initialises and starts the
management server, installs the access validator, registers a sample
Python-implemented managed object ("zelta.sample.Echo", from the preloaded
sample type library), the product's service object ("zelta.Service",
served over SOAP by the SDK endpoint), the debug system object
"zeltaDebugSystem" (the debug service plug-in answers its members "entity"
and the object browser's start, stop and status natively) and the task
runner ("zelta.TaskRunner", whose RunTask returns a manager task that the
task service plug-in then serves), the storage cluster's configuration and
object systems ("zelta-cluster-config-system", "zelta-cluster-object-system",
answering from the JSON file given by --cluster-data: see
zelta_cluster_objects.py), offers one dynamic type through its
dynamic-type manager (imported by the server at Start), holds the main thread
until SIGTERM or SIGINT, then stops the server and ends the process through
Exit.

Usage: zeltatlrmgmtd -c CONFIG [-l LOGDIR] zeltamgmt_main.py [--http-port N] [--object-id ID]
                                                             [--service-id ID] [--task-runner-id ID]
                                                             [--cluster-data FILE]
"""
import argparse
import json
import os
import signal
import sys
import time
import urllib.request

import _ZeltaMgmtServer as server
import PyCppOvrel
import zelta_cluster_objects


class SampleEcho(PyCppOvrel.ManagedObject):
    """Implements zelta.sample.Echo in Python."""

    def Echo(self, text):
        return text

    def Noop(self):
        return None

    def Sum(self, a, b):
        return a + b

    def Names(self, names):
        return list(reversed(names))


class ZeltaService(PyCppOvrel.ManagedObject):
    """Implements zelta.Service, the product's own API object."""

    def Echo(self, text):
        if not text:
            raise PyCppOvrel.Fault("ostra.fault.InvalidArgument", "text is empty", invalidProperty="text")
        return text

    def WhoAmI(self):
        facts = server.GetCurrentUserAndLocale()
        return facts[0] if facts else ""

    def CheckAccess(self, first, second):
        """Its parameters' objects need System.Read: the caller may read both."""
        return self.WhoAmI()

    def SetLabel(self, label):
        """Its privilege is "dynamic": the access validator decides."""
        return label


class ZeltaDebugSystem(PyCppOvrel.ManagedObject):
    """Implements zelta.ZeltaDebugSystem; the debug service plug-in answers
    the members it overrides, this object the others."""

    def ZeltaQueryPythonVersion(self):
        return sys.version.split()[0]


DEBUG_SYSTEM_ID = "zeltaDebugSystem"


class TaskRunner(PyCppOvrel.ManagedObject):
    """Implements zelta.TaskRunner: starts a task at the manager and returns
    the manager's task, which the daemon then serves until it is done.
    Callers need the product's privilege Zelta.Task.Run.

    The manager here is the fake manager (tests/fakes/fakemgr) at the HTTP
    port the daemon was given; its task driver makes the task."""

    def __init__(self, moType, moId, http_port):
        PyCppOvrel.ManagedObject.__init__(self, moType, moId)
        self._http_port = http_port

    def RunTask(self, name):
        if not name:
            raise PyCppOvrel.Fault("ostra.fault.InvalidArgument", "name is empty", invalidProperty="name")
        body = json.dumps({"name": name, "user": "zeltamgmtd"}).encode()
        request = urllib.request.Request("http://127.0.0.1:%d/fakemgr/tasks" % self._http_port, data=body,
                                         method="POST", headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                task = json.load(answer)["task"]
        except (OSError, ValueError, KeyError) as error:
            raise PyCppOvrel.Fault("ostra.fault.SystemError", "cannot start task %s" % name,
                                   reason="the manager did not start the task: %s" % error)
        return PyCppOvrel.MoRef("zun.Task", task)


# ---- dynamic types -----------------------------------------------------------
# The server asks the object "ha-dynamic-type-manager-python" at Start for the
# types it should add to the runtime (all, or those named in the configuration
# section ZeltaMgmtServer/dynamicTypes).

DYNAMIC_TYPE_MANAGER_ID = "ha-dynamic-type-manager-python"
REFLECT = "ostra.reflect.DynamicTypeManager"


def reflect_object(kind, **props):
    return PyCppOvrel.DataObject(REFLECT + "." + kind, **props)


class DynamicTypeManager(PyCppOvrel.ManagedObject):
    """Implements ostra.reflect.DynamicTypeManager: answers the types whose
    name contains the filter's substring (every type without a filter)."""

    def __init__(self, moId, dataTypes):
        PyCppOvrel.ManagedObject.__init__(self, REFLECT, moId)
        self._dataTypes = dataTypes

    def QueryTypeInfo(self, filterSpec):
        substring = getattr(filterSpec, "typeSubstr", None) if filterSpec is not None else None
        return reflect_object("AllTypeInfo",
                              dataTypeInfo=[t for t in self._dataTypes if not substring or substring in t.name])


def offer_dynamic_types():
    """The program's one dynamic type: zelta.dynamic.Note {text, priority?}."""
    note = reflect_object("DataTypeInfo", name="zelta.dynamic.Note", propertyTypeInfo=[
        reflect_object("PropertyTypeInfo", name="text", type="string"),
        reflect_object("PropertyTypeInfo", name="priority", type="int", optional=True)])
    return DynamicTypeManager(DYNAMIC_TYPE_MANAGER_ID, [note])


# ---- validation --------------------------------------------------------------

def validator(moRef, method, args):
    """Allows every call; a validator denies a call by raising PyCppOvrel.Fault."""
    return None


def say(text):
    sys.stderr.write("zeltamgmt: %s\n" % text)
    sys.stderr.flush()


# The bundled configuration (config/zeltatlrmgmtd.xml) names its libraries
# and the API socket relative to the repository root.
REPOSITORY_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def start_failure_hint():
    if os.path.realpath(os.getcwd()) == os.path.realpath(REPOSITORY_ROOT):
        return ""
    return ("; relative paths in the configuration are resolved against the working directory:"
            " start the daemon from %s (as scripts/run.sh does) or give absolute paths" % REPOSITORY_ROOT)


def main(argv):
    parser = argparse.ArgumentParser(prog="zeltamgmt_main.py")
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--object-id", default="zelta-sample-echo")
    parser.add_argument("--service-id", default="zelta-service")
    parser.add_argument("--task-runner-id", default="zelta-task-runner")
    parser.add_argument("--cluster-data", metavar="FILE", default=None,
                        help="JSON data of the storage clusters (default: none)")
    options = parser.parse_args(argv)

    # The handler only records the signal: taking a lock there (an Event,
    # the output stream) could wait for the one the interrupted main thread
    # holds.
    signals = []

    def on_signal(signum, _frame):
        signals.append(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    try:
        server.Init("zelta", httpPort=options.http_port)
    except RuntimeError as error:
        say("cannot start: %s%s" % (error, start_failure_hint()))
        sys.exit(1)
    server.RegisterValidator(validator)
    offer_dynamic_types()  # the binding holds it under its id
    try:
        server.Start()
    except PyCppOvrel.Fault as fault:
        # a listener that cannot listen, a plug-in that cannot start: the
        # fault names the cause; what did start is stopped again
        say("cannot start: %s" % fault)
        server.Stop()
        sys.exit(1)
    objects = [("sample", SampleEcho("zelta.sample.Echo", options.object_id)),
               ("service", ZeltaService("zelta.Service", options.service_id)),
               ("debug system", ZeltaDebugSystem("zelta.ZeltaDebugSystem", DEBUG_SYSTEM_ID)),
               ("task runner", TaskRunner("zelta.TaskRunner", options.task_runner_id, options.http_port))]
    objects += zelta_cluster_objects.cluster_objects(options.cluster_data)
    for what, managed in objects:
        try:
            server.RegisterObject(managed)
        except PyCppOvrel.Fault as fault:
            say("%s object not registered: %s" % (what, fault))
    say("management server started")
    while not signals:
        time.sleep(0.5)
    say("signal %d, stopping" % signals[0])
    server.Stop()
    say("management server stopped")
    server.Exit()


if __name__ == "__main__":
    main(sys.argv[1:])
