"""The hosts' own endpoints: one loopback listener per scenario host, in the
fake's process, with the host's server identity. The manager announces each
in the host's summary (agentUrl, serverGuid). A host holds the storage
cluster's three host objects (zelta_host); every other call answers
ManagedObjectNotFound. Calls are logged and scripted like the manager's
(rules naming the host). A host with "tls": {"cert": PEM, "key": PEM}
serves its endpoint over TLS with that certificate (chain first) and
announces an "https://" agent URL, as a real host's agent does."""
import ssl
import uuid

from .manager import Fault
from .zelta_host import KEYS as DATA_KEYS
from .zelta_host import ZeltaHostObjects


class HostAgent:
    """What one host's endpoint answers."""

    def __init__(self, host_id, server_guid=None, catalogue=None, data=None, tls=None):
        self.id = host_id
        self.server_guid = server_guid or str(uuid.uuid5(uuid.NAMESPACE_URL, "fakemgr-host:" + host_id))
        self.url = None                 # set once the listener is bound
        self.objects = ZeltaHostObjects(catalogue, host_id, data)
        self.tls = None
        if tls is not None:
            if not isinstance(tls, dict) or set(tls) != {"cert", "key"}:
                raise ValueError('host %s: "tls" wants {"cert": PEM file, "key": PEM file}' % host_id)
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(tls["cert"], tls["key"])

    @classmethod
    def from_scenario(cls, catalogue, h):
        return cls(h["id"], h.get("serverGuid"), catalogue, {k: h[k] for k in DATA_KEYS if k in h}, h.get("tls"))

    def listen(self, httpd, path):
        """Serves this host's endpoint on httpd (bound on 127.0.0.1) and
        sets the agent URL."""
        if self.tls:
            # The handshake runs on the connection's own thread, on its first read.
            httpd.socket = self.tls.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
        self.url = "%s://127.0.0.1:%d%s" % ("https" if self.tls else "http", httpd.server_address[1], path)

    def call(self, method, call):
        if self.objects.handles(method):
            return self.objects.call(method, call)
        raise Fault("ManagedObjectNotFound", "Host %s has no object '%s'" % (self.id, call.this.id), obj=call.this)

    def public(self):
        return {"id": self.id, "agentUrl": self.url, "serverGuid": self.server_guid, **self.objects.public()}
