"""The manager's storage inventory in the fake: datastores (name, URL, type,
the cluster they belong to, the hosts that mount them) and the resource
model's query over them.

A scenario (or POST /fakemgr/datastores) gives datastores as
{"id", "name", "url", "type", "cluster": cluster id, "hosts": [host id, ...],
"containerId": optional}. The resource model answers resource type
"Datastore" with the properties "name", "summary/url", "summary/type",
"summary/name", "info/url", "info/containerId" and "cluster" (an array of the
cluster's reference, empty without one); a filter criterion with operator
"IN" on any of them keeps the datastores whose value is in the list.

The datastores are also objects of the manager's inventory (a source of
the inventory: container views, the property collector and property reads):
"name", "info" (DatastoreInfo), "summary" (DatastoreSummary) and "host" (one
DatastoreHostMount per host, mounted read-write at "/vmfs/volumes/" and the
last segment of the URL, as "/vmfs/volumes/zelta:<id>")."""
from .soap import Data, MoRef

RESOURCE_MODEL = MoRef("KeshResourceModel", "ResourceModel")


class Datastore:
    def __init__(self, d):
        self.ref = MoRef("Datastore", d["id"])
        self.name = d.get("name", d["id"])
        self.url = d.get("url", "")
        self.type = d.get("type", "zelta")
        self.cluster = d.get("cluster")
        self.hosts = list(d.get("hosts", []))
        self.container_id = d.get("containerId")

    def value(self, path):
        if path == "name" or path == "summary/name":
            return self.name
        if path in ("summary/url", "info/url"):
            return self.url
        if path == "summary/type":
            return self.type
        if path == "info/containerId":
            return self.container_id
        if path == "cluster":
            return [MoRef("ClusterComputeResource", self.cluster)] if self.cluster else []
        raise KeyError(path)

    def mount_path(self):
        segments = [s for s in self.url.split("/") if s]
        return "/vmfs/volumes/" + (segments[-1] if segments else "")

    def prop(self, name):
        if name == "name":
            return self.name
        if name == "info":
            return Data("DatastoreInfo", {k: v for k, v in (("name", self.name), ("url", self.url),
                                                             ("containerId", self.container_id)) if v is not None})
        if name == "summary":
            return Data("DatastoreSummary", {"datastore": self.ref, "name": self.name, "url": self.url,
                                             "type": self.type})
        if name == "host":
            mount = Data("HostMountInfo", {"path": self.mount_path(), "accessMode": "readWrite", "mounted": True})
            return [Data("DatastoreHostMount", {"key": MoRef("HostSystem", h), "mountInfo": mount})
                    for h in self.hosts]
        raise KeyError(name)

    def public(self):
        return {"id": self.ref.id, "name": self.name, "url": self.url, "type": self.type,
                "cluster": self.cluster, "hosts": self.hosts, "containerId": self.container_id}


class Storage:
    def __init__(self, datastores=()):
        self.datastores = {}            # id -> Datastore, in insertion order
        for d in datastores:
            self.put(d)

    def put(self, d):
        ds = Datastore(d)
        self.datastores[ds.ref.id] = ds
        return ds

    def remove(self, ident):
        return self.datastores.pop(ident, None) is not None

    # ---- an inventory source --------------------------------------------------

    def names(self, ref):
        return ("name", "info", "summary", "host")

    def objects(self):
        return [ds.ref for ds in self.datastores.values()]

    def exists(self, ref):
        return ref.type == "Datastore" and ref.id in self.datastores

    def prop(self, ref, name):
        try:
            return True, self.datastores[ref.id].prop(name)
        except KeyError:
            return False, None

    def query(self, spec):
        """KeshQuery: spec is the KeshQuerySpec's properties (a dict)."""
        from .inventory import ManagerFault
        if spec.get("resourceType") != "Datastore":
            raise ManagerFault("InvalidArgument", "Unknown resource type %r" % spec.get("resourceType"),
                               invalidProperty="resourceType")
        props = list(spec.get("properties") or [])
        criteria = []
        filt = spec.get("filter")
        if filt is not None:
            for c in filt.props.get("criteria") or []:
                p = c.props
                if p.get("operator") != "IN":
                    raise ManagerFault("InvalidArgument", "Unsupported operator %r" % p.get("operator"),
                                       invalidProperty="operator")
                criteria.append((p.get("property"), set(p.get("comparableList") or [])))
        rows = []
        try:
            for ds in self.datastores.values():
                if all(ds.value(path) in allowed for path, allowed in criteria):
                    rows.append([ds.value(path) for path in props])
        except KeyError as e:
            raise ManagerFault("InvalidArgument", "Unknown property %s" % e, invalidProperty="properties")
        return props, rows
