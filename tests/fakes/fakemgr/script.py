"""Scripted failures per method and the call log."""
import json
import threading

MODES = ("down", "fault", "slow", "hold", "unset", "partial", "nocookie")
# The longest a "hold" rule without a "delay" keeps a call.
HOLD_LIMIT = 120.0
DROPS = ("entity", "privilege")


class Rule:
    """One scripted failure: mode, the method it applies to ("*" for all),
    how many calls it takes (-1: every call), and its details. A rule with
    a host applies to that host's endpoint ("*": every host's) instead of
    the manager's; one with a user only to calls in that user's sessions;
    one with a subject only to calls about a session of that user (whose
    "sessionKey" argument is one of that user's sessions: privilege checks)."""

    def __init__(self, method, mode, times=-1, delay=0.0, fault="SystemError", message="",
                 members=None, drop="entity", host=None, user=None, subject=None):
        if mode not in MODES:
            raise ValueError("unknown failure mode %r (one of %s)" % (mode, ", ".join(MODES)))
        self.method, self.mode, self.times = method, mode, int(times)
        self.delay, self.fault, self.message = float(delay), fault, message
        self.members = list(members or [])
        if drop not in DROPS:
            raise ValueError("unknown drop %r (one of %s)" % (drop, ", ".join(DROPS)))
        self.drop = drop
        self.host = host
        self.user = user
        self.subject = subject

    @classmethod
    def from_json(cls, d):
        known = {"method", "mode", "times", "delay", "fault", "message", "members", "drop", "host", "user",
                 "subject"}
        extra = set(d) - known
        if extra:
            raise ValueError("unknown rule keys: %s" % ", ".join(sorted(extra)))
        return cls(**d)


class Script:
    def __init__(self):
        self._rules = []
        self._lock = threading.Lock()
        self.holds = Holds()

    def add(self, rule):
        with self._lock:
            self._rules.append(rule)

    def clear(self):
        with self._lock:
            self._rules.clear()
        self.holds.release()

    def take(self, method, host=None, user=None, subject=None):
        """The first live rule for the method on the manager's endpoint, or
        on the host's (counting it used), for a call in a session of user
        (None: no session) about a session of subject (None: none), or None."""
        with self._lock:
            for rule in self._rules:
                where = rule.host is None if host is None else rule.host in (host, "*")
                whose = rule.user is None or rule.user == user
                about = rule.subject is None or rule.subject == subject
                if where and whose and about and rule.times != 0 and rule.method in (method, "*"):
                    if rule.times > 0:
                        rule.times -= 1
                    return rule
        return None


class Holds:
    """Calls kept waiting by "hold" rules until released (or their limit
    passes): how many wait now, and a release of those waiting."""

    def __init__(self):
        self._cond = threading.Condition()
        self._waiting = 0
        self._generation = 0

    def hold(self, limit):
        with self._cond:
            generation = self._generation
            self._waiting += 1
            self._cond.notify_all()
            try:
                self._cond.wait_for(lambda: self._generation != generation, timeout=limit)
            finally:
                self._waiting -= 1

    def waiting(self):
        with self._cond:
            return self._waiting

    def release(self):
        """Lets every waiting call go on; how many there were."""
        with self._cond:
            self._generation += 1
            self._cond.notify_all()
            return self._waiting


class CallLog:
    """Every SOAP call, in arrival order; also appended to a JSON-lines file
    when one is given."""

    def __init__(self, path=None):
        self._calls = []
        self._lock = threading.Lock()
        self._path = path
        if path:
            open(path, "w").close()

    def append(self, record):
        with self._lock:
            record["seq"] = len(self._calls) + 1
            self._calls.append(record)
            if self._path:
                with open(self._path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record, sort_keys=True) + "\n")

    def list(self):
        with self._lock:
            return list(self._calls)

    def clear(self):
        with self._lock:
            self._calls.clear()
