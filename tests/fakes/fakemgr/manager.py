"""The fake manager's objects and what each call does: service instance,
session manager, authorization manager and proxy service."""
import contextlib
import datetime
import hmac
import re
import secrets
import threading
import uuid

from . import fendro
from . import inventory as inv
from . import storage as stor
from .soap import Data, MoRef

SESSION_COOKIE = "halvex_soap_session"

SERVICE_INSTANCE = MoRef("ServiceInstance", "ServiceInstance")
SESSION_MANAGER = MoRef("SessionManager", "SessionManager")
AUTHORIZATION_MANAGER = MoRef("AuthorizationManager", "AuthorizationManager")
PROXY_SERVICE = MoRef("ProxyService", "ProxyService")
ROOT_FOLDER = inv.ROOT_FOLDER
OBJECTS = (SERVICE_INSTANCE, SESSION_MANAGER, AUTHORIZATION_MANAGER, PROXY_SERVICE)
# Methods a caller without a session may call; every other method of the
# manager's API needs one (NotAuthenticated otherwise).
ANONYMOUS_METHODS = frozenset({"RetrieveServiceContent", "Login", "GetCurrentSession"})
_LOCALE = re.compile(r"[A-Za-z]{2,8}(_[A-Za-z0-9]{2,8})*")


class Fault(Exception):
    """A call's fault answer: the fault object and its message."""

    def __init__(self, wire, message="", code="soapenv:Server", **props):
        super().__init__(message or wire)
        self.data = Data(wire, {k: v for k, v in props.items() if v is not None})
        self.message = message
        self.code = code


class Call:
    """What a handler sees of one request."""

    def __init__(self, this, args, cookie, csrf, peer, namespace="zun"):
        self.this, self.args, self.cookie, self.csrf, self.peer = this, args, cookie, csrf, peer
        self.namespace = namespace      # the request's API namespace ("zun", "zelta", "fendro")
        self.set_cookie = None          # session cookie value to send back
        self.csrf_out = None            # CSRF token to send back


class Session:
    def __init__(self, user, locale, peer):
        self.key = str(uuid.uuid4())
        self.cookie = secrets.token_urlsafe(24)
        self.csrf = secrets.token_hex(16)
        self.user = user
        self.locale = locale
        self.peer = peer
        self.login_time = datetime.datetime.now(datetime.timezone.utc)

    def record(self):
        return Data("UserSession", {"key": self.key, "userName": self.user, "loginTime": self.login_time,
                                    "locale": self.locale, "ipAddress": self.peer})

    def public(self):
        return {"key": self.key, "userName": self.user, "locale": self.locale, "cookie": self.cookie,
                "csrf": self.csrf, "loginTime": self.login_time.isoformat()}


