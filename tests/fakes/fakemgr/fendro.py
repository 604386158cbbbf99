"""The storage-monitoring service of the fake (namespace "fendro"): its
service instance, the storage manager with the registered providers, the
providers' descriptions and the service's tasks.

Registering or unregistering a provider answers a task; the task's states
are scripted: each poll of its information takes the next state of the
script in force when the task was made (the last state stays), and the
registration or unregistration takes effect when a poll first sees the task
succeed. A task that ends in error changes nothing."""
import datetime
import itertools
import uuid

from .inventory import ManagerFault
from .soap import Data, MoRef

SERVICE_INSTANCE = MoRef("FendroServiceInstance", "ServiceInstance")
STORAGE_MANAGER = MoRef("FendroStorageManager", "StorageManager")
STATES = ("queued", "running", "success", "error")
FINAL = ("success", "error")
DEFAULT_TASK_STATES = ("success",)
ONLINE = "online"
INFO_TYPES = ("PelunProviderInfo", "FendroProviderInfo")


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def _check_states(states):
    states = list(states)
    if not states or any(s not in STATES for s in states):
        raise ValueError("taskStates wants a non-empty list of %s" % ", ".join(STATES))
    return states


class Provider:
    """One registered provider and what QueryProviderInfo tells of it."""

    def __init__(self, uid, name, url, status=ONLINE, description=None, info_type="PelunProviderInfo",
                 ref_type="PelunProvider"):
        if info_type not in INFO_TYPES:
            raise ValueError("unknown provider information type %r" % info_type)
        self.uid, self.name, self.url, self.status = uid, name, url, status
        self.description, self.info_type = description, info_type
        self.ref = MoRef(ref_type, "provider-" + uid)     # another type: a listed object that is no provider

    @classmethod
    def from_json(cls, d):
        known = {"uid", "name", "url", "status", "description", "_type", "refType"}
        extra = set(d) - known
        if extra:
            raise ValueError("unknown provider keys: %s" % ", ".join(sorted(extra)))
        return cls(d.get("uid") or str(uuid.uuid4()), d["name"], d.get("url", ""), d.get("status"),
                   d.get("description"), d.get("_type", "PelunProviderInfo"), d.get("refType", "PelunProvider"))

    def info(self):
        props = {"uid": self.uid, "name": self.name, "description": self.description}
        if self.info_type == "PelunProviderInfo":
            props.update(url=self.url, status=self.status, providerId=self.uid)
        return Data(self.info_type, {k: v for k, v in props.items() if v is not None})

    def public(self):
        return {"uid": self.uid, "name": self.name, "url": self.url, "status": self.status,
                "description": self.description, "_type": self.info_type, "ref": self.ref.id}


class Task:
    """A registration or unregistration and the states its polls see."""

    def __init__(self, key, kind, subject, states):
        self.ref = MoRef("FendroTask", key)
        self.kind, self.subject = kind, subject     # "register" and a spec, or "unregister" and a uid
        self.script = list(states)
        self.state = "queued"
        self.polls = 0
        self.result = self.error = None
        self.start_time = _now()
        self.complete_time = None

    def info(self):
        props = {"key": self.ref.id, "task": self.ref, "object": STORAGE_MANAGER, "state": self.state,
                 "result": self.result, "error": self.error, "startTime": self.start_time,
                 "completionTime": self.complete_time}
        return Data("FendroTaskInfo", {k: v for k, v in props.items() if v is not None})

    def public(self):
        return {"key": self.ref.id, "kind": self.kind, "state": self.state, "polls": self.polls,
                "pending": list(self.script)}


