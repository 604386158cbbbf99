"""The hosts' own endpoints: one loopback listener per scenario host, in the
fake's process, with the host's server identity. The manager announces each
in the host's summary (agentUrl, serverGuid). A host holds no objects yet:
every call answers ManagedObjectNotFound, and is logged and scripted like
the manager's (rules naming the host)."""
import uuid

from .manager import Fault


class HostAgent:
    """What one host's endpoint answers."""

    def __init__(self, host_id, server_guid=None):
        self.id = host_id
        self.server_guid = server_guid or str(uuid.uuid5(uuid.NAMESPACE_URL, "fakemgr-host:" + host_id))
        self.url = None                 # set once the listener is bound

    def call(self, method, call):
        raise Fault("ManagedObjectNotFound", "Host %s has no object '%s'" % (self.id, call.this.id), obj=call.this)

    def public(self):
        return {"id": self.id, "agentUrl": self.url, "serverGuid": self.server_guid}
