"""Minimal management program for zeltatlrmgmtd.

Runs inside the daemon's embedded interpreter and holds the main thread until
SIGTERM or SIGINT.
"""
import signal
import sys
import threading

import _ZeltaMgmtServer  # noqa: F401  (built into the daemon)
import PyCppOvrel  # noqa: F401  (built into the daemon)


def main():
    stop = threading.Event()

    def on_signal(signum, _frame):
        sys.stderr.write("zeltamgmt: signal %d, stopping\n" % signum)
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    sys.stderr.write("zeltamgmt: management program running (%s)\n" % " ".join(sys.argv[1:]))
    sys.stderr.flush()
    while not stop.wait(0.5):
        pass
    return 0


if __name__ == "__main__":
    main()
