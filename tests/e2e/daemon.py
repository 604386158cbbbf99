"""Helpers to run the real zeltatlrmgmtd in a temporary directory."""
import os
import subprocess
import tempfile

DAEMON = os.environ.get("ZELTA_DAEMON", "")


class Workdir:
    """A temporary directory holding configuration files and Python programs."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="zelta-e2e-")
        self.path = self._tmp.name

    def file(self, name, content):
        path = os.path.join(self.path, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def cleanup(self):
        self._tmp.cleanup()


def run(args, cwd=None, env=None, stdin_text=None, timeout=30):
    """Runs the daemon with args; returns the completed process (text mode)."""
    full_env = dict(os.environ)
    full_env["PYTHONUNBUFFERED"] = "1"
    if env:
        full_env.update(env)
    return subprocess.run(
        [DAEMON] + list(args),
        cwd=cwd,
        env=full_env,
        input=stdin_text if stdin_text is not None else "",
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()
