"""The program's command line, exit statuses and start, run as a process."""
import json
import os
import socket
import unittest

import daemon

USAGE = (
    "usage: {0} [OPTION] ... [ file ] [arg] ...\n"
    "Options:\n"
    "    -h             Display this help message and exit\n"
    "    -v             Display version information and exit\n"
    "    -s             Initialize SSL module\n"
    "    -p <prefix>    Python prefix directory for search path\n"
    "    -l <logDir>    Log file directory\n"
    "    -c <cfg>       Default configuration file\n"
    "    -u <userCfg>   User configuration file\n"
)

# ASan and TSan builds run on the sanitizer's allocator, which has no tuning.
SANITIZER_ALLOCATOR = os.environ.get("ZELTA_SANITIZE", "") in ("address", "thread")

# Writes what the interpreter saw to the file named by REPORT.
REPORT_PROGRAM = """
import json, os, sys
import _ZeltaMgmtServer, PyCppOvrel
with open(os.environ["REPORT"], "w") as f:
    json.dump({"argv": sys.argv, "optimize": sys.flags.optimize,
               "switch": sys.getswitchinterval(), "quiet": sys.flags.quiet}, f)
"""


def config(*, main=None, args=(), optimize=None, log_level="verbose", console=False, extra=""):
    svc = ""
    if main is not None or args or optimize is not None:
        svc = "<ZeltaMgmtServer><pythonSvc>"
        if optimize is not None:
            svc += "<optimize>%d</optimize>" % optimize
        if main is not None:
            svc += "<main>%s</main>" % main
        svc += "".join("<arg>%s</arg>" % a for a in args)
        svc += "</pythonSvc></ZeltaMgmtServer>"
    return ("<config><log><level>%s</level><outputToConsole>%s</outputToConsole></log>%s%s</config>"
            % (log_level, "true" if console else "false", svc, extra))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = daemon.Workdir()
        self.report = self.dir.join("report.json")
        self.program = self.dir.file("prog.py", REPORT_PROGRAM)
        self.env = {"REPORT": self.report}

    def tearDown(self):
        self.dir.cleanup()

    def report_data(self):
        with open(self.report) as f:
            return json.load(f)

    def test_options_that_end_at_once(self):
        cases = [
            ([], 1, USAGE.format(daemon.DAEMON)),
            (["-h"], 0, USAGE.format(daemon.DAEMON)),
            (["-h", "-v"], 0, USAGE.format(daemon.DAEMON)),
            (["-v"], 0, "Halvex TollanServer zeltatlrmgmtd 8.0.1 build-100\n"),
            (["-z"], 1, ""),
            (["-c"], 1, ""),
            (["-u"], 1, ""),
            (["-l"], 1, ""),
            (["-p"], 1, ""),
        ]
        for args, status, stdout in cases:
            with self.subTest(args=args):
                p = daemon.run(args)
                self.assertEqual(p.returncode, status)
                self.assertEqual(p.stdout, stdout)
                if status == 1 and args:
                    # only the C library's own diagnostic
                    self.assertRegex(p.stderr, r"^\S+: (invalid option|option requires an argument) -- '\w'\n$")

    def test_words_reach_the_python_program(self):
        cfg = self.dir.file("cfg.xml", config())
        cases = [
            (["-c", cfg, self.program, "-x", "--y", "z"], [self.program, "-x", "--y", "z"]),
            (["-c", cfg, "--", self.program, "-c", "x"], [self.program, "-c", "x"]),
            (["-c", cfg, self.program, "--", "-h"], [self.program, "--", "-h"]),
        ]
        for args, argv in cases:
            with self.subTest(args=args):
                p = daemon.run(args, env=self.env)
                self.assertEqual(p.returncode, 0, p.stderr)
                data = self.report_data()
                self.assertEqual(data["argv"], argv)
                self.assertEqual(data["optimize"], 2)
                self.assertEqual(data["quiet"], 1)
                self.assertAlmostEqual(data["switch"], 0.01)

    def test_configured_main_program(self):
        cases = [
            # (configuration, command-line words, expected argv or None for "missed", optimize)
            (config(main=self.program, args=["a", "", "b"], optimize=1), [], [self.program, "a", "b"], 1),
            (config(main=self.program, optimize=0), [self.program, "w"], [self.program, "w"], 2),
            (config(args=["a"], optimize=1), [], None, None),
            (config(main="", args=["a"]), [], None, None),
            (config(), [], None, None),
        ]
        for i, (cfg_text, words, argv, optimize) in enumerate(cases):
            with self.subTest(case=i):
                if os.path.exists(self.report):
                    os.unlink(self.report)
                cfg = self.dir.file("cfg%d.xml" % i, cfg_text)
                p = daemon.run(["-c", cfg] + words, env=self.env)
                if argv is None:
                    self.assertEqual(p.returncode, 255)
                    self.assertEqual(p.stderr, "Missed python main file\n")
                    self.assertFalse(os.path.exists(self.report))
                else:
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertEqual(self.report_data()["argv"], argv)
                    self.assertEqual(self.report_data()["optimize"], optimize)

    def test_bad_configuration_files(self):
        missing = self.dir.join("missing.xml")
        broken = self.dir.file("broken.xml", "<config>\n<log></config>\n")
        good = self.dir.file("good.xml", config())
        cases = [
            (["-c", missing, self.program], "Unexpected error: Cannot read configuration file '%s': " % missing),
            (["-c", broken, self.program], "Unexpected error: %s:2: mismatched tag\n" % broken),
            (["-c", good, "-u", broken, self.program], "Unexpected error: %s:2: mismatched tag\n" % broken),
        ]
        for args, stderr_start in cases:
            with self.subTest(args=args):
                p = daemon.run(args, env=self.env)
                self.assertEqual(p.returncode, 255)
                self.assertEqual(p.stdout, "")
                self.assertTrue(p.stderr.startswith(stderr_start), p.stderr)
                self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                self.assertFalse(os.path.exists(self.report))

    def test_python_status_becomes_the_process_status(self):
        cfg = self.dir.file("cfg.xml", config())
        cases = [
            ("import sys\nsys.exit(7)\n", 7),
            ("raise RuntimeError('boom')\n", 1),
            ("pass\n", 0),
        ]
        for source, status in cases:
            with self.subTest(source=source):
                prog = self.dir.file("status.py", source)
                p = daemon.run(["-c", cfg, prog])
                self.assertEqual(p.returncode, status, p.stderr)

    def test_log_file_allocator_lines_and_quick_exit(self):
        cfg = self.dir.file("cfg.xml", config(log_level="verbose"))
        logdir = self.dir.join("logs")
        ncpu = len(os.sched_getaffinity(0))
        env = dict(self.env)
        env.pop("MALLOC_ARENA_MAX", None)
        p = daemon.run(["-c", cfg, "-l", logdir, self.program], env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        log = daemon.read(os.path.join(logdir, "zeltatlrmgmtd.log"))
        if SANITIZER_ALLOCATOR:
            self.assertIn("[Default] allocator tuning skipped: sanitizer allocator\n", log)
            self.assertNotIn("narenas_limit", log)
        else:
            self.assertRegex(log, r"verbose ZELTA\[\d+\] \[Default\] narenas_limit = \d+\n")
            self.assertIn("[Default] mmap_threshold = 131072\n", log)
        self.assertRegex(log, r"warning ZELTA\[\d+\] \[zeltatlrmgmtd\] Quick exit zeltatlrmgmtd!\n$")
        self.assertGreaterEqual(ncpu, 1)

        env["MALLOC_ARENA_MAX"] = "1"
        env["MALLOC_MMAP_THRESHOLD_"] = "65536"
        logdir2 = self.dir.join("logs2")
        p = daemon.run(["-c", cfg, "-l", logdir2, self.program], env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        log = daemon.read(os.path.join(logdir2, "zeltatlrmgmtd.log"))
        self.assertNotIn("narenas_limit", log)
        self.assertNotIn("mmap_threshold", log)
        self.assertIn("Quick exit zeltatlrmgmtd!", log)

    def test_console_output_follows_the_configuration(self):
        cfg = self.dir.file("cfg.xml", config(log_level="info", console=True))
        p = daemon.run(["-c", cfg, self.program], env=self.env)
        self.assertEqual(p.returncode, 0)
        self.assertIn("Quick exit zeltatlrmgmtd!", p.stderr)
        self.assertNotIn("narenas_limit", p.stderr)  # level 6 is above "info"

    def test_interactive_shell_and_application_name(self):
        cfg = self.dir.file("cfg.xml", config(console=True))
        script = "import os\nopen(os.environ['REPORT'], 'w').write('ran')\n"
        cases = [
            (["-i", "-t"], "zeltamgmt-sh"),
            (["-t", "-i"], "zeltamgmt-test"),
            (["-i"], "zeltamgmt-sh"),
        ]
        for opts, name in cases:
            with self.subTest(opts=opts):
                logdir = self.dir.join("log-" + "".join(opts))
                p = daemon.run(opts + ["-c", cfg, "-l", logdir], env=self.env, stdin_text=script)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(daemon.read(self.report), "ran")
                self.assertTrue(os.path.exists(os.path.join(logdir, name + ".log")))
                # no console log output in the interactive shell
                self.assertNotIn("Quick exit", p.stderr)
        logdir = self.dir.join("log-t")
        p = daemon.run(["-t", "-c", cfg, "-l", logdir, self.program], env=self.env)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.path.exists(os.path.join(logdir, "zeltamgmt-test.log")))

    def test_ssl_option_starts(self):
        cfg = self.dir.file("cfg.xml", config())
        p = daemon.run(["-s", "-c", cfg, self.program], env=self.env)
        self.assertEqual(p.returncode, 0, p.stderr)


class BusySdkPort(unittest.TestCase):
    """The bundled program started with its SDK port held by another socket."""

    def setUp(self):
        self.env = daemon.ManagedDaemon("zelta-busy-port-e2e-")
        self.addCleanup(self.env.close)
        self.holder = socket.socket()
        self.addCleanup(self.holder.close)
        self.holder.bind(("127.0.0.1", 0))
        self.holder.listen(1)
        self.port = self.holder.getsockname()[1]

    def test_the_start_fails_with_one_line_naming_the_address_the_error_and_the_setting(self):
        crt, key = daemon.make_certificate(self.env.work)
        tunnel = os.path.join(self.env.work, "sdk-tunnel.sock")
        server = self.env.start("""
  <ZeltaMgmtServer>%s</ZeltaMgmtServer>
  <plugins>
    <ZeltaSoapSvc>
      <wsdlRoot>%s</wsdlRoot>
      <sdkPort>%d</sdkPort>
      <sdkTunnelPipeName>%s</sdkTunnelPipeName>
    </ZeltaSoapSvc>
  </plugins>""" % (daemon.ssl_config(crt, key), daemon.WSDL_DIR, self.port, tunnel),
            os.path.join(daemon.REPO, "python", "zeltamgmt_main.py"))
        self.assertEqual(server.wait(), 1, server.stderr)
        self.assertNotIn("Traceback", server.stderr)
        lines = [line for line in server.stderr.splitlines() if line.startswith("zeltamgmt: ")]
        self.assertEqual(len(lines), 1, server.stderr)
        self.assertTrue(lines[0].startswith("zeltamgmt: cannot start: "), lines[0])
        for part in ("127.0.0.1:%d" % self.port, "Address already in use", "plugins/ZeltaSoapSvc/sdkPort"):
            with self.subTest(part):
                self.assertIn(part, lines[0])
        self.assertEqual(server.count("Failed to start ZELTA management server: Cannot listen on 127.0.0.1:%d"
                                      % self.port), 1)
        # the tunnel endpoint, started before, was stopped again and its socket removed
        self.assertEqual(server.count("ZeltaSoapSvc was stopped."), 1)
        self.assertFalse(os.path.exists(tunnel))


if __name__ == "__main__":
    unittest.main()
