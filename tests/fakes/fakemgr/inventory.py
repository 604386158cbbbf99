"""Tasks, list views and the property collector of the fake manager.

Every method runs with the manager's lock held; WaitForUpdatesEx waits on
the manager's condition (which releases the lock), so other calls go on
while a client long-polls.

The property collector keeps, per filter, what it reported last: each wait
compares the objects a filter names now (its objects, and those reached
through traversal specs: a list view's "view" names its tasks) and their
selected properties with that, and answers enter (every selected property
assigned), modify (the changed properties assigned) and leave updates.
Versions are "<epoch>.<n>"; no version (or "") starts over: every object
enters again, and the answer comes at once (maybe without updates) so that
the client learns the version. A version of another epoch (after a collector reset) or not
the last one answered is refused with InvalidCollectorVersion. A wait with
nothing to report waits up to maxWaitSeconds (bounded by the limit), then
answers no result; CancelWaitForUpdates ends the waits in progress with
RequestCanceled. As at the manager, every session (by its cookie) has its
own collector: its filters, versions and cancels, which the other sessions
neither see nor touch; it goes when the session ends. Test hooks can queue raw updates (other properties, other
operations) for the filters that report an object."""
import datetime
import itertools

from .soap import Data, MoRef

VIEW_MANAGER = MoRef("ViewManager", "ViewManager")
ROOT_FOLDER = MoRef("Folder", "group-d1")
PROPERTY_COLLECTOR = MoRef("PropertyCollector", "propertyCollector")
STATES = ("queued", "running", "success", "error")
FINAL = ("success", "error")
DEFAULT_WAIT_LIMIT = 900


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


class ManagerFault(Exception):
    """Raised by inventory calls; the manager turns it into its Fault."""

    def __init__(self, wire, message, **props):
        super().__init__(message)
        self.wire, self.message, self.props = wire, message, props


class Task:
    def __init__(self, key, name, description_id, entity, user, cancelable):
        self.ref = MoRef("Task", key)
        self.name, self.description_id, self.entity, self.user = name, description_id, entity, user
        self.cancelable = cancelable
        self.cancelled = False
        self.state = "queued"
        self.progress = None
        self.result = None
        self.error = None
        self.description = None
        self.queue_time = _now()
        self.start_time = None
        self.complete_time = None

    def set_state(self, state, result=None, error=None):
        if state not in STATES:
            raise ManagerFault("InvalidArgument", "Unknown task state %r" % state, invalidProperty="state")
        if self.state in FINAL:
            raise ManagerFault("InvalidState", "Task %s has ended" % self.ref.id)
        if state != "queued" and self.start_time is None:
            self.start_time = _now()
        if state in FINAL:
            self.complete_time = _now()
            self.result = result if state == "success" else None
            self.error = (error or Data("SystemError", {"reason": "failed"})) if state == "error" else None
        self.state = state

    def info(self):
        props = {"key": self.ref.id, "task": self.ref, "name": self.name, "descriptionId": self.description_id,
                 "entity": self.entity, "entityName": self.entity.id if self.entity else None,
                 "state": self.state, "cancelled": self.cancelled, "cancelable": self.cancelable,
                 "error": self.error, "result": self.result, "progress": self.progress,
                 "reason": Data("TaskReasonUser", {"userName": self.user}),
                 "queueTime": self.queue_time, "startTime": self.start_time, "completeTime": self.complete_time,
                 "description": self.description}
        return Data("TaskInfo", {k: v for k, v in props.items() if v is not None})

    def public(self):
        return {"key": self.ref.id, "name": self.name, "state": self.state, "progress": self.progress,
                "cancelled": self.cancelled, "entity": self.entity.id if self.entity else None, "user": self.user}


class Collector:
    """The property collector of one session."""

    def __init__(self):
        self.filters = {}       # id -> Filter
        self.version = 0
        self.cancels = 0
        self.waits = 0          # waits in progress
        self.restarted = False  # dropped by a reset: its waits end


class Filter:
    def __init__(self, ref, spec):
        self.ref, self.spec = ref, spec
        self.reported = {}      # object id -> (MoRef, {path: value})
        self.raw = []           # queued raw ObjectUpdate Data