class StorageMonitoring:
    def __init__(self, catalogue):
        self.cat = catalogue
        self.providers = []                 # in registration order
        self.tasks = {}                     # key -> Task
        self.task_states = list(DEFAULT_TASK_STATES)
        self.registrations = []             # {"spec", "task"} of every RegisterProvider_Task
        self.unregistrations = []           # {"providerId", "task"} of every UnregisterProvider_Task
        self._task_ids = itertools.count(1)
        self.handlers = {
            "QueryStorageManager": (SERVICE_INSTANCE.type, self.query_storage_manager),
            "QueryProvider": (STORAGE_MANAGER.type, self.query_provider),
            "RegisterProvider_Task": (STORAGE_MANAGER.type, self.register_provider),
            "UnregisterProvider_Task": (STORAGE_MANAGER.type, self.unregister_provider),
            "QueryProviderInfo": ("FendroProvider", self.query_provider_info),
            "QueryFendroTaskInfo": ("FendroTask", self.query_task_info),
            "QueryFendroTaskResult": ("FendroTask", self.query_task_result),
        }

    # ---- dispatch ---------------------------------------------------------

    def handler(self, method, this):
        entry = self.handlers.get(method)
        if entry is None or not self.cat.is_a(this.type, entry[0]) or not self._exists(this):
            return None
        return entry[1]

    def _exists(self, ref):
        if ref in (SERVICE_INSTANCE, STORAGE_MANAGER):
            return True
        if ref.type == "FendroTask":
            return ref.id in self.tasks
        provider = self._provider_by_ref(ref)
        return provider is not None and provider.ref.type == ref.type

    def _provider_by_ref(self, ref):
        return next((p for p in self.providers if p.ref.id == ref.id), None)

    # ---- calls --------------------------------------------------------------

    def query_storage_manager(self, call):
        return STORAGE_MANAGER

    def query_provider(self, call):
        return [p.ref for p in self.providers] or None

    def query_provider_info(self, call):
        return self._provider_by_ref(call.this).info()

    def register_provider(self, call):
        spec = call.args.get("providerSpec")
        if spec is None:
            raise ManagerFault("InvalidArgument", "providerSpec is unset", invalidProperty="providerSpec")
        name, url = spec.props.get("name"), spec.props.get("url")
        if not name:
            raise ManagerFault("InvalidArgument", "The provider has no name", invalidProperty="providerSpec.name")
        if "url" in dict(self.cat.all_props(spec.type)) and not url:
            raise ManagerFault("InvalidArgument", "The provider has no URL", invalidProperty="providerSpec.url")
        if url and any(p.url == url for p in self.providers):
            raise ManagerFault("AlreadyExists", "A provider at '%s' is registered" % url, name=url)
        task = self._task("register", spec)
        self.registrations.append({"spec": spec, "task": task.ref.id})
        return task.ref

    def unregister_provider(self, call):
        uid = call.args.get("providerId")
        if not any(p.uid == uid for p in self.providers):
            raise ManagerFault("NotFound", "No provider has the id '%s'" % uid)
        task = self._task("unregister", uid)
        self.unregistrations.append({"providerId": uid, "task": task.ref.id})
        return task.ref

    def _task(self, kind, subject):
        task = Task("fendro-task-%d" % next(self._task_ids), kind, subject, self.task_states)
        self.tasks[task.ref.id] = task
        return task

    def query_task_info(self, call):
        task = self.tasks[call.this.id]
        task.polls += 1
        if task.state not in FINAL and task.script:
            self._advance(task, task.script.pop(0) if len(task.script) > 1 else task.script[0])
        return task.info()

    def query_task_result(self, call):
        return self.tasks[call.this.id].result

    def _advance(self, task, state):
        task.state = state
        if state not in FINAL:
            return
        task.complete_time = _now()
        if state == "error":
            fault = "ProviderRegistrationFault" if task.kind == "register" else "ProviderUnregistrationFault"
            task.error = Data(fault, {})
        elif task.kind == "register":
            spec = task.subject
            provider = Provider(str(uuid.uuid4()), spec.props.get("name"), spec.props.get("url", ""), ONLINE,
                                spec.props.get("description"))
            self.providers.append(provider)
            task.result = provider.ref
        else:
            self.providers = [p for p in self.providers if p.uid != task.subject]

    # ---- control ------------------------------------------------------------

    def configure(self, value):
        """Scenario and control input: {"taskStates": [...], "providers": [...]}."""
        extra = set(value) - {"taskStates", "providers"}
        if extra:
            raise ValueError("unknown storage-monitoring keys: %s" % ", ".join(sorted(extra)))
        if "taskStates" in value:
            self.task_states = _check_states(value["taskStates"])
        if "providers" in value:
            self.providers = [Provider.from_json(p) for p in value["providers"]]

    def reset(self):
        self.providers, self.tasks = [], {}
        self.registrations, self.unregistrations = [], []
        self.task_states = list(DEFAULT_TASK_STATES)

    def public(self, to_json):
        return {"providers": [p.public() for p in self.providers],
                "registrations": [{"spec": to_json(r["spec"]), "task": r["task"]} for r in self.registrations],
                "unregistrations": list(self.unregistrations),
                "tasks": [t.public() for t in self.tasks.values()], "taskStates": list(self.task_states)}
