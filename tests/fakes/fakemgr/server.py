"""HTTP/1.1 front of the fake manager: SOAP calls on /sdk, and a small JSON
control interface under /fakemgr/ for tests (call log, scripted failures,
state)."""
import copy
import http.cookies
import http.server
import json
import os
import socket
import socketserver
import stat
import time
import urllib.parse

from . import inventory
from . import manager as mgr
from .script import HOLD_LIMIT, Rule
from .soap import CONTENT_TYPE, Data, Decoder, Encoder, SoapError

SDK_PATH = "/sdk"
# Answers name the manager's types whatever manager namespace asked; the
# storage-monitoring service answers in its own.
OWN_NAMESPACES = ("fendro",)
CONTROL = "/fakemgr/"
HIDDEN = "(hidden)"
SECRET_ARGS = ("password",)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fakemgr"

    def setup(self):
        super().setup()
        # Head and body go out in two writes: without this the body waits for
        # the client's delayed acknowledgement of the head (about 40 ms).
        if self.connection.family in (socket.AF_INET, socket.AF_INET6):
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, True)

    def log_message(self, fmt, *args):
        if self.server.fake.verbose:
            super().log_message(fmt, *args)

    def address_string(self):
        return self.client_address[0] if isinstance(self.client_address, tuple) else "unix"

    def _peer(self):
        return self.client_address[0] if isinstance(self.client_address, tuple) else "127.0.0.1"

    def _body(self):
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        return self.rfile.read(int(length)) if length else b""

    def _send(self, status, body, content_type, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status, value):
        self._send(status, json.dumps(value).encode(), "application/json")

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        fake = self.server.fake
        if fake.host is not None:
            return self._json(404, {"error": "no such resource"})
        if path == CONTROL + "calls":
            return self._json(200, fake.log.list())
        if path == CONTROL + "calls/running":
            return self._json(200, fake.manager.running_calls())
        if path == CONTROL + "state":
            return self._json(200, fake.manager.public())
        if path == CONTROL + "fendro":
            return self._json(200, fake.manager.fendro_public())
        if path == CONTROL + "held":
            return self._json(200, {"held": fake.script.holds.waiting()})
        self._json(404, {"error": "no such resource"})

    do_HEAD = do_GET

    def do_DELETE(self):
        path = urllib.parse.urlsplit(self.path).path
        self._body()
        fake = self.server.fake
        if fake.host is not None:
            return self._json(404, {"error": "no such resource"})
        if path == CONTROL + "calls":
            fake.log.clear()
        elif path == CONTROL + "failures":
            fake.script.clear()
        elif path == CONTROL + "fendro":
            with fake.manager.lock:
                fake.manager.fendro.reset()
        elif path.startswith(CONTROL + "sessions/"):
            return self._json(200, {"ended": fake.manager.end_sessions_of(
                urllib.parse.unquote(path[len(CONTROL + "sessions/"):]))})
        elif path.startswith(CONTROL + "tasks/"):
            try:
                with fake.manager.lock:
                    fake.manager.inventory.delete_task(path[len(CONTROL + "tasks/"):])
            except KeyError:
                return self._json(404, {"error": "no such task"})
        else:
            return self._json(404, {"error": "no such resource"})
        self._json(200, {})

    def do_POST(self):
        parts = urllib.parse.urlsplit(self.path)
        body = self._body()
        if parts.path.startswith(CONTROL) and self.server.fake.host is None:
            return self._control(parts.path[len(CONTROL):], body)
        if parts.path != SDK_PATH:
            return self._json(404, {"error": "no such resource"})
        self._soap(parts, body)

    def _control(self, what, body):
        fake = self.server.fake
        try:
            value = json.loads(body or b"null")
            if what == "failures":
                for d in value if isinstance(value, list) else [value]:
                    fake.script.add(fake.rule(d))
            elif what == "release":
                return self._json(200, {"released": fake.script.holds.release()})
            elif what == "endpoints":
                with fake.manager.lock:
                    fake.manager.endpoints = [mgr.from_json(e) for e in value]
            elif what.startswith("hosts/"):
                agent = fake.manager.host_agents.get(what[len("hosts/"):])
                if agent is None:
                    return self._json(404, {"error": "no such host"})
                agent.objects.configure(value or {})
                return self._json(200, agent.public())
            elif what == "fendro":
                with fake.manager.lock:
                    fake.manager.fendro.configure(value or {})
            elif what == "datastores":
                with fake.manager.lock:
                    storage = fake.manager.storage
                    for d in value.get("put", []):
                        storage.put(d)
                    for ident in value.get("remove", []):
                        storage.remove(ident)
                    fake.manager.inventory.changed()
                    return self._json(200, [d.public() for d in storage.datastores.values()])
            elif what == "tasks" or what.startswith("tasks/") or what in ("refused", "updates", "collector"):
                return self._json(200, self._inventory(what, value or {}))
            else:
                return self._json(404, {"error": "no such resource"})
        except (ValueError, TypeError, KeyError, inventory.ManagerFault) as e:
            return self._json(400, {"error": str(e)})
        self._json(200, {})

    def _inventory(self, what, value):
        manager = self.server.fake.manager
        inv = manager.inventory
        with manager.lock:
            if what == "tasks":
                entity = value.get("entity")
                task = inv.create_task(name=value.get("name", "zelta.fake.task"),
                                       description_id=value.get("descriptionId"),
                                       entity=mgr.MoRef(*entity) if entity else None,
                                       user=value.get("user", "zeltamgmtd"),
                                       cancelable=value.get("cancelable", True),
                                       state=value.get("state", "queued"), progress=value.get("progress"))
                return {"task": task.ref.id}
            if what.startswith("tasks/"):
                error = value.get("error")
                task = inv.update_task(what[len("tasks/"):], state=value.get("state"), progress=value.get("progress"),
                                       result=mgr.from_json(value.get("result")),
                                       error=mgr.from_json(error) if error is not None else None)
                return task.public()
            if what == "refused":
                inv.refused = set(value)
                return {}
            if what == "updates":
                changes = [dict(c, val=mgr.from_json(c.get("val"))) for c in value.get("changes", [])]
                return {"filters": inv.queue_raw(value["object"], value.get("kind", "modify"), changes)}
            if value.get("reset"):
                inv.reset_collector()
            return {}

    def _soap(self, parts, body):
        fake = self.server.fake
        cookie = _cookie(self.headers.get("Cookie"))
        query = urllib.parse.parse_qs(parts.query)
        csrf = (query.get(fake.csrf_name) or [self.headers.get(fake.csrf_name)])[0]
        record = {"path": self.path, "soapAction": self.headers.get("SOAPAction"), "cookie": cookie,
                  "csrf": csrf}
        if fake.host is not None:
            record["host"] = fake.host.id
        try:
            request, ns = fake.decoder.request(body)
            _check_action(record["soapAction"], ns, fake)
        except SoapError as e:
            record.update(method=None, outcome="fault:InvalidArgument", error=str(e))
            fake.log.append(record)
            fault = mgr.Fault("InvalidArgument", str(e), code="soapenv:Client")
            return self._send(500, fake.encoder.fault("zun", fault.data, fault.message, fault.code),
                              CONTENT_TYPE)
        api = ns[len("urn:"):]
        namespace = api if api in OWN_NAMESPACES else "zun"
        record.update(method=request.method, this=[request.this.type, request.this.id],
                      arguments={k: (HIDDEN if k in SECRET_ARGS else mgr.to_json(v))
                                 for k, v in request.args.items()},
                      context=mgr.to_json(request.context))
        rule = fake.script.take(request.method, fake.host.id if fake.host is not None else None,
                                fake.manager.user_of(cookie), fake.manager.user_of_key(request.args.get("sessionKey")))
        if rule is not None and rule.mode == "slow":
            time.sleep(rule.delay)
        if rule is not None and rule.mode == "hold":
            fake.script.holds.hold(rule.delay if rule.delay > 0 else HOLD_LIMIT)
        if rule is not None and rule.mode == "down":
            record["outcome"] = "down"
            fake.log.append(record)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        call = mgr.Call(request.this, request.args, cookie, csrf, self._peer(), api)
        headers = []
        try:
            if rule is not None and rule.mode == "fault":
                raise mgr.Fault(rule.fault, rule.message)
            result = (fake.host or fake.manager).call(request.method, call)
            if rule is not None and rule.mode == "partial":
                result = partial_answer(result, rule.drop)
            if rule is not None and rule.mode == "unset":
                if rule.members and isinstance(result, Data):
                    result = Data(result.type, {k: v for k, v in result.props.items() if k not in rule.members})
                else:
                    result = None
        except mgr.Fault as f:
            record["outcome"] = "fault:" + f.data.type
            fake.log.append(record)
            return self._send(500, fake.encoder.fault(namespace, f.data, f.message, f.code), CONTENT_TYPE)
        if call.set_cookie and not (rule is not None and rule.mode == "nocookie"):
            headers.append(("Set-Cookie", "%s=%s; Path=/; HttpOnly" % (mgr.SESSION_COOKIE, call.set_cookie)))
        if call.csrf_out:
            headers.append((fake.csrf_name, call.csrf_out))
        record["outcome"] = "result"
        fake.log.append(record)
        declared = fake.decoder.cat.result(request.method, request.this.type)
        payload = fake.encoder.response(request.method, namespace, result, declared.name if declared else "any")
        self._send(200, payload, CONTENT_TYPE, headers)


