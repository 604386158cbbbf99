"""Test helpers: run the fake manager as a process and talk to it with
http.client and hand-written SOAP envelopes."""
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from unixhttp import UnixHTTPConnection

HERE = os.path.dirname(os.path.abspath(__file__))
ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
ZUN = "{urn:zun}"
VERSION = "7.0.3.0"
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/"'
            ' xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">%s<soapenv:Body>%s</soapenv:Body>'
            '</soapenv:Envelope>')
OBJECTS = {"RetrieveServiceContent": "ServiceInstance", "Login": "SessionManager",
           "GetCurrentSession": "SessionManager", "TerminateSessions": "SessionManager",
           "IsSessionActive": "SessionManager", "CheckPrivilegesOnEntities": "AuthorizationManager",
           "GetEndpointList": "ProxyService", "AddEndpoint": "ProxyService", "RemoveEndpoint": "ProxyService"}


def envelope(method, params="", header="", this=None):
    this = this or (OBJECTS[method], OBJECTS[method])
    head = "<soapenv:Header>%s</soapenv:Header>" % header if header else ""
    body = '<%s xmlns="urn:zun"><_this type="%s">%s</_this>%s</%s>' % (method, this[0], this[1], params, method)
    return (ENVELOPE % (head, body)).encode()


class Answer:
    def __init__(self, response):
        self.status = response.status
        self.headers = response.headers
        self.raw = response.read()
        self.root = ET.fromstring(self.raw) if self.raw.startswith(b"<?xml") else None

    @property
    def body(self):
        return self.root.find("{%s}Body" % ENV_NS)[0]

    @property
    def returnval(self):
        return self.body.find(ZUN + "returnval")

    @property
    def fault_type(self):
        detail = self.body.find("detail")
        return detail[0].get(XSI_TYPE) if detail is not None and len(detail) else None

    def cookie(self):
        value = self.headers.get("Set-Cookie", "")
        return value.split(";", 1)[0].split("=", 1)[1] if "=" in value else None


# Calls the fake answers without a session.
ANONYMOUS = ("RetrieveServiceContent", "Login", "GetCurrentSession")
CLIENT_USER, CLIENT_PASSWORD = "fakeclient", "client-secret"


def write_user_file(directory, name, password):
    """A login file NAME:PASSWORD only this user may read; its path."""
    path = os.path.join(directory, "user-%s" % name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("%s:%s\n" % (name, password))
    return path


class Fake:
    """One fake manager process; TCP on a free port unless unix is set.
    users (name: password) and the client's own user CLIENT_USER reach the
    fake in login files, never on its command line. Calls go in a session of
    CLIENT_USER, logged in on first need, unless they give a cookie or
    anonymous=True."""

    def __init__(self, *args, unix=False, scenario=None, users=None):
        self._session = None
        self.tmp = tempfile.TemporaryDirectory(prefix="fakemgr-test-")
        logins = dict(users or {}, **{CLIENT_USER: CLIENT_PASSWORD})
        for name, password in logins.items():
            args = ("--user-file", write_user_file(self.tmp.name, name, password)) + args
        self.port_file = os.path.join(self.tmp.name, "port")
        self.log_file = os.path.join(self.tmp.name, "calls.jsonl")
        self.unix = os.path.join(self.tmp.name, "mgr.sock") if unix else None
        cmd = [sys.executable, os.path.join(HERE, "fakemgr"), "--port-file", self.port_file,
               "--call-log", self.log_file] + list(args)
        if self.unix:
            cmd += ["--unix", self.unix]
        if scenario is not None:
            path = os.path.join(self.tmp.name, "scenario.json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            cmd += ["--scenario", path]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.proc.kill()
                error = self.proc.stderr.read()
                self.stop()
                raise RuntimeError("fakemgr did not start: %s" % error)
            time.sleep(0.02)
        with open(self.port_file) as f:
            self.where = f.read().strip()

    def connection(self, timeout=10):
        if self.unix:
            return UnixHTTPConnection(self.unix, timeout)
        return http.client.HTTPConnection("127.0.0.1", int(self.where), timeout=timeout)

    def session(self):
        """The cookie of the client's own session (a Login the first time)."""
        if self._session is None:
            answer = self.post("Login", "<userName>%s</userName><password>%s</password>"
                               % (CLIENT_USER, CLIENT_PASSWORD), anonymous=True)
            self._session = answer.cookie()
            if not self._session:
                raise RuntimeError("the client's login failed: %r" % answer.raw)
        return self._session

    def post(self, method, params="", header="", cookie=None, path="/sdk", headers=None, this=None,
             action=None, body=None, conn=None, anonymous=False):
        if cookie is None and not anonymous and method not in ANONYMOUS:
            cookie = self.session()
        own = conn is None
        conn = conn or self.connection()
        h = {"Content-Type": "text/xml; charset=utf-8",
             "SOAPAction": '"urn:zun/%s"' % VERSION if action is None else action}
        if cookie is not None:
            h["Cookie"] = "halvex_soap_session=%s" % cookie
        h.update(headers or {})
        conn.request("POST", path, body if body is not None else envelope(method, params, header, this), h)
        answer = Answer(conn.getresponse())
        if own:
            conn.close()
        return answer

    def control(self, verb, what, value=None):
        conn = self.connection()
        conn.request(verb, "/fakemgr/" + what, json.dumps(value).encode() if value is not None else None)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response.status, (json.loads(data) if data else None)

    def calls(self):
        return self.control("GET", "calls")[1]

    def reset(self):
        self.control("DELETE", "calls")
        self.control("DELETE", "failures")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
            self.tmp.cleanup()
