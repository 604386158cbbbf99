"""Minimal management program for zeltatlrmgmtd.

Runs inside the daemon's embedded interpreter: initialises and starts the
management server, installs the access validator, registers a sample
Python-implemented managed object ("zelta.sample.Echo", from the preloaded
sample type library), holds the main thread until SIGTERM or SIGINT, then
stops the server and ends the process through Exit.

Usage: zeltatlrmgmtd -c CONFIG [-l LOGDIR] zeltamgmt_main.py [--http-port N] [--object-id ID]
"""
import argparse
import signal
import sys
import threading

import _ZeltaMgmtServer as server
import PyCppOvrel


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


def validator(moRef, method, args):
    """Allows every call; a validator denies a call by raising PyCppOvrel.Fault."""
    return None


def say(text):
    sys.stderr.write("zeltamgmt: %s\n" % text)
    sys.stderr.flush()


def main(argv):
    parser = argparse.ArgumentParser(prog="zeltamgmt_main.py")
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--object-id", default="zelta-sample-echo")
    options = parser.parse_args(argv)

    stop = threading.Event()

    def on_signal(signum, _frame):
        say("signal %d, stopping" % signum)
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    server.Init("zelta", httpPort=options.http_port)
    server.RegisterValidator(validator)
    server.Start()
    sample = SampleEcho("zelta.sample.Echo", options.object_id)
    try:
        server.RegisterObject(sample)
    except PyCppOvrel.Fault as fault:
        say("sample object not registered: %s" % fault)
    say("management server started")
    while not stop.wait(0.5):
        pass
    server.Stop()
    say("management server stopped")
    server.Exit()


if __name__ == "__main__":
    main(sys.argv[1:])
