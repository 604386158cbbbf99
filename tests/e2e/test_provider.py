"""The storage-awareness provider end to end: the real daemon (bundled Python
program, SOAP and provider plug-ins) and the fake manager, which is also the
storage-monitoring service, as processes. A SOAP client (plain http.client)
reaches the provider's service instance, reads the provider description and
the storage containers, and polls events while datastores come and go in the
fake manager; the fake storage-monitoring service sees the provider register."""
import os
import time
import unittest

import daemon
from pelun_client import Client, fields

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(REPO, "python", "zeltamgmt_main.py")
PLUGIN = os.environ.get("ZELTA_JOLMER_PLUGIN", daemon.build_path("plugins", "storage-awareness-provider",
                                                                 "libzeltajolmer.so"))
CONTAINER_1 = "0123456789abcdef-0123456789abcdef"
CONTAINER_2 = "fedcba9876543210-fedcba9876543210"
SCENARIO = {
    "users": {"admin": "admin-pw"}, "privileges": {"admin": ["*"]},
    # a storage cluster's container is named after the cluster's uuid
    "clusters": [{"id": "cluster-8", "uuid": "01234567-89ab-cdef-0123-456789abcdef"},
                 {"id": "cluster-9", "uuid": "fedcba98-7654-3210-fedc-ba9876543210"}],
    "hosts": [{"id": "host-9", "cluster": "cluster-8"}, {"id": "host-10", "cluster": "cluster-8"},
              {"id": "host-11", "cluster": "cluster-9"}],
    "datastores": [{"id": "datastore-1", "name": "zeltaDatastore", "type": "zelta", "cluster": "cluster-8",
                    "url": "ds:///vmfs/volumes/zelta:%s/" % CONTAINER_1, "hosts": ["host-9", "host-10"]},
                   {"id": "datastore-5", "name": "local", "type": "local", "url": "ds:///vmfs/volumes/local-5/"}],
}


class Provider(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-provider-e2e-", SCENARIO)
        cls.fake = cls.env.fake
        cls.cookie = cls.fake.login("admin", "admin-pw")
        cls.sdk_port = daemon.free_port()
        cls.daemon = cls.env.start("""
  <plugins>
    <ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc>
    <ZeltaJolmerSvc><library>%s</library></ZeltaJolmerSvc>
  </plugins>""" % (cls.sdk_port, PLUGIN), PROGRAM,
            ready=[("All services were started.", "start")])
        cls.client = Client(cls.sdk_port, cls.cookie)

    @classmethod
    def tearDownClass(cls):
        if os.environ.get("ZELTA_E2E_KEEP_LOG"):
            print(cls.daemon.log())
        status = cls.env.stop()
        cls.env.close()
        if status != 0:
            raise AssertionError("the daemon did not stop cleanly (status %s)" % status)

    def call(self, method, this_type, this_id, params=""):
        return self.client.call(method, this_type, this_id, params)

    def manager(self, query):
        answer = self.call(query, "PelunServiceInstance", "ServiceInstance")
        self.assertEqual(answer.status, 200, answer.raw)
        ref = answer.returnval()
        return ref.get("type"), ref.text

    def events(self, last):
        answer = self.call("PelunGetEvent", "PelunNotificationManager", "zeltajolmer-notification-manager",
                           "<lastEventId>%d</lastEventId>" % last)
        self.assertEqual(answer.status, 200, answer.raw)
        return [(int(f["eventId"]), f["eventObjType"], f["eventConfigType"])
                for f in (fields(e) for e in answer.items())]

    def wait_for(self, what, probe, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s" % what)
            time.sleep(0.1)

    def test_service_instance_and_provider_description(self):
        self.assertEqual(self.manager("QueryPelunProviderManager"),
                         ("PelunProviderManager", "zeltajolmer-provider-manager"))
        self.assertEqual(self.manager("QueryPelunNotificationManager"),
                         ("PelunNotificationManager", "zeltajolmer-notification-manager"))
        answer = self.call("PelunQueryProviderInfo", "PelunProviderManager", "zeltajolmer-provider-manager")
        self.assertEqual(answer.status, 200, answer.raw)
        info = fields(answer.returnval())
        self.assertEqual((info["name"], info["uid"], info["defaultNamespace"], info["pelunApiVersion"],
                          info["pelunProviderVersion"], info["arrayIndependentProvider"]),
                         ("zelta", "zelta", "ZELTA", "3.0", "6.6", "true"))
        self.assertEqual(info["supportedProfile"], ["ProfileBasedManagementProfile", "ObjectStorageProfile"])
        self.assertEqual(self.call("QueryPelunSessionManager", "PelunServiceInstance", "ServiceInstance").fault_type,
                         "NotImplemented")

    def test_storage_containers_of_the_managers_datastores(self):
        answer = self.call("PelunQueryStorageContainer", "PelunPersistenceManager",
                           "zeltajolmer-persistence-manager")
        self.assertEqual(answer.status, 200, answer.raw)
        containers = [fields(c) for c in answer.items()]
        self.assertEqual([(c["uniqueIdentifier"], c["name"], c.get("namespace")) for c in containers],
                         [(CONTAINER_1, "zeltaDatastore", "ZELTA")])

    def test_events_follow_the_managers_datastores(self):
        # The first poll: schema and catalogs, and the container the listener saw at start-up.
        first = self.wait_for("the start-up container", lambda: self.events(-1))
        self.assertEqual(first[:2], [(0, "CapabilitySchema", "Update"), (1, "MessageCatalog", "Update")])
        last = first[-1][0]
        if len(first) == 2:
            last = self.wait_for("the start-up container's event", lambda: self.events(last))[-1][0]
        # A datastore appears in the manager: the next poll reports the new container.
        self.fake.control("POST", "datastores", {"put": [{
            "id": "datastore-2", "name": "second", "type": "zelta", "cluster": "cluster-9",
            "url": "ds:///vmfs/volumes/zelta:%s/" % CONTAINER_2, "hosts": ["host-11"]}]})
        added = self.wait_for("the added container's event", lambda: self.events(last))
        self.assertEqual(added, [(last + 1, "StorageContainer", "New")])
        last += 1
        self.fake.control("POST", "datastores", {"remove": ["datastore-2"]})
        removed = self.wait_for("the removed container's event", lambda: self.events(last))
        self.assertEqual(removed, [(last + 1, "StorageContainer", "Delete")])

    def test_registration_with_storage_monitoring(self):
        def registered():
            state = self.fake.get("fendro")
            return [p for p in state.get("providers", []) if p.get("name") == "Halvex ZELTA"]
        providers = self.wait_for("the provider's registration", registered, timeout=30)
        self.assertEqual(len(providers), 1)
        self.assertTrue(providers[0]["url"].endswith(":1080/zeltaHealth/zeltajolmer/version.xml"), providers[0])


if __name__ == "__main__":
    unittest.main()
