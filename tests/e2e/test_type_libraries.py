"""The storage-lifecycle and data-protection type libraries in the real
daemon: the program's own storage-lifecycle types, and the data-protection
types of a library that only the preload-libs list brings in, found by name
after start-up and used through the adapter server."""
import json
import os
import re
import unittest

import daemon
import daemon_program

KESH_TYPES = os.environ.get("ZELTA_KESH_TYPES", "")
# The build folder under test: the bundled configuration names build/, which
# in a sanitizer run is another build whose libraries lack the instrumentation.
BUILD_DIR = daemon.BUILD_DIR

PROGRAM = r'''
import json, os
import _ZeltaMgmtServer as S
import PyCppOvrel as P

report = {}
''' + daemon_program.outcome_function(with_error_text=True) + r'''
# The calls come as over TLS with the daemon's own certificate.
CERT = os.environ["OWN_CERT"]

class Protection(P.ManagedObject):
    def Sync(self, spec):
        if spec.initiatorId == "busy":
            raise P.Fault("kesh.fault.SyncInProgress", "a sync runs", syncId="sync-0")
        report["seen"] = [spec._GetTypeName(), spec.pe._GetTypeName(), spec.transportProvider]
        result = P.DataObject("kesh.ProtectionService.SyncOp.Result", task=P.MoRef("zun.Task", "task-" + spec.initiatorId))
        return P.DataObject("kesh.ProtectionService.SyncOp", result=result)

class Task(P.ManagedObject):
    def DravCancelTask(self):
        report["cancelled"] = True

S.Init("zelta")
S.RegisterValidator(lambda moRef, method, args: None)
S.Start()
report["kesh_register"] = outcome(S.RegisterObject, Protection("kesh.ProtectionService", "protection-1"))
report["drav_register"] = outcome(S.RegisterObject, Task("drav.Task", "task-1"))

spec = P.DataObject("kesh.ProtectionService.SyncOp.Spec", pe=P.DataObject("kesh.LocalDiskProtectedEntity", id="disks-1"),
                    transportProvider="tp-1", initiatorId="backup-7")
def sync(s):
    op = P.InvokeThroughAdapterServer("kesh.ProtectionService", "protection-1", "sync", [s], "session-1", CERT)
    return [op._GetTypeName(), op.result._GetTypeName(), op.result.task.type, op.result.task.id]
report["sync"] = outcome(sync, spec)
busy = P.DataObject("kesh.ProtectionService.SyncOp.Spec", pe=P.DataObject("kesh.ProtectedEntity"),
                    transportProvider="tp-1", initiatorId="busy")
report["sync_busy"] = outcome(sync, busy)
report["cancel"] = outcome(P.InvokeThroughAdapterServer, "drav.Task", "task-1", "cancel", [], "session-1", CERT)
# Results and faults the caller drops as soon as they arrive, while the
# worker still unwinds the call that gave them.
drops = int(os.environ.get("DROPPED_ANSWERS", "0"))
if drops:
    outcomes = [outcome(sync, busy if i % 2 else spec)[0] for i in range(drops)]
    report["dropped"] = [outcomes.count("ok"), outcomes.count("fault")]
S.Stop()
with open(os.environ["REPORT"], "w") as f:
    json.dump(report, f)
S.Exit()
'''


def config(log_dir, libs, ssl):
    preload = "".join("<lib>%s</lib>" % lib for lib in libs)
    return ("<config><log><level>verbose</level><outputToConsole>false</outputToConsole></log>"
            "<ZeltaMgmtServer><preload-libs>%s</preload-libs>%s</ZeltaMgmtServer></config>" % (preload, ssl))


def bundled_preload_libs():
    """The preload-libs entries of the bundled configuration, resolved
    against the repository root as scripts/run.sh starts the daemon there,
    with its build/ standing for the build folder under test."""
    text = daemon.read(os.path.join(daemon.REPO, "python", "config", "zeltatlrmgmtd.xml"))
    section = re.search(r"<preload-libs>(.*?)</preload-libs>", text, re.S).group(1)
    libs = re.findall(r"<lib>(.*?)</lib>", section)
    return [os.path.join(BUILD_DIR, lib[len("build/"):]) if lib.startswith("build/") else os.path.join(daemon.REPO, lib)
            for lib in libs]


class TypeLibraries(unittest.TestCase):
    def run_daemon(self, libs, env=None):
        work = daemon.Workdir()
        self.addCleanup(work.cleanup)
        report = work.join("report.json")
        crt, key = daemon.make_certificate(work.path)
        cfg = work.file("cfg.xml", config(work.join("logs"), libs, daemon.ssl_config(crt, key)))
        program = work.file("program.py", PROGRAM)
        proc = daemon.run(["-c", cfg, "-l", work.join("logs"), program],
                          env=dict(env or {}, REPORT=report, OWN_CERT=crt), timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        log = daemon.read(work.join("logs", "zeltatlrmgmtd.log"))
        return json.loads(daemon.read(report)), log

    def check_preloaded(self, report):
        self.assertEqual(report["kesh_register"], ["ok", None])
        self.assertEqual(report["sync"], ["ok", ["kesh.ProtectionService.SyncOp", "kesh.ProtectionService.SyncOp.Result",
                                                 "zun.Task", "task-backup-7"]])
        self.assertEqual(report["seen"], ["kesh.ProtectionService.SyncOp.Spec", "kesh.LocalDiskProtectedEntity", "tp-1"])
        self.assertEqual(report["sync_busy"], ["fault", "kesh.fault.SyncInProgress", "a sync runs", {"syncId": "sync-0"}])

    def test_preloaded_data_protection_types_are_found_by_name(self):
        self.assertTrue(KESH_TYPES, "ZELTA_KESH_TYPES not set")
        report, log = self.run_daemon([KESH_TYPES])
        self.check_preloaded(report)
        self.assertIn("Preloaded shared library: %s" % KESH_TYPES, log)
        # the program's own storage-lifecycle types are there too
        self.assertEqual(report["drav_register"], ["ok", None])
        self.assertEqual(report["cancel"], ["ok", None])

    def test_answers_dropped_at_once_leave_the_worker_nothing_to_race(self):
        # The sanitizer builds stop the daemon at a race or a use after free.
        self.assertTrue(KESH_TYPES, "ZELTA_KESH_TYPES not set")
        report, _ = self.run_daemon([KESH_TYPES], {"DROPPED_ANSWERS": "400"})
        self.check_preloaded(report)
        self.assertEqual(report["dropped"], [200, 200])

    def test_without_the_preload_no_data_protection_type_is_known(self):
        report, _ = self.run_daemon([])
        self.assertEqual(report["kesh_register"][:2], ["fault", "ostra.RuntimeFault"])
        self.assertIn("Unknown managed object type: kesh.ProtectionService", report["kesh_register"][2])
        self.assertNotEqual(report["sync"][0], "ok")
        self.assertEqual(report["drav_register"], ["ok", None])
        self.assertEqual(report["cancel"], ["ok", None])

    def test_bundled_configuration_preloads_the_data_protection_library(self):
        libs = bundled_preload_libs()
        kesh = [lib for lib in libs if os.path.basename(lib) == "libkesh-types.so"]
        self.assertEqual(len(kesh), 1, libs)
        missing = [lib for lib in libs if not os.path.exists(lib)]
        self.assertEqual(missing, [], "bundled preload libraries missing from %s" % BUILD_DIR)
        report, _ = self.run_daemon(libs)
        self.check_preloaded(report)


if __name__ == "__main__":
    unittest.main()
