"""Hosts and clusters of the fake manager, from the scenario: a host's
parent (its cluster, or a compute resource of its own when it stands
alone) and summary, and a compute resource's extended configuration (a
cluster's holds its storage-cluster uuid)."""
from .soap import Data, MoRef

# what a host's own objects answer from (zelta_host.KEYS)
HOST_DATA_KEYS = ("fileShares", "fileSharePageSize", "compliance", "satisfiability")

SWAP_PLACEMENT = "vmDirectory"


def nested(cat, wire, values):
    """A data object of type wire from a dict: nested dicts become data
    objects of the declared type of their property ("_type" names another);
    None leaves a property unset."""
    props = dict(cat.all_props(wire))
    out = {}
    for name, value in values.items():
        if value is None:
            continue
        if name not in props:
            raise ValueError("%s has no property %s" % (wire, name))
        if isinstance(value, dict):
            value = dict(value)
            value = nested(cat, value.pop("_type", props[name].name), value)
        out[name] = value
    return Data(wire, out)


def _check_keys(what, d, known):
    if "id" not in d:
        raise ValueError("a scenario %s without an id" % what)
    extra = set(d) - known
    if extra:
        raise ValueError("unknown %s keys: %s" % (what, ", ".join(sorted(extra))))


class Host:
    def __init__(self, host_id, name, cluster):
        self.ref = MoRef("HostSystem", host_id)
        self.name, self.cluster = name, cluster


class Topology:
    def __init__(self, catalogue, hosts=(), clusters=()):
        self.cat = catalogue
        self.clusters = {}              # id -> uuid (None: unset)
        for c in clusters:
            _check_keys("cluster", c, {"id", "uuid"})
            self.clusters[c["id"]] = c.get("uuid")
        self.hosts = {}                 # id -> Host
        for h in hosts:
            _check_keys("host", h, {"id", "name", "cluster", "serverGuid", "tls", *HOST_DATA_KEYS})
            cluster = h.get("cluster")
            if cluster is not None and cluster not in self.clusters:
                raise ValueError("host %s names the unknown cluster %s" % (h["id"], cluster))
            self.hosts[h["id"]] = Host(h["id"], h.get("name", h["id"]), cluster)
        self.agents = {}                # host id -> HostAgent, when the hosts have endpoints

    # ---- an inventory source --------------------------------------------------

    def standalone_ref(self, host_id):
        return MoRef("ComputeResource", "domain-s-" + host_id)

    def objects(self):
        refs = [MoRef("ClusterComputeResource", c) for c in self.clusters]
        refs += [self.standalone_ref(h) for h, host in self.hosts.items() if host.cluster is None]
        return refs + [host.ref for host in self.hosts.values()]

    def exists(self, ref):
        if ref.type == "HostSystem":
            return ref.id in self.hosts
        if ref.type == "ClusterComputeResource":
            return ref.id in self.clusters
        if ref.type == "ComputeResource":
            host = self.hosts.get(ref.id[len("domain-s-"):]) if ref.id.startswith("domain-s-") else None
            return host is not None and host.cluster is None
        return False

    def names(self, ref):
        return ("name", "parent", "summary") if ref.type == "HostSystem" else ("name", "configurationEx")

    def prop(self, ref, name):
        if name == "name":
            return True, self.hosts[ref.id].name if ref.type == "HostSystem" else ref.id
        if ref.type == "HostSystem" and name == "parent":
            return True, self.parent(self.hosts[ref.id])
        if ref.type == "HostSystem" and name == "summary":
            return True, self.summary(ref.id)
        if ref.type in ("ClusterComputeResource", "ComputeResource") and name == "configurationEx":
            return True, self.configuration(ref)
        return False, None

    # ---- values -----------------------------------------------------------------

    def parent(self, host):
        if host.cluster is not None:
            return MoRef("ClusterComputeResource", host.cluster)
        return self.standalone_ref(host.ref.id)

    def summary(self, host_id):
        host = self.hosts[host_id]
        agent = self.agents.get(host_id)
        declared = self.cat.property("HostSystem", "summary").name
        return nested(self.cat, declared, {"name": host.name, "agentUrl": agent.url if agent else None,
                                           "serverGuid": agent.server_guid if agent else None})

    def configuration(self, ref):
        """A cluster's extended configuration holds its storage-cluster uuid
        (unset when the scenario gives none); a stand-alone host's compute
        resource has the plain configuration."""
        if ref.type == "ClusterComputeResource":
            return nested(self.cat, "ClusterConfigInfoEx", {
                "vmSwapPlacement": SWAP_PLACEMENT, "zeltaConfigInfo": {
                    "enabled": True, "defaultConfig": {"uuid": self.clusters[ref.id]}}})
        return Data("ComputeResourceConfigInfo", {"vmSwapPlacement": SWAP_PLACEMENT})

    def public(self):
        return {"hosts": {h: {"name": x.name, "cluster": x.cluster, "parent": self.parent(x).id}
                          for h, x in self.hosts.items()},
                "clusters": dict(self.clusters)}
