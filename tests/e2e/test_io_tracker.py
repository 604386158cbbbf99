"""The I/O tracker in the real daemon: the debug service plug-in sets its
threshold at initialisation, and file calls made afterwards by the Python
program are reported; a slow one made with the interpreter lock held also
gets the warning with its backtrace."""
import json
import os
import unittest

import daemon

# After Init (the plug-ins' initialisation): opens and stats a file through
# the interpreter, then opens a FIFO whose writer comes 1.5 s later through
# the C library with the interpreter lock held (ctypes.PyDLL keeps it).
PROGRAM = r'''
import ctypes, json, os, subprocess, sys
import _ZeltaMgmtServer as S
S.Init("zelta")
with open(os.environ["TARGET"]) as f:
    f.read()
os.stat(os.environ["TARGET"])
fifo = os.environ["FIFO"]
os.mkfifo(fifo)
writer = subprocess.Popen(["/bin/sh", "-c", 'sleep 1.5; echo x > "$0"', fifo])
libc = ctypes.PyDLL(None)
fd = libc.open(fifo.encode(), os.O_RDONLY)
os.close(fd)
writer.wait()
with open(os.environ["REPORT"], "w") as f:
    json.dump({"done": True}, f)
S.Exit()
'''


class IoTracker(unittest.TestCase):
    def run_daemon(self, threshold):
        work = daemon.Workdir()
        self.addCleanup(work.cleanup)
        target = work.file("tracked.txt", "x")
        cfg = work.file("cfg.xml", (
            "<config><log><level>verbose</level><outputToConsole>false</outputToConsole></log><plugins>"
            "<ZeltaSoapSvc><enabled>false</enabled></ZeltaSoapSvc>"
            "<ZeltaDbgSvc><ioTracker><thresholdSec>%d</thresholdSec></ioTracker></ZeltaDbgSvc>"
            "</plugins></config>" % threshold))
        program = work.file("program.py", PROGRAM)
        report = work.join("report.json")
        fifo = work.join("slow.fifo")
        proc = daemon.run(["-c", cfg, "-l", work.join("logs"), program],
                          env={"TARGET": target, "FIFO": fifo, "REPORT": report}, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(json.loads(daemon.read(report)), {"done": True})
        return target, fifo, daemon.log_lines(work.join("logs"))

    def warnings(self, log):
        return [i for i, l in enumerate(log) if "Python GIL is held to do expensive IO call by" in l]

    def test_every_call_is_reported_at_threshold_0_without_the_warning(self):
        target, fifo, log = self.run_daemon(0)
        self.assertTrue(any("Initialized IoTracker. thresholdSec: 0" in l for l in log))
        for call, path in (("open64", target), ("stat64", target), ("open64", fifo)):
            with self.subTest(call + " " + path):
                self.assertTrue(any("%s on '%s' took over " % (call, path) in l for l in log))
        self.assertEqual(self.warnings(log), [])

    def test_a_slow_call_with_the_interpreter_lock_held_is_warned(self):
        target, fifo, log = self.run_daemon(1)
        reported = [l for l in log if " took over " in l]
        self.assertEqual(len(reported), 1, reported)
        duration = int(reported[0].split("open64 on '%s' took over " % fifo)[1].split(" ms")[0])
        self.assertGreaterEqual(duration, 1000)
        warnings = self.warnings(log)
        self.assertEqual(len(warnings), 1)
        self.assertIn("took over", log[warnings[0] - 1])

    def test_nothing_is_reported_when_off(self):
        _, _, log = self.run_daemon(-1)
        self.assertFalse([l for l in log if "took over " in l])

if __name__ == "__main__":
    unittest.main()