class Manager:
    def __init__(self, users, privileges=None, locale="en", csrf_required=False, api_version="", catalogue=None,
                 wait_limit=inv.DEFAULT_WAIT_LIMIT):
        self.users = dict(users)                    # user name -> password
        # user -> {entity id or "*": granted ids ("*": all)}; a plain list grants on every entity
        self.privileges = {u: {k: set(v) for k, v in (p.items() if isinstance(p, dict) else [("*", p)])}
                           for u, p in (privileges or {}).items()}
        self.default_locale = locale
        self.csrf_required = csrf_required
        self.api_version = api_version
        self.sessions = {}                          # cookie -> Session
        self.running = {}                           # method -> calls taken, not yet answered
        self.endpoints = []                         # Data of ProxyServiceEndpointSpec kinds
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.inventory = inv.Inventory(catalogue, self.cond, wait_limit)
        self.fendro = fendro.StorageMonitoring(catalogue)
        self.host_agents = {}                       # host id -> HostAgent (its own endpoint)
        self.storage = stor.Storage()
        self.inventory.sources.append(self.storage)
        self.handlers = {
            "RetrieveServiceContent": self.retrieve_service_content,
            "Login": self.login, "GetCurrentSession": self.get_current_session,
            "TerminateSessions": self.terminate_sessions, "IsSessionActive": self.is_session_active,
            "CheckPrivilegesOnEntities": self.check_privileges_on_entities,
            "GetEndpointList": self.get_endpoint_list, "AddEndpoint": self.add_endpoint,
            "RemoveEndpoint": self.remove_endpoint,
        }

    def call(self, method, call):
        with self.lock, self._running(method):
            if call.namespace == "fendro":
                return self._call_object(method, call, self.fendro.handler(method, call.this))
            if method not in ANONYMOUS_METHODS and self._session_of(call) is None:
                raise Fault("NotAuthenticated", "The call %s needs a session" % method, privilegeId="System.View",
                            object=call.this)
            if call.this in OBJECTS and self.handlers.get(method) is not None:
                owner = {"RetrieveServiceContent": SERVICE_INSTANCE,
                         "CheckPrivilegesOnEntities": AUTHORIZATION_MANAGER,
                         "GetEndpointList": PROXY_SERVICE, "AddEndpoint": PROXY_SERVICE,
                         "RemoveEndpoint": PROXY_SERVICE}.get(method, SESSION_MANAGER)
                if call.this == owner:
                    return self.handlers[method](call)
            if call.this == stor.RESOURCE_MODEL and method == "KeshQuery":
                return self.resource_model_query(call)
            return self._call_object(method, call, self.inventory.handler(method, call.this))

    @contextlib.contextmanager
    def _running(self, method):
        """Counts the call as taken until it is answered (under the lock)."""
        self.running[method] = self.running.get(method, 0) + 1
        try:
            yield
        finally:
            self.running[method] -= 1
            if not self.running[method]:
                del self.running[method]

    def running_calls(self):
        """{method: calls taken and not yet answered}. Read under the lock
        every call holds while it runs, so a counted wait is parked in its
        wait (a cancel from now on reaches it)."""
        with self.lock:
            return dict(self.running)

    def _call_object(self, method, call, handler):
        if handler is None:
            raise Fault("ManagedObjectNotFound", "The object '%s' has no method %s" % (call.this.id, method),
                        obj=call.this)
        try:
            return handler(call)
        except inv.ManagerFault as f:
            raise Fault(f.wire, f.message, **f.props)

    # Service instance
    def retrieve_service_content(self, call):
        about = Data("AboutInfo", {"name": "Fake manager", "fullName": "Fake manager for tests",
                                   "vendor": "zelta tests", "version": "1.0", "apiVersion": self.api_version,
                                   "instanceUuid": "00000000-0000-4000-8000-000000000001"})
        return Data("ServiceContent", {"about": about, "rootFolder": ROOT_FOLDER,
                                       "sessionManager": SESSION_MANAGER,
                                       "authorizationManager": AUTHORIZATION_MANAGER,
                                       "proxyService": PROXY_SERVICE, "viewManager": inv.VIEW_MANAGER,
                                       "propertyCollector": inv.PROPERTY_COLLECTOR})

    # Resource model
    def resource_model_query(self, call):
        spec = call.args.get("querySpec")
        try:
            props, rows = self.storage.query(spec.props if spec is not None else {})
        except inv.ManagerFault as f:
            raise Fault(f.wire, f.message, **f.props)
        return Data("KeshQueryResult", {"properties": props,
                                        "items": [Data("KeshQueryResultItem", {"values": r}) for r in rows]})

    # Session manager
    def login(self, call):
        user, password = call.args.get("userName", ""), call.args.get("password", "")
        known = self.users.get(user)
        if known is None or not hmac.compare_digest(known.encode(), password.encode()):
            raise Fault("InvalidLogin", "Cannot complete login due to an incorrect user name or password.")
        locale = call.args.get("locale")
        if locale is not None and not _LOCALE.fullmatch(locale):
            raise Fault("InvalidLocale", "Unknown locale '%s'" % locale)
        session = Session(user, locale or self.default_locale, call.peer)
        self.sessions[session.cookie] = session
        call.set_cookie, call.csrf_out = session.cookie, session.csrf
        return session.record()

    def _session_of(self, call):
        return self.sessions.get(call.cookie) if call.cookie else None

    def get_current_session(self, call):
        session = self._session_of(call)
        if session is None:
            return None
        if call.csrf is None:
            if self.csrf_required:
                raise Fault("NotAuthenticated", "The request carries no CSRF token", privilegeId="")
        elif not hmac.compare_digest(call.csrf.encode(), session.csrf.encode()):
            raise Fault("NotAuthenticated", "The CSRF token does not match the session", privilegeId="")
        return session.record()

    def terminate_sessions(self, call):
        keys = call.args.get("sessionKeys", [])
        by_key = {s.key: c for c, s in self.sessions.items()}
        missing = [k for k in keys if k not in by_key]
        if missing:
            raise Fault("NotFound", "No session with the key '%s'" % missing[0])
        for k in keys:
            del self.sessions[by_key[k]]
            self.inventory.end_session(by_key[k])
        return None

    def user_of(self, cookie):
        """The user whose session the cookie is, or None."""
        with self.lock:
            session = self.sessions.get(cookie) if cookie else None
            return session.user if session is not None else None

    def user_of_key(self, key):
        """The user whose session has the key, or None."""
        if not isinstance(key, str):
            return None
        with self.lock:
            return next((s.user for s in self.sessions.values() if s.key == key), None)

    def end_sessions_of(self, user):
        """Ends every session of the user (as an administrator would); the
        number ended."""
        with self.lock:
            ended = [c for c, s in self.sessions.items() if s.user == user]
            for c in ended:
                del self.sessions[c]
                self.inventory.end_session(c)
            return len(ended)

    def is_session_active(self, call):
        key, user = call.args.get("sessionKey"), call.args.get("userName")
        return any(s.key == key and s.user == user for s in self.sessions.values())

    # Authorization manager
    def check_privileges_on_entities(self, call):
        key = call.args.get("sessionKey")
        session = next((s for s in self.sessions.values() if s.key == key), None)
        if session is None:
            raise Fault("NotAuthenticated", "No session with that key", privilegeId="")
        by_entity = self.privileges.get(session.user, {})
        answer = []
        for entity in call.args.get("entities", []):
            granted = by_entity.get("*", set()) | by_entity.get(entity.id, set())
            avail = [Data("PrivilegeAvailability", {"privId": p, "isGranted": "*" in granted or p in granted})
                     for p in call.args.get("privIds", [])]
            answer.append(Data("EntityPrivilege", {"entity": entity, "privAvailability": avail}))
        return answer

    # Proxy service
    def get_endpoint_list(self, call):
        return list(self.endpoints) or None

    def _path(self, spec):
        return spec.props.get("serverNamespace") if spec is not None else None

    def add_endpoint(self, call):
        spec = call.args.get("spec")
        if spec is None:
            raise Fault("InvalidArgument", "spec is unset", code="soapenv:Client", invalidProperty="spec")
        if any(self._path(e) == self._path(spec) for e in self.endpoints):
            raise Fault("AlreadyExists", "An endpoint for '%s' exists" % self._path(spec),
                        name=self._path(spec))
        self.endpoints.append(spec)
        return None

    def remove_endpoint(self, call):
        spec = call.args.get("spec")
        path = self._path(spec)
        for i, e in enumerate(self.endpoints):
            if self._path(e) == path:
                del self.endpoints[i]
                return None
        raise Fault("NotFound", "No endpoint for '%s'" % path)

    def public(self):
        with self.lock:
            return {"sessions": [s.public() for s in self.sessions.values()],
                    "endpoints": [to_json(e) for e in self.endpoints], **self.inventory.public(),
                    "agents": [a.public() for a in self.host_agents.values()]}

    def fendro_public(self):
        with self.lock:
            return self.fendro.public(to_json)


def to_json(v):
    """A value as plain JSON: data objects as {"_type": wire, ...}, references
    as {"_moref": [type, id]}, date-times as text."""
    if isinstance(v, Data):
        return {"_type": v.type, **{k: to_json(x) for k, x in v.props.items()}}
    if isinstance(v, MoRef):
        return {"_moref": [v.type, v.id]}
    if isinstance(v, list):
        return [to_json(x) for x in v]
    if isinstance(v, datetime.datetime):
        return v.isoformat()
    return v


def from_json(v):
    if isinstance(v, dict) and "_moref" in v:
        return MoRef(*v["_moref"])
    if isinstance(v, dict):
        return Data(v["_type"], {k: from_json(x) for k, x in v.items() if k != "_type"})
    if isinstance(v, list):
        return [from_json(x) for x in v]
    return v
