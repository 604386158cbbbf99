"""The request pipeline in the real daemon: the management program's calls
into _ZeltaMgmtServer, Python-implemented objects reached through the
adapter server, and the bundled management program's lifecycle."""
import json
import os
import re
import time
import unittest

import daemon
import daemon_program

SAMPLE_TYPES = os.environ.get("ZELTA_SAMPLE_TYPES", "")

# Runs in the daemon; records what it sees in the file named by REPORT.
PIPELINE_PROGRAM = r'''
import json, os, sys, threading
import _ZeltaMgmtServer as S
import PyCppOvrel as P

report = {}
''' + daemon_program.outcome_function() + r'''
class Echo(P.ManagedObject):
    def Echo(self, text):
        if text == "fault":
            raise P.Fault("ostra.fault.NotSupported", "not here")
        if text == "error":
            raise ValueError("bad text")
        if text == "context":
            return P.GetRequestContext()["operationID"]
        if text == "thread":
            return "main" if threading.current_thread() is threading.main_thread() else "other"
        return text.upper()
    def Sum(self, a, b):
        return a + b
    def Names(self, names):
        return list(reversed(names))

class Other(P.ManagedObject):
    pass

# Calls come as over TLS with the daemon's own certificate (that login skips
# the manager's privilege check).
def call(moId, method, args, moType="zelta.sample.Echo", certificate=os.environ["OWN_CERT"]):
    return outcome(P.InvokeThroughAdapterServer, moType, moId, method, args, "session-7", certificate)

report["cookie_before_init"] = outcome(S.GetCallerCookieId)
report["register_validator_before_init"] = outcome(S.RegisterValidator, len)
report["init"] = outcome(S.Init, "zelta")
report["init_again"] = outcome(S.Init, "zelta")
report["register_none"] = outcome(S.RegisterObject, None)
report["unregister_int"] = outcome(S.UnregisterObject, 5)
report["validator_not_callable"] = outcome(S.RegisterValidator, 3)
report["validator"] = outcome(S.RegisterValidator, lambda moRef, method, args: None)
report["import_none"] = outcome(S.ImportDynamicTypes, None)
report["import_types"] = outcome(S.ImportDynamicTypes, ["zelta.dynamic.Type"])
report["thumbprints"] = outcome(S.UpdateThumbprints, ["AA:BB", "AA:BB", "CC:DD"])
report["thumbprints_bad"] = outcome(S.UpdateThumbprints, 1.5)
report["supported_apis"] = outcome(S.GetSupportedApis)
report["session_facts"] = [outcome(S.GetCallerVersion), outcome(S.GetCallerCookieId),
                           outcome(S.GetHttpSession), outcome(S.GetCurrentUserAndLocale)]

early = Echo("zelta.sample.Echo", "echo-early")
report["register_before_start"] = outcome(S.RegisterObject, early)
report["call_before_start"] = call("echo-early", "echo", ["x"])
report["start"] = outcome(S.Start)
late = Echo("zelta.sample.Echo", "echo-late")
report["register_after_start"] = outcome(S.RegisterObject, late)
report["register_twice"] = outcome(S.RegisterObject, late)
other = Other("zelta.sample.Other", "other-1")
S.RegisterObject(other)
untyped = Echo("no.such.Type", "untyped-1")
report["register_untyped"] = outcome(S.RegisterObject, untyped)

report["lookup"] = S.LookupObject("echo-early") is early
report["lookup_unknown"] = outcome(S.LookupObject, "nobody")
report["objects"] = sorted(o._moId for o in S.GetObjects())

report["echo_early"] = call("echo-early", "echo", ["hi"])
report["echo_late"] = call("echo-late", "echo", ["there"])
report["fault"] = call("echo-early", "echo", ["fault"])
report["error"] = call("echo-early", "echo", ["error"])
report["context"] = call("echo-early", "echo", ["context"])
report["thread"] = call("echo-early", "echo", ["thread"])
report["sum"] = call("echo-early", "sum", [40, 2])
report["sum_overflow"] = call("echo-early", "sum", [2**31 - 1, 1])
report["names"] = call("echo-early", "names", [["a", "b", "c"]])
report["unknown_object"] = call("nobody", "echo", ["x"])
report["wrong_type"] = call("other-1", "echo", ["x"])
report["no_login"] = call("echo-early", "echo", ["x"], certificate=None)
report["foreign_certificate"] = call("echo-early", "echo", ["x"], certificate=os.environ["OTHER_CERT"])
report["no_certificate"] = call("echo-early", "echo", ["x"], certificate="")

answers = []
lock = threading.Lock()
def caller(n):
    for i in range(25):
        got = call("echo-late", "echo", ["t%d-%d" % (n, i)])
        with lock:
            answers.append(got == ["ok", ("t%d-%d" % (n, i)).upper()])
threads = [threading.Thread(target=caller, args=(n,)) for n in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
report["concurrent"] = [len(answers), all(answers)]

report["unregister"] = outcome(S.UnregisterObject, "echo-late")
report["after_unregister"] = call("echo-late", "echo", ["x"])
report["stop"] = outcome(S.Stop)
report["after_stop"] = call("echo-early", "echo", ["x"])

with open(os.environ["REPORT"], "w") as f:
    json.dump(report, f)
sys.stdout.flush()
sys.stderr.flush()
S.Exit()
sys.stderr.write("Exit returned\n")
os._exit(3)
'''