class Inventory:
    def __init__(self, catalogue, cond, wait_limit=DEFAULT_WAIT_LIMIT):
        self.cat, self.cond = catalogue, cond
        self.wait_limit = wait_limit
        self.tasks = {}                     # id -> Task
        self.views = {}                     # id -> [MoRef]
        self.container_views = {}           # id -> ([type names], recursive)
        # Models of other objects (hosts, clusters, datastores): each answers
        # exists(ref), prop(ref, name) -> (known, value), objects() and names
        # (the property names "all" selects).
        self.sources = []
        self.refused = set()                # task ids a view modification refuses
        self.collectors = {}                # session cookie (None: no session) -> Collector
        self._task_ids = itertools.count(1)
        self._view_ids = itertools.count(1)
        self._filter_ids = itertools.count(1)
        self.epoch = 1
        self.handlers = {
            "CreateListView": (VIEW_MANAGER.type, self.create_list_view),
            "CreateContainerView": (VIEW_MANAGER.type, self.create_container_view),
            "ModifyListView": ("ListView", self.modify_list_view),
            "DestroyView": ("View", self.destroy_view),
            "view": ("ManagedObjectView", self.view_property),
            "CreateFilter": (PROPERTY_COLLECTOR.type, self.create_filter),
            "DestroyPropertyFilter": (PROPERTY_COLLECTOR.type, self.destroy_filter),
            "WaitForUpdatesEx": (PROPERTY_COLLECTOR.type, self.wait_for_updates),
            "CancelWaitForUpdates": (PROPERTY_COLLECTOR.type, self.cancel_wait),
            "CancelTask": ("Task", self.cancel_task),
            "SetTaskState": ("Task", self.set_task_state),
            "UpdateProgress": ("Task", self.update_progress),
            "SetTaskDescription": ("Task", self.set_task_description),
            "info": ("Task", self.info_property),
        }

    # ---- dispatch ---------------------------------------------------------

    def handler(self, method, this):
        """The handler for method on this (a property read of a modelled
        object: its value), or None when this has no such method."""
        if not self.exists(this):
            return None
        entry = self.handlers.get(method)
        if entry is not None and self.cat.is_a(this.type, entry[0]):
            return entry[1]
        if self.cat.property(this.type, method) is not None:
            known, value = self._prop(this, method)
            if known:
                return lambda call: None if value == [] else value
        return None

    def exists(self, ref):
        if ref in (VIEW_MANAGER, PROPERTY_COLLECTOR):
            return True
        if ref.type == "Task":
            return ref.id in self.tasks
        if self.cat.is_a(ref.type, "View"):
            return ref.id in self.views or ref.id in self.container_views
        return any(s.exists(ref) for s in self.sources)

    def changed(self):
        self.cond.notify_all()

    # ---- views -------------------------------------------------------------

    def _resolvable(self, ref):
        return ref.type == "Task" and ref.id in self.tasks and ref.id not in self.refused

    def create_list_view(self, call):
        key = "session[fake]view-%d" % next(self._view_ids)
        self.views[key] = []
        unresolved = self._add(key, call.args.get("obj", []))
        if unresolved:
            del self.views[key]
            raise ManagerFault("InvalidArgument", "Unknown objects in the view", invalidProperty="obj")
        self.changed()
        return MoRef("ListView", key)

    def _add(self, key, refs):
        unresolved = []
        for ref in refs:
            if not self._resolvable(ref):
                unresolved.append(ref)
            elif ref not in self.views[key]:
                self.views[key].append(ref)
        return unresolved

    def modify_list_view(self, call):
        key = call.this.id
        unresolved = self._add(key, call.args.get("add", []))
        for ref in call.args.get("remove", []):
            if ref in self.views[key]:
                self.views[key].remove(ref)
        self.changed()
        return unresolved or None

    def create_container_view(self, call):
        container = call.args.get("container")
        if container != ROOT_FOLDER:
            raise ManagerFault("InvalidArgument", "The fake's container views start at the root folder",
                               invalidProperty="container")
        types = list(call.args.get("type") or [])
        unknown = [t for t in types if t not in self.cat.managed]
        if unknown:
            raise ManagerFault("InvalidArgument", 'Unknown type %s (types are wire names, as "Datastore")'
                               % unknown[0], invalidProperty="type")
        key = "session[fake]view-%d" % next(self._view_ids)
        self.container_views[key] = (types, bool(call.args.get("recursive")))
        self.changed()
        return MoRef("ContainerView", key)

    def _members(self, key):
        """A container view's objects: with recursion, every modelled object
        of its types (none named: of every type); without, none (the root
        folder holds only datacenters)."""
        types, recursive = self.container_views[key]
        if not recursive:
            return []
        return [r for s in self.sources for r in s.objects()
                if not types or any(self.cat.is_a(r.type, t) for t in types)]

    def destroy_view(self, call):
        self.views.pop(call.this.id, None)
        self.container_views.pop(call.this.id, None)
        self.changed()

    def view_property(self, call):
        return self._prop(call.this, "view")[1] or None

    # ---- tasks -------------------------------------------------------------

    def create_task(self, name="zelta.fake.task", description_id=None, entity=None, user="zeltamgmtd",
                    cancelable=True, state="queued", progress=None):
        key = "task-%d" % next(self._task_ids)
        task = Task(key, name, description_id or name, entity, user, cancelable)
        self.tasks[key] = task
        if state != "queued":
            task.set_state(state)
        task.progress = progress
        self.changed()
        return task

    def delete_task(self, key):
        if self.tasks.pop(key, None) is None:
            raise KeyError(key)
        for refs in self.views.values():
            refs[:] = [r for r in refs if r.id != key]
        self.changed()

    def update_task(self, key, state=None, progress=None, result=None, error=None):
        task = self.tasks[key]
        if progress is not None:
            task.progress = int(progress)
        if state is not None:
            task.set_state(state, result, error)
        self.changed()
        return task

    def cancel_task(self, call):
        task = self.tasks[call.this.id]
        if not task.cancelable:
            raise ManagerFault("NotSupported", "Task %s cannot be cancelled" % task.ref.id)
        task.set_state("error", error=Data("RequestCanceled", {}))
        task.cancelled = True
        self.changed()

    def set_task_state(self, call):
        self.tasks[call.this.id].set_state(call.args.get("state"), call.args.get("result"), call.args.get("fault"))
        self.changed()

    def update_progress(self, call):
        percent = call.args.get("percentDone")
        if not isinstance(percent, int) or not 0 <= percent <= 100:
            raise ManagerFault("InvalidArgument", "percentDone must be 0 to 100", invalidProperty="percentDone")
        task = self.tasks[call.this.id]
        if task.state != "running":
            raise ManagerFault("InvalidState", "Task %s is not running" % task.ref.id)
        task.progress = percent
        self.changed()

    def set_task_description(self, call):
        self.tasks[call.this.id].description = call.args.get("description")
        self.changed()

    def info_property(self, call):
        return self.tasks[call.this.id].info()

    # ---- property collector -------------------------------------------------

    def create_filter(self, call):
        spec = call.args.get("spec")
        if spec is None:
            raise ManagerFault("InvalidArgument", "spec is unset", invalidProperty="spec")
        ref = MoRef("PropertyCollector", "filter-%d" % next(self._filter_ids))
        self._collector(call).filters[ref.id] = Filter(ref, spec)
        self.changed()
        return ref

    def _collector(self, call):
        # the manager refuses collector calls without a session before they get here
        return self.collectors.setdefault(call.cookie, Collector())

    def end_session(self, cookie):
        """Drops an ended session's collector; its waits in progress end."""
        collector = self.collectors.pop(cookie, None)
        if collector is not None:
            collector.filters.clear()
            collector.cancels += 1
            self.changed()

    def _filters(self):
        return [f for c in self.collectors.values() for f in c.filters.values()]

    def destroy_filter(self, call):
        ref = call.args.get("filter")
        if ref is None or self._collector(call).filters.pop(ref.id, None) is None:
            raise ManagerFault("ManagedObjectNotFound", "No filter %s" % (ref.id if ref else ""),
                               obj=ref or PROPERTY_COLLECTOR)
        self.changed()

    def cancel_wait(self, call):
        self._collector(call).cancels += 1
        self.changed()

    def reset_collector(self):
        """Forgets every filter and starts a new version epoch (a restarted
        collector); the waits in progress end with RequestCanceled."""
        for collector in self.collectors.values():
            collector.filters.clear()
            collector.restarted = True
            collector.cancels += 1
        self.collectors.clear()
        self.epoch += 1
        self.changed()

    def queue_raw(self, key, kind="modify", changes=()):
        """Queues a raw object update for the task (or view) key in every
        filter that reports it now."""
        count = 0
        for f in self._filters():
            if key in f.reported:
                ref = f.reported[key][0]
                f.raw.append(Data("ObjectUpdate", {"kind": kind, "obj": ref, "changeSet": [
                    Data("PropertyChange", {k: v for k, v in c.items() if v is not None}) for c in changes]}))
                count += 1
        self.changed()
        return count

    def _token(self, collector):
        return "%d.%d" % (self.epoch, collector.version)

    def wait_for_updates(self, call):
        collector = self._collector(call)
        version = call.args.get("version") or ""
        options = call.args.get("options")
        seconds = options.props.get("maxWaitSeconds") if options is not None else None
        if seconds is None or seconds < 0 or seconds > self.wait_limit:
            seconds = self.wait_limit
        if version == "":
            for f in collector.filters.values():
                f.reported.clear()
        elif version != self._token(collector):
            raise ManagerFault("InvalidCollectorVersion", "Unknown version %s" % version)
        cancels = collector.cancels
        deadline = datetime.datetime.now().timestamp() + seconds
        collector.waits += 1
        try:
            while True:
                if collector.cancels != cancels:
                    raise ManagerFault("RequestCanceled", "The property collector restarted" if collector.restarted
                                       else "The wait was canceled")
                updates = self._collect(collector)
                if updates or version == "":
                    collector.version += 1
                    return Data("UpdateSet", {"version": self._token(collector), "filterSet": updates})
                remaining = deadline - datetime.datetime.now().timestamp()
                if remaining <= 0:
                    return None
                self.cond.wait(remaining)
        finally:
            collector.waits -= 1

    def _prop(self, ref, path):
        """(known, value) of a property path ("summary.url": a member of a
        data object property) of an object."""
        if ref.type == "Task" and path == "info":
            return True, self.tasks[ref.id].info()
        if path == "view" and ref.id in self.views and self.cat.is_a(ref.type, "ListView"):
            return True, list(self.views[ref.id])
        if path == "view" and ref.id in self.container_views and self.cat.is_a(ref.type, "ContainerView"):
            return True, self._members(ref.id)
        source = next((s for s in self.sources if s.exists(ref)), None)
        if source is None:
            return False, None
        head, _, rest = path.partition(".")
        known, value = source.prop(ref, head)
        while known and rest and value is not None:
            name, _, rest = rest.partition(".")
            value = value.props.get(name) if isinstance(value, Data) else None
        return known, value

    def _all_paths(self, ref):
        if ref.type == "Task":
            return ["info"]
        if self.cat.is_a(ref.type, "ManagedObjectView"):
            return ["view"]
        source = next((s for s in self.sources if s.exists(ref)), None)
        return list(source.names(ref)) if source is not None else []

    def _snapshot(self, spec):
        objects = {}

        def add(ref):
            if ref.id in objects:
                return
            values = {}
            for ps in spec.props.get("propSet", []):
                if not self.cat.is_a(ref.type, ps.props.get("type")):
                    continue
                paths = list(ps.props.get("pathSet", []))
                if ps.props.get("all"):
                    paths += [p for p in self._all_paths(ref) if p not in paths]
                for path in paths:
                    known, value = self._prop(ref, path)
                    if known:
                        values[path] = value
            objects[ref.id] = (ref, values)

        def traverse(ref, selections, depth):
            if depth > 8:
                return
            for sel in selections:
                if sel.type != "TraversalSpec" or not self.cat.is_a(ref.type, sel.props.get("type")):
                    continue
                known, value = self._prop(ref, sel.props.get("path"))
                if not known:
                    continue
                for target in value if isinstance(value, list) else [value]:
                    if isinstance(target, MoRef) and self.exists(target):
                        if not sel.props.get("skip"):
                            add(target)
                        traverse(target, sel.props.get("selectSet", []), depth + 1)

        for os_ in spec.props.get("objectSet", []):
            ref = os_.props.get("obj")
            if ref is None or not self.exists(ref):
                continue
            if not os_.props.get("skip"):
                add(ref)
            traverse(ref, os_.props.get("selectSet", []), 0)
        return objects

    def _collect(self, collector):
        answer = []
        for f in collector.filters.values():
            now = self._snapshot(f.spec)
            updates = []
            for key, (ref, values) in now.items():
                old = f.reported.get(key)
                if old is None:
                    changes = [_assign(p, v) for p, v in values.items() if v is not None]
                    updates.append(Data("ObjectUpdate", {"kind": "enter", "obj": ref, "changeSet": changes}))
                else:
                    changes = [_assign(p, v) for p, v in values.items() if old[1].get(p) != v]
                    if changes:
                        updates.append(Data("ObjectUpdate", {"kind": "modify", "obj": ref, "changeSet": changes}))
            for key, (ref, _) in f.reported.items():
                if key not in now:
                    updates.append(Data("ObjectUpdate", {"kind": "leave", "obj": ref}))
            f.reported = now
            updates += f.raw
            f.raw = []
            if updates:
                answer.append(Data("PropertyFilterUpdate", {"filter": f.ref, "objectSet": updates}))
        return answer

    def public(self):
        return {"tasks": [t.public() for t in self.tasks.values()],
                "views": {k: [r.id for r in v] for k, v in self.views.items()},
                "containerViews": {k: {"type": t, "recursive": r, "view": [x.id for x in self._members(k)]}
                                   for k, (t, r) in self.container_views.items()},
                "filters": {f.ref.id: sorted(f.reported) for f in self._filters()},
                "collectors": [{"filters": sorted(c.filters), "version": self._token(c), "waits": c.waits}
                               for c in self.collectors.values()],
                "refused": sorted(self.refused)}


def _assign(path, value):
    props = {"name": path, "op": "assign"}
    if value is not None and value != []:
        props["val"] = value
    return Data("PropertyChange", props)
