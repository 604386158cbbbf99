"""The storage cluster's objects of the bundled Python program, reached
through the daemon's SOAP endpoint: the cluster configuration system and the
cluster object system answer from the program's cluster data file (read at
every call), and a cluster the file does not name has nothing configured."""
import http.client
import json
import os
import unittest
import xml.etree.ElementTree as ET

import daemon
import pelun_client
from pelun_client import local

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(REPO, "python", "zeltamgmt_main.py")

ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>%s</soapenv:Body>'
            '</soapenv:Envelope>')
CONFIG_SYSTEM = ("ZeltaTlrClusterConfigSystem", "zelta-cluster-config-system")
OBJECT_SYSTEM = ("ZeltaObjectSystem", "zelta-cluster-object-system")
CLUSTER = '<cluster type="ClusterComputeResource">%s</cluster>'

DATA = {"clusters": {
    "cluster-8": {
        "fileService": {"enabled": True},
        "dataEfficiency": {"dedup": True},
        "dataEncryption": {"enabled": False},
        "objects": {
            "obj-a": {"health": "healthy", "profileId": "p1", "generation": "7",
                      "compliance": {"complianceStatus": "nonCompliant", "checkTime": "2026-01-02T03:04:05Z",
                                     "operationalStatus": {"healthy": False, "operationProgress": 40},
                                     "violatedPolicies": [{"propertyId": "hostFailuresToTolerate",
                                                           "expected": "1", "current": "0"}]}},
            "obj-b": {"health": "inaccessible"}},
        "extraEntries": [{"health": "healthy"}]}}}


def plain(element):
    return pelun_client.plain(element, typed=False)


class ClusterObjects(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-cluster-e2e-",
                                       {"users": {"admin": "admin-pw"}, "privileges": {"admin": ["*"]}})
        cls.data_file = os.path.join(cls.env.work, "clusters.json")
        cls.write_data(DATA)
        cls.cookie = cls.env.fake.login("admin", "admin-pw")
        cls.sdk_port = daemon.free_port()
        cls.daemon = cls.env.start("""
  <plugins>
    <ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc>
  </plugins>""" % cls.sdk_port, PROGRAM, ["--cluster-data", cls.data_file],
            ready=[("All services were started.", "start"),
                   ("Registered managed object: 'zun.cluster.ZeltaObjectSystem:zelta-cluster-object-system'",
                    "register the cluster object system")])

    @classmethod
    def tearDownClass(cls):
        status = cls.env.close()
        if status != 0:
            raise AssertionError("the daemon did not stop cleanly (status %s)" % status)

    @classmethod
    def write_data(cls, data):
        with open(cls.data_file + ".tmp", "w", encoding="utf-8") as f:
            json.dump(data, f)
        os.replace(cls.data_file + ".tmp", cls.data_file)

    def tearDown(self):
        self.write_data(DATA)

    def call(self, method, this, params):
        body = '<%s xmlns="urn:zun"><_this type="%s">%s</_this>%s</%s>' % (method, this[0], this[1], params, method)
        connection = http.client.HTTPConnection("127.0.0.1", self.sdk_port, timeout=30)
        try:
            connection.request("POST", "/zelta/sdk", (ENVELOPE % body).encode(),
                               {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"urn:zun/7.0.3.0"',
                                "Cookie": "%s=%s" % (daemon.SESSION_COOKIE, self.cookie)})
            response = connection.getresponse()
            root = ET.fromstring(response.read())
        finally:
            connection.close()
        answer = root.find("{%s}Body" % ENV_NS)[0]
        if response.status != 200:
            detail = answer.find("detail")
            return response.status, (detail[0].get(XSI_TYPE).split(":")[-1]
                                     if detail is not None and len(detail) else None)
        returnval = next((c for c in answer if local(c.tag) == "returnval"), None)
        return response.status, returnval

    def config(self, cluster):
        status, value = self.call("ZeltaQueryClusterConfig", CONFIG_SYSTEM, CLUSTER % cluster)
        self.assertEqual(status, 200, value)
        return {} if value is None else plain(value) or {}

    def information(self, cluster, *specs):
        params = CLUSTER % cluster + "".join(
            "<querySpecs><uuid>%s</uuid>%s</querySpecs>" % (u, "<generation>%s</generation>" % g if g else "")
            for u, g in specs)
        status, value = self.call("QueryZeltaObjectInformation", OBJECT_SYSTEM, params)
        self.assertEqual(status, 200, value)
        return [] if value is None else [plain(item) for item in value]

    def test_cluster_configuration(self):
        self.assertEqual(self.config("cluster-8"), {"fileService": {"enabled": "true"},
                                                    "dataEfficiency": {"dedup": "true"},
                                                    "dataEncryption": {"enabled": "false"}})
        self.assertEqual(self.config("cluster-9"), {}, "a cluster the data does not name has nothing configured")
        self.write_data({"clusters": {"cluster-8": {"dataEfficiency": {"dedup": False, "compression": True}}}})
        self.assertEqual(self.config("cluster-8"), {"dataEfficiency": {"dedup": "false", "compression": "true"}},
                         "the data is read at every call")

    def test_object_information(self):
        entries = self.information("cluster-8", ("obj-b", None), ("obj-x", "3"), ("obj-a", "7"))
        self.assertEqual(entries, [
            {"uuid": "obj-b", "health": "inaccessible"},
            {"uuid": "obj-a", "health": "healthy", "profileId": "p1", "generation": "7",
             "compliance": {"complianceStatus": "nonCompliant", "checkTime": "2026-01-02T03:04:05.000000Z",
                            "operationalStatus": {"healthy": "false", "operationProgress": "40"},
                            "violatedPolicies": {"propertyId": "hostFailuresToTolerate", "expected": "1",
                                                 "current": "0"}}},
            {"health": "healthy"}])
        self.assertEqual(self.information("cluster-9", ("obj-a", None)), [])

    def test_unusable_data_and_arguments_are_faults(self):
        self.write_data({"clusters": {"cluster-8": {"objects": {"obj-a": {"colour": "red"}}}}})
        status, fault = self.call("QueryZeltaObjectInformation", OBJECT_SYSTEM,
                                  CLUSTER % "cluster-8" + "<querySpecs><uuid>obj-a</uuid></querySpecs>")
        self.assertEqual((status, fault), (500, "SystemError"), "an unknown member of an entry")
        with open(self.data_file, "w") as f:
            f.write("{not json")
        self.assertEqual(self.call("ZeltaQueryClusterConfig", CONFIG_SYSTEM, CLUSTER % "cluster-8"),
                         (500, "SystemError"))


if __name__ == "__main__":
    unittest.main()