def config(log_dir, extra=""):
    return ("<config><log><level>verbose</level><outputToConsole>false</outputToConsole></log>"
            "<ZeltaMgmtServer><preload-libs><lib>%s</lib></preload-libs>%s</ZeltaMgmtServer>"
            "</config>" % (SAMPLE_TYPES, extra))


class Pipeline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = daemon.Workdir()
        cls.report_path = cls.dir.join("report.json")
        cls.log_dir = cls.dir.join("logs")
        supported = "<pythonSvc><supportedApis><api>qor</api><api></api><api>fendro</api></supportedApis></pythonSvc>"
        own_crt, own_key = daemon.make_certificate(cls.dir.path, "own")
        other_crt, _ = daemon.make_certificate(cls.dir.path, "other")
        cfg = cls.dir.file("cfg.xml", config(cls.log_dir, supported + daemon.ssl_config(own_crt, own_key)))
        program = cls.dir.file("pipeline.py", PIPELINE_PROGRAM)
        cls.proc = daemon.run(["-c", cfg, "-l", cls.log_dir, program],
                              env={"REPORT": cls.report_path, "OWN_CERT": own_crt, "OTHER_CERT": other_crt},
                              timeout=120)
        cls.report = json.loads(daemon.read(cls.report_path)) if os.path.exists(cls.report_path) else {}
        cls.log = daemon.log_lines(cls.log_dir)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_program_ends_through_exit_with_status_0(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertTrue(self.report, self.proc.stderr)
        self.assertNotIn("Exit returned", self.proc.stderr)

    def test_module_functions_and_their_argument_errors(self):
        r = self.report
        cases = [
            ("cookie_before_init", ["ok", None]),
            ("register_validator_before_init", ["ok", None]),
            ("init", ["ok", None]),
            ("init_again", ["ok", None]),
            ("register_none", ["error", "TypeError"]),
            ("unregister_int", ["error", "TypeError"]),
            ("validator_not_callable", ["error", "TypeError"]),
            ("validator", ["ok", None]),
            ("import_none", ["ok", None]),
            # not a dynamic-type description: the type check's mismatch
            ("import_types", ["fault", "ostra.RuntimeFault",
                              "Expected type "
                              "'Ovrel::Reflect::DynamicTypeManager::AllTypeInfo', got 'Ovrel::Array<std::__cxx11::"
                              "basic_string<char, std::char_traits<char>, std::allocator<char> > >'", {}]),
            ("thumbprints", ["ok", None]),
            ("thumbprints_bad", ["fault", "ostra.RuntimeFault",
                                 "Cannot convert Python float to a runtime value", {}]),
            ("supported_apis", ["ok", ["qor", "fendro"]]),
            ("session_facts", [["ok", None], ["ok", ""], ["ok", None], ["ok", None]]),
            ("lookup", True),
            ("lookup_unknown", ["ok", None]),
            ("objects", ["echo-early", "echo-late", "other-1", "untyped-1"]),
        ]
        for key, expected in cases:
            with self.subTest(key):
                self.assertEqual(r.get(key), expected)

    def test_registration_only_while_starting_or_started(self):
        r = self.report
        self.assertEqual(r["register_before_start"], ["ok", None])
        self.assertEqual(r["call_before_start"][:2], ["fault", "ostra.fault.ManagedObjectNotFound"])
        self.assertEqual(r["start"], ["ok", None])
        self.assertEqual(r["register_after_start"], ["ok", None])
        self.assertEqual(r["register_twice"], ["ok", None])
        registered = [line for line in self.log if "Registered managed object: 'zelta.sample.Echo:echo-late'" in line]
        self.assertEqual(len(registered), 1)
        self.assertEqual(r["register_untyped"][:2], ["fault", "ostra.RuntimeFault"])
        # A framework exception reaches Python as a runtime fault with its text alone.
        self.assertEqual(r["register_untyped"][2],
                         "Unknown managed object type: no.such.Type")

    def test_calls_into_python_objects(self):
        r = self.report
        cases = [
            ("echo_early", ["ok", "HI"]),
            ("echo_late", ["ok", "THERE"]),
            ("fault", ["fault", "ostra.fault.NotSupported", "not here", {}]),
            ("error", ["fault", "ostra.fault.SystemError", "", {"reason": "ValueError: bad text"}]),
            ("thread", ["ok", "other"]),
            ("sum", ["ok", 42]),
            ("sum_overflow", ["fault", "ostra.fault.SystemError", "", {"reason": "returnval: int out of range"}]),
            ("names", ["ok", ["c", "b", "a"]]),
            ("unknown_object", ["fault", "ostra.fault.ManagedObjectNotFound", "", {}]),
            ("wrong_type", ["fault", "ostra.fault.InvalidType", "",
                            {"argument": "Type Mismatch: expected: zelta.sample.Echo, found: zelta.sample.Other"}]),
            ("no_login", ["fault", "zun.fault.NotAuthenticated", "", {"privilegeId": ""}]),
            ("foreign_certificate", ["fault", "zun.fault.NotAuthenticated", "", {"privilegeId": ""}]),
            ("no_certificate", ["fault", "zun.fault.NotAuthenticated", "", {"privilegeId": ""}]),
            ("concurrent", [200, True]),
            ("after_unregister", ["fault", "ostra.fault.ManagedObjectNotFound", "", {}]),
            ("after_stop", ["fault", "ostra.fault.ManagedObjectNotFound", "", {}]),
        ]
        for key, expected in cases:
            with self.subTest(key):
                self.assertEqual(r.get(key), expected)
        self.assertTrue(r["context"][1].startswith("op-"), r["context"])

    def test_request_log_lines(self):
        invoking = [l for l in self.log if re.search(
            r"\[AdapterServer\] Invoking 'echo' on 'echo-early' session '(session-7|session-[0-9a-f]{16})' active ", l)]
        finished = [l for l in self.log if "[AdapterServer] Finished 'echo' on 'echo-early' (" in l]
        self.assertEqual(len(invoking), 10)  # calls of echo on echo-early, found or not, refused or not
        self.assertEqual(len(invoking), len(finished))
        self.assertTrue(any(l.endswith("ms): error") for l in finished))
        self.assertTrue(any(l.endswith("ms): done") for l in finished))
        # the own-certificate session logs in once and keeps its login
        logins = [l for l in self.log if "SSL thumbprint logged in as " in l]
        self.assertEqual(len(logins), 1, logins)
        # a foreign certificate is named; a client without one is refused without a line
        rejected = [l for l in self.log if "SSL thumbprint with '" in l and "' was rejected." in l]
        self.assertEqual(len(rejected), 1, rejected)
        self.assertNotIn("SSL thumbprint with '' was rejected.", rejected[0])

    def test_lifecycle_log_lines_in_order(self):
        expected = [
            "Setup Python intepreter. recursionLimit: 400, stackSizeKb: 256",
            "rlim_cur: ",
            "Initialized adapter server. maxPendingActivations: 1000",
            "Preloaded shared library: " + SAMPLE_TYPES,
            "Initialized ZELTA management server.",
            "Registered managed object: 'zelta.sample.Echo:echo-early'",
            "All services were started.",
            "Unregistered managed object: 'zelta.sample.Echo:echo-late'",
            "Unregistered managed object: 'zelta.sample.Echo:echo-early'",
            "All services were stopped.",
            "Exited ZELTA management server.",
        ]
        position = 0
        for text in expected:
            found = next((i for i in range(position, len(self.log)) if text in self.log[i]), None)
            self.assertIsNotNone(found, "%r not found after line %d" % (text, position))
            position = found + 1


# Init or Start fails; the program reports what it caught and ends.
FAILING_PROGRAM = r'''
import os, sys
import _ZeltaMgmtServer as S
import PyCppOvrel as P
try:
    S.Init("zelta")
except RuntimeError as error:
    print("init failed:", error)
    sys.stdout.flush()
    print("exit before init:", S.Exit())
    sys.stdout.flush()
    os._exit(4)
try:
    S.Start()
except P.Fault as fault:
    print("start failed:", fault.faultType, fault.msg)
    sys.stdout.flush()
S.Exit()
os._exit(3)
'''


# Starts with an object registered, then stops and exits.
STOPPING_PROGRAM = r'''
import os
import _ZeltaMgmtServer as S
import PyCppOvrel as P
class Echo(P.ManagedObject):
    pass
S.Init("zelta")
S.Start()
S.RegisterObject(Echo("zelta.sample.Echo", "kept-1"))
S.Exit()
os._exit(3)
'''


class Failures(unittest.TestCase):
    def setUp(self):
        self.dir = daemon.Workdir()
        self.log_dir = self.dir.join("logs")
        self.program = self.dir.file("failing.py", FAILING_PROGRAM)

    def tearDown(self):
        self.dir.cleanup()

    def test_failed_init_raises_runtime_error_and_logs(self):
        missing = self.dir.join("no-such-lib.so")
        cfg = self.dir.file("cfg.xml", config(self.log_dir).replace(SAMPLE_TYPES, missing))
        proc = daemon.run(["-c", cfg, "-l", self.log_dir, self.program])
        self.assertEqual(proc.returncode, 4, proc.stderr)
        self.assertIn("init failed: ", proc.stdout)
        self.assertIn("exit before init: None", proc.stdout)
        failed = [l for l in daemon.log_lines(self.log_dir) if "Failed to initialize ZELTA management server: " in l]
        self.assertEqual(len(failed), 1)
        self.assertIn(missing, failed[0])

    def test_exit_after_failed_start_skips_stop_and_ends_with_0(self):
        plugin = ("<plugins><ZeltaTestSvc><library>%s</library><failIn>start</failIn></ZeltaTestSvc></plugins>"
                  % os.environ["ZELTA_TEST_PLUGIN"])
        cfg = self.dir.file("cfg.xml", config(self.log_dir).replace("</config>", plugin + "</config>"))
        proc = daemon.run(["-c", cfg, "-l", self.log_dir, self.program])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("start failed: ostra.RuntimeFault ZeltaTestSvc fails in start",
                      proc.stdout)
        log = daemon.log_lines(self.log_dir)
        self.assertTrue(any("Exited ZELTA management server." in l for l in log))
        self.assertFalse(any("All services were started." in l for l in log))
        self.assertFalse(any("All services were stopped." in l for l in log))


    def test_plugin_failing_to_stop_does_not_abort_stop(self):
        # ZeltaTovanSvc stops after ZeltaTestSvc (name order).
        rest = os.path.join(os.environ["ZELTA_BUILD_DIR"], "plugins", "rest", "libZeltaTovanSvc.so")
        plugins = ("<plugins><ZeltaTestSvc><library>%s</library><failIn>stop</failIn></ZeltaTestSvc>"
                   "<ZeltaTovanSvc><library>%s</library><apiPipeName>%s</apiPipeName></ZeltaTovanSvc></plugins>"
                   % (os.environ["ZELTA_TEST_PLUGIN"], rest, self.dir.join("api-pipe")))
        program = self.dir.file("stopping.py", STOPPING_PROGRAM)
        cfg = self.dir.file("cfg.xml", config(self.log_dir).replace("</config>", plugins + "</config>"))
        proc = daemon.run(["-c", cfg, "-l", self.log_dir, program])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        log = daemon.log_lines(self.log_dir)
        failed = [i for i, l in enumerate(log) if "Failed to stop plug-in ZeltaTestSvc: " in l]
        self.assertEqual(len(failed), 1, log)
        self.assertIn("ZeltaTestSvc fails in stop", log[failed[0]])
        later = [i for i, l in enumerate(log) if "ZeltaTovanSvc was stopped." in l]
        self.assertEqual(len(later), 1)
        self.assertGreater(later[0], failed[0])
        for text in ["Unregistered managed object: 'zelta.sample.Echo:kept-1'", "All services were stopped.",
                     "Exited ZELTA management server."]:
            with self.subTest(text):
                self.assertTrue(any(text in l for l in log), text)
        self.assertFalse(os.path.exists(self.dir.join("api-pipe")))
        self.assertTrue(any("Initialized Property Collector 'zelta-property-collector'" in l for l in log))

    def test_without_the_property_collector_start_and_stop_skip_it(self):
        program = self.dir.file("stopping.py", STOPPING_PROGRAM)
        cfg = self.dir.file("cfg.xml", config(self.log_dir, "<propertyCollector><enable>false</enable>"
                                                            "</propertyCollector>"))
        proc = daemon.run(["-c", cfg, "-l", self.log_dir, program])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        log = daemon.log_lines(self.log_dir)
        self.assertFalse(any("Property Collector" in l for l in log), log)
        for text in ["All services were started.", "All services were stopped.", "Exited ZELTA management server."]:
            with self.subTest(text):
                self.assertTrue(any(text in l for l in log), text)


class BundledProgram(unittest.TestCase):
    def setUp(self):
        self.dir = daemon.Workdir()

    def tearDown(self):
        self.dir.cleanup()

    def run_until_started(self, args, log_dir):
        """Runs the bundled program until the server started, then stops it with SIGTERM."""
        with daemon.Daemon(args + ["-l", log_dir, os.path.join(daemon.REPO, "python", "zeltamgmt_main.py"),
                                   "--object-id", "sample-1"], log_dir) as server:
            server.wait_for_log("All services were started.", "start the server")
            time.sleep(0.3)
            status = server.stop()
        return status, server.stderr

    def test_runs_until_sigterm_then_stops_and_exits(self):
        log_dir = self.dir.join("logs")
        cfg = self.dir.file("cfg.xml", config(log_dir))
        status, err = self.run_until_started(["-c", cfg], log_dir)
        self.assertEqual(status, 0, err)
        log = daemon.log_lines(log_dir)
        for text in ["Registered managed object: 'zelta.sample.Echo:sample-1'",
                     "All services were stopped.",
                     "Unregistered managed object: 'zelta.sample.Echo:sample-1'",
                     "Exited ZELTA management server."]:
            with self.subTest(text):
                self.assertTrue(any(text in l for l in log), text)
        self.assertIn("zeltamgmt: management server stopped", err)

    def test_without_the_sample_types_the_fault_names_what_is_missing(self):
        log_dir = self.dir.join("logs")
        status, err = self.run_until_started([], log_dir)
        self.assertEqual(status, 0, err)
        self.assertIn("zeltamgmt: sample object not registered: ostra.RuntimeFault: "
                      "Unknown managed object type: zelta.sample.Echo\n", err)

    def test_bundled_configuration_from_another_directory_fails_with_one_line(self):
        elsewhere = self.dir.join("elsewhere")
        os.mkdir(elsewhere)
        proc = daemon.run(["-c", os.path.join(daemon.REPO, "python", "config", "zeltatlrmgmtd.xml"),
                           "-l", self.dir.join("logs"), os.path.join(daemon.REPO, "python", "zeltamgmt_main.py")],
                          cwd=elsewhere)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertNotIn("Traceback", proc.stderr)
        lines = [l for l in proc.stderr.splitlines() if l.startswith("zeltamgmt: ")]
        self.assertEqual(len(lines), 1, proc.stderr)
        # the first relative path the server reads (the certificate's key) names the problem
        self.assertRegex(lines[0], r"^zeltamgmt: cannot start: .*'build/.*"
                                   r"start the daemon from %s \(as scripts/run.sh does\)" % re.escape(daemon.REPO))

if __name__ == "__main__":
    unittest.main()