def partial_answer(result, drop):
    """A list answer less its last element ("entity"), or with each element's
    last privilege availability left out ("privilege")."""
    if not isinstance(result, list):
        return result
    if drop == "entity":
        return result[:-1]
    return [Data(d.type, dict(d.props, privAvailability=d.props.get("privAvailability", [])[:-1]))
            if isinstance(d, Data) else d for d in result]


def _cookie(header):
    if not header:
        return None
    jar = http.cookies.SimpleCookie()
    try:
        jar.load(header)
    except http.cookies.CookieError:
        return None
    morsel = jar.get(mgr.SESSION_COOKIE)
    return morsel.value if morsel is not None else None


def _check_action(action, ns, fake):
    versions = fake.namespaces.get(ns[len("urn:"):]) if ns.startswith("urn:") else None
    if versions is None:
        raise SoapError("unknown namespace %r" % ns)
    if action is None:
        raise SoapError("no SOAPAction")
    action = action.strip()
    if len(action) >= 2 and action[0] == action[-1] == '"':
        action = action[1:-1]
    prefix = ns + "/"
    if not action.startswith(prefix):
        raise SoapError("SOAPAction %r is not for %s" % (action, ns))
    kind = versions.get(action[len(prefix):])
    if kind is None or kind == "disabled":
        raise SoapError("unknown version in SOAPAction %r" % action)


class TcpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # as a real manager: a burst of connections is queued, not dropped
    request_queue_size = 1024


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
    request_queue_size = 1024

    def server_bind(self):
        path = self.server_address
        try:
            if stat.S_ISSOCK(os.lstat(path).st_mode):
                os.unlink(path)
        except FileNotFoundError:
            pass
        super().server_bind()


class Fake:
    """The parts one server shares: manager state, script, log and codecs."""

    def __init__(self, catalogue, manager, script, log, csrf_name, verbose=False):
        self.manager, self.script, self.log = manager, script, log
        self.decoder, self.encoder = Decoder(catalogue), Encoder(catalogue)
        self.csrf_name, self.verbose = csrf_name, verbose
        self.namespaces = {"zun": catalogue.versions}
        self.host = None                # the HostAgent of a host's endpoint

    def for_host(self, host):
        """The same parts for a host's endpoint: its calls go to host, share
        the log and the script, and it has no control interface."""
        other = copy.copy(self)
        other.host = host
        return other

    def rule(self, d):
        """A failure rule from its JSON form, its fault checked against the schema."""
        rule = Rule.from_json(d)
        faults = self.decoder.cat.data
        if rule.mode == "fault" and not (rule.fault in faults and faults[rule.fault].fault):
            raise ValueError("unknown fault type %r" % rule.fault)
        return rule


def serve(fake, host="127.0.0.1", port=0, unix=None):
    """Binds and returns the server (not yet serving)."""
    server = UnixServer(unix, Handler) if unix else TcpServer((host, port), Handler)
    server.fake = fake
    return server
