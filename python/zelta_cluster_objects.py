"""The storage cluster's objects of the management program:
"zelta-cluster-config-system" (zun.cluster.ZeltaTlrClusterConfigSystem)
answers a cluster's configuration, "zelta-cluster-object-system"
(zun.cluster.ZeltaObjectSystem) the information of its storage objects.

Both answer from a JSON data file, read at every call so that it may change
while the program runs; without a file (or for a cluster it does not name)
a cluster has no file service, no data services and no objects:

  {"clusters": {"cluster-8": {
      "fileService": {"enabled": true},
      "dataEfficiency": {"dedup": true, "compression": false},
      "dataEncryption": {"enabled": true},
      "objects": {"obj-a": {"health": "healthy", "profileId": "p1", "generation": "7",
                            "compliance": {"complianceStatus": "compliant",
                                           "checkTime": "2026-01-02T03:04:05Z",
                                           "operationalStatus": {"healthy": true, "operationETA": "...",
                                                                 "operationProgress": 40, "transitional": false},
                                           "violatedPolicies": [{"propertyId", "expected", "current"}]}}},
      "extraEntries": [entries answered after those of the objects asked for]}}}

Object information answers one entry per asked object the cluster holds, in
the asked order (the entry's uuid is the object's), then the extra entries.
"""
import json

import PyCppOvrel

CLUSTER = "zun.cluster."
CONFIG = CLUSTER + "ZeltaClusterConfig"
CONFIG_PARTS = {"fileService": CONFIG + ".FileService", "dataEfficiency": CONFIG + ".DataEfficiency",
                "dataEncryption": CONFIG + ".DataEncryption"}
INFORMATION = CLUSTER + "ZeltaObjectInformation"
COMPLIANCE = CLUSTER + "StorageComplianceResult"
COMPLIANCE_PARTS = {"operationalStatus": COMPLIANCE + ".OperationalStatus",
                    "violatedPolicies": COMPLIANCE + ".ViolatedPolicy"}
CLUSTER_KEYS = set(CONFIG_PARTS) | {"objects", "extraEntries"}

CONFIG_SYSTEM_ID = "zelta-cluster-config-system"
OBJECT_SYSTEM_ID = "zelta-cluster-object-system"


def data_object(type_name, values, parts=None):
    """A data object of type_name from a dict; the members named in parts
    are data objects (or lists of them) of the type given there."""
    if not isinstance(values, dict):
        raise _data_fault("%s must be an object, not %r" % (type_name, values))
    props = {}
    for name, value in values.items():
        part = (parts or {}).get(name)
        if part is not None and isinstance(value, list):
            value = [data_object(part, v) for v in value]
        elif part is not None and value is not None:
            value = data_object(part, value)
        props[name] = value
    return PyCppOvrel.DataObject(type_name, **props)


def _data_fault(reason):
    return PyCppOvrel.Fault("ostra.fault.SystemError", "the cluster data cannot be used", reason=reason)


class ClusterData:
    """The data file (None: no file)."""

    def __init__(self, path):
        self.path = path

    def cluster(self, cluster):
        if cluster is None or not getattr(cluster, "id", None):
            raise PyCppOvrel.Fault("ostra.fault.InvalidArgument", "cluster is unset", invalidProperty="cluster")
        if self.path is None:
            return {}
        try:
            with open(self.path, encoding="utf-8") as f:
                clusters = json.load(f).get("clusters", {})
        except (OSError, ValueError, AttributeError) as error:
            raise _data_fault("%s: %s" % (self.path, error))
        found = clusters.get(cluster.id, {}) if isinstance(clusters, dict) else None
        if not isinstance(found, dict) or set(found) - CLUSTER_KEYS:
            raise _data_fault("%s: cluster %s: an object with keys among %s"
                              % (self.path, cluster.id, ", ".join(sorted(CLUSTER_KEYS))))
        return found


class ClusterConfigSystem(PyCppOvrel.ManagedObject):
    """Implements zun.cluster.ZeltaTlrClusterConfigSystem."""

    def __init__(self, moId, data):
        PyCppOvrel.ManagedObject.__init__(self, CLUSTER + "ZeltaTlrClusterConfigSystem", moId)
        self._data = data

    def queryClusterConfig(self, cluster):
        found = self._data.cluster(cluster)
        return data_object(CONFIG, {k: found[k] for k in CONFIG_PARTS if k in found}, CONFIG_PARTS)


class ObjectSystem(PyCppOvrel.ManagedObject):
    """Implements zun.cluster.ZeltaObjectSystem."""

    def __init__(self, moId, data):
        PyCppOvrel.ManagedObject.__init__(self, CLUSTER + "ZeltaObjectSystem", moId)
        self._data = data

    def queryZeltaObjectInformation(self, cluster, querySpecs):
        found = self._data.cluster(cluster)
        objects = found.get("objects", {})
        entries = []
        for spec in querySpecs or []:
            uuid = getattr(spec, "uuid", None)
            if uuid in objects:
                entries.append(information(objects[uuid], uuid))
        return entries + [information(e) for e in found.get("extraEntries", [])]


def information(values, uuid=None):
    """An object-information entry from its dict; uuid, when given, is its uuid."""
    if not isinstance(values, dict):
        raise _data_fault("an object's information must be an object, not %r" % (values,))
    values = dict(values)
    if uuid is not None:
        values["uuid"] = uuid
    if values.get("compliance") is not None:
        values["compliance"] = data_object(COMPLIANCE, values["compliance"], COMPLIANCE_PARTS)
    return data_object(INFORMATION, values)


def cluster_objects(data_path):
    """The two objects, answering from the data file at data_path (None: no file)."""
    data = ClusterData(data_path)
    return [("cluster configuration system", ClusterConfigSystem(CONFIG_SYSTEM_ID, data)),
            ("cluster object system", ObjectSystem(OBJECT_SYSTEM_ID, data))]
