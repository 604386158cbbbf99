"""The fake hosts' storage-cluster objects, run as a process and driven over
each host's own endpoint: file shares with paging, object compliance,
policy satisfiability, their control resource, faults, latency and the
call log."""
import http.client
import time
import unittest
import urllib.parse

from fakeclient import XSI_TYPE, Answer, Fake, envelope

FILE_SERVICE = ("ZeltaFileServiceSystem", "zelta-file-service-system")
SYSTEM_EX = ("HostZeltaSystemEx", "zeltaSystemEx")
INTERNAL = ("HostZeltaInternalSystem", "ha-zelta-internal-system")
POLICY = '(("yendalProfileId" \\\'aa-01\\\') ("yendalProfileGenerationNumber" l+4))'
SHARES = [{"uuid": "file:%d" % i, "name": "share-%d" % i, "policy": POLICY, "objects": ["obj-%da" % i, "obj-%db" % i]}
          for i in range(1, 6)]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def plain(el):
    """An answer element as plain values: text, or a dict of its children
    (a repeated child becomes a list)."""
    if not len(el):
        return el.text
    out = {}
    for child in el:
        value = plain(child)
        name = local(child.tag)
        if name in out:
            out[name] = out[name] if isinstance(out[name], list) else [out[name]]
            out[name].append(value)
        else:
            out[name] = value
    return out


def items(answer):
    """The elements of an array result, as plain values."""
    value = answer.returnval
    return [] if value is None else [plain(child) for child in value]


def as_list(v):
    return v if isinstance(v, list) else [] if v is None else [v]


class HostObjects(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = Fake(scenario={
            "hosts": [{"id": "host-1", "cluster": "cluster-1", "fileShares": SHARES, "fileSharePageSize": 2},
                      {"id": "host-2", "cluster": "cluster-1"}],
            "clusters": [{"id": "cluster-1"}]})
        cls.agents = {a["id"]: a for a in cls.fake.control("GET", "state")[1]["agents"]}

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()
        self.fake.control("POST", "hosts/host-1", {"compliance": {}, "satisfiability": {}})

    def host_post(self, host, method, this, params=""):
        url = urllib.parse.urlsplit(self.agents[host]["agentUrl"])
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        try:
            conn.request("POST", url.path, envelope(method, params, this=this),
                         {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"urn:zun/7.0.3.0"'})
            return Answer(conn.getresponse())
        finally:
            conn.close()

    def query_shares(self, host="host-1", uuids=(), offset=None):
        spec = "".join("<uuids>%s</uuids>" % u for u in uuids)
        if offset is not None:
            spec += "<offset>%s</offset>" % offset
        return self.host_post(host, "ZeltaQueryFileShares", FILE_SERVICE, "<querySpec>%s</querySpec>" % spec)

    def test_file_shares_come_in_pages_and_by_uuid(self):
        pages, offset = [], None
        while True:
            answer = self.query_shares(offset=offset)
            self.assertEqual(answer.status, 200)
            result = plain(answer.returnval)
            pages.append([s["uuid"] for s in as_list(result.get("fileShares"))])
            offset = result.get("nextOffset")
            if offset is None:
                break
        self.assertEqual(pages, [["file:1", "file:2"], ["file:3", "file:4"], ["file:5"]])
        share = as_list(plain(self.query_shares(uuids=["file:3"]).returnval)["fileShares"])[0]
        self.assertEqual(share, {"uuid": "file:3", "config": {"name": "share-3", "storagePolicy": POLICY},
                                 "runtime": {"zeltaObjectUuids": ["obj-3a", "obj-3b"]}})
        named = plain(self.query_shares(uuids=["file:5", "file:9", "file:1"]).returnval)
        self.assertEqual([s["uuid"] for s in as_list(named["fileShares"])], ["file:5", "file:1"],
                         "asked order, unknown shares left out")
        self.assertNotIn("nextOffset", named)
        self.assertIsNone(plain(self.query_shares(host="host-2").returnval),
                          "a host without shares answers an empty result")
        for bad in ("x", "-1", "6"):
            with self.subTest(offset=bad):
                answer = self.query_shares(offset=bad)
                self.assertEqual((answer.status, answer.fault_type), (500, "InvalidArgument"))
        calls = [c for c in self.fake.calls() if c["method"] == "ZeltaQueryFileShares"]
        self.assertEqual([(c["host"], c["this"], c["arguments"]["querySpec"].get("offset")) for c in calls[:3]],
                         [("host-1", list(FILE_SERVICE), None), ("host-1", list(FILE_SERVICE), "2"),
                          ("host-1", list(FILE_SERVICE), "4")])
        self.assertEqual(calls[4]["arguments"]["querySpec"]["uuids"], ["file:5", "file:9", "file:1"])

    def test_policy_texts_come_back_as_they_were_given(self):
        rules = " ".join('("rule%d" "a&b <c> \\"d\\" \'e\'")' % i for i in range(90))
        policy = '(%s\n("yendalProfileId" \\\'0a-1\\\') ("yendalProfileGenerationNumber" l+9))' % rules
        self.assertGreater(len(policy), 2048)
        self.fake.control("POST", "hosts/host-2", {"fileShares": [{"uuid": "file:p", "policy": policy},
                                                                  {"uuid": "file:none"}]})
        try:
            shares = as_list(plain(self.query_shares(host="host-2").returnval)["fileShares"])
        finally:
            self.fake.control("POST", "hosts/host-2", {"fileShares": []})
        self.assertEqual(shares[0]["config"]["storagePolicy"], policy)
        self.assertEqual(shares[1]["uuid"], "file:none")
        self.assertNotIn("storagePolicy", shares[1].get("config") or {}, "a share without policy text has none")

    def test_only_the_named_objects_answer(self):
        for this, method in [(("HostZeltaSystemEx", "zelta-file-service-system"), "ZeltaQueryFileShares"),
                             (("ZeltaFileServiceSystem", "other"), "ZeltaQueryFileShares"),
                             (FILE_SERVICE, "ZeltaQueryObjectCompliance"),
                             (SYSTEM_EX, "ZeltaQueryNewPolicySatisfiability")]:
            with self.subTest(this=this, method=method):
                answer = self.host_post("host-1", method, this)
                self.assertEqual((answer.status, answer.fault_type), (500, "ManagedObjectNotFound"))

    def compliance(self, *groups, host="host-1"):
        params = ""
        for uuids, profile, generation in groups:
            params += "<querySpecs>%s%s%s</querySpecs>" % (
                "".join("<uuids>%s</uuids>" % u for u in uuids),
                "<profileId>%s</profileId>" % profile if profile is not None else "",
                "<generation>%d</generation>" % generation if generation is not None else "")
        return self.host_post(host, "ZeltaQueryObjectCompliance", SYSTEM_EX, params)

    def test_object_compliance_groups_by_the_profile_the_host_found(self):
        status, _ = self.fake.control("POST", "hosts/host-1", {"compliance": {
            "checkTime": "2026-01-02T03:04:05Z",
            "objects": {"obj-a": {},
                        "obj-b": {"status": "nonCompliant", "health": 3,
                                  "violated": [{"propertyId": "hostFailuresToTolerate", "expected": "1",
                                                "current": "0"}]},
                        "obj-c": {"profileId": None, "generation": 9},
                        "obj-d": {"health": 2}}}})
        self.assertEqual(status, 200)
        answer = self.compliance((["obj-a", "obj-b", "obj-x", "obj-c"], "p1", 7), (["obj-d"], None, None))
        self.assertEqual(answer.status, 200)
        self.assertTrue(answer.returnval.get(XSI_TYPE).endswith("ArrayOfZeltaHostComplianceResult"))
        groups = items(answer)
        self.assertEqual([(g.get("profileId"), g.get("generation"), g["checkTime"]) for g in groups],
                         [("p1", "7", "2026-01-02T03:04:05.000000Z"), (None, "9", "2026-01-02T03:04:05.000000Z"),
                          (None, None, "2026-01-02T03:04:05.000000Z")])
        details = [[(d["uuid"], d["complianceStatus"], d["objectHealthState"]) for d in as_list(g["objComplianceDetail"])]
                   for g in groups]
        self.assertEqual(details, [[("obj-a", "compliant", "1"), ("obj-b", "nonCompliant", "3")],
                                   [("obj-c", "compliant", "1")], [("obj-d", "compliant", "2")]])
        violated = as_list(groups[0]["objComplianceDetail"])[1]["violatedPolicies"]
        self.assertEqual(violated, {"propertyId": "hostFailuresToTolerate", "expected": "1", "current": "0"})
        self.assertIsNone(self.compliance((["obj-x"], "p1", 7)).returnval, "unknown objects only: no answer")
        self.assertIsNone(self.compliance((["obj-a"], "p1", 7), host="host-2").returnval)
        call = next(c for c in self.fake.calls() if c["method"] == "ZeltaQueryObjectCompliance")
        self.assertEqual((call["host"], call["arguments"]["querySpecs"][0]),
                         ("host-1", {"_type": "ZeltaHostComplianceQuerySpec", "uuids": ["obj-a", "obj-b", "obj-x", "obj-c"],
                                     "profileId": "p1", "generation": 7}))

    def test_policy_satisfiability_per_object_and_per_size(self):
        self.fake.control("POST", "hosts/host-1", {"satisfiability": {
            "satisfiable": True, "objects": {"obj-b": {"satisfiable": False, "reason": "not enough hosts"},
                                             "obj-c": {"reason": {"key": "k.1", "message": "degraded"}}}}})
        policy = '{"hostFailuresToTolerate":1}'
        answer = self.host_post("host-1", "ZeltaQueryPolicyChangeSatisfiability", INTERNAL,
                                "<batches><uuids>obj-a</uuids><uuids>obj-b</uuids><policy>%s</policy></batches>"
                                "<batches><uuids>obj-c</uuids></batches><detailed>false</detailed>" % policy)
        self.assertEqual(answer.status, 200)
        self.assertEqual(items(answer), [{"uuid": "obj-a", "satisfiable": "true"},
                                         {"uuid": "obj-b", "satisfiable": "false",
                                          "reason": {"key": None, "message": "not enough hosts"}},
                                         {"uuid": "obj-c", "satisfiable": "true",
                                          "reason": {"key": "k.1", "message": "degraded"}}])
        self.fake.control("POST", "hosts/host-1", {"satisfiability": {"satisfiable": False, "reason": "full"}})
        answer = self.host_post("host-1", "ZeltaQueryNewPolicySatisfiability", INTERNAL,
                                "<batches><sizes>10485760</sizes><sizes>1</sizes><policy>%s</policy></batches>"
                                "<detailed>false</detailed>" % policy)
        self.assertEqual(items(answer), [{"satisfiable": "false", "reason": {"key": None, "message": "full"}}] * 2)
        calls = [c for c in self.fake.calls() if c["method"].endswith("Satisfiability")]
        self.assertEqual([c["arguments"]["batches"][0].get("policy") for c in calls], [policy, policy])
        self.assertEqual(calls[1]["arguments"]["batches"][0]["sizes"], [10485760, 1])
        self.assertEqual(calls[1]["arguments"]["detailed"], False)

    def test_control_resource_checks_host_and_data(self):
        self.assertEqual(self.fake.control("POST", "hosts/host-9", {})[0], 404)
        for bad in ({"shares": []}, {"fileShares": [{"name": "no uuid"}]}, {"fileSharePageSize": -1},
                    {"fileShares": [{"uuid": "f", "policy": 5}]}, {"fileShares": [{"uuid": "f", "name": ["n"]}]},
                    {"fileShares": [{"uuid": "f", "objects": "obj-1"}]}, {"fileShares": [{"uuid": "f", "objects": [1]}]},
                    {"compliance": {"objects": {"obj-a": {"state": 1}}}}, {"compliance": {"checkTime": "noon"}},
                    {"satisfiability": {"objects": {"obj-a": {"ok": True}}}}):
            with self.subTest(data=bad):
                self.assertEqual(self.fake.control("POST", "hosts/host-2", bad)[0], 400)
        status, state = self.fake.control("POST", "hosts/host-2", {"fileShares": SHARES[:1]})
        self.assertEqual((status, state["id"], [s["uuid"] for s in state["fileShares"]]), (200, "host-2", ["file:1"]))
        self.assertEqual([s["uuid"] for s in as_list(plain(self.query_shares(host="host-2").returnval)["fileShares"])],
                         ["file:1"])
        self.fake.control("POST", "hosts/host-2", {"fileShares": []})
        self.assertEqual(self.fake.control("POST", "hosts/host-1", {"compliance": {}})[1]["fileSharePageSize"], 2,
                         "keys not given stay")

    def test_faults_and_latency_by_host(self):
        self.fake.control("POST", "hosts/host-1", {"compliance": {"objects": {"obj-a": {}}}})
        self.fake.control("POST", "failures", [
            {"method": "ZeltaQueryObjectCompliance", "mode": "fault", "fault": "InvalidRequest", "host": "host-1",
             "times": 1},
            {"method": "ZeltaQueryFileShares", "mode": "fault", "fault": "SystemError", "host": "*"},
            {"method": "ZeltaQueryNewPolicySatisfiability", "mode": "slow", "delay": 0.3, "host": "host-2"}])
        answer = self.compliance((["obj-a"], "p1", 7))
        self.assertEqual((answer.status, answer.fault_type), (500, "InvalidRequest"))
        self.assertEqual(len(items(self.compliance((["obj-a"], "p1", 7)))), 1, "the rule took one call")
        for host in ("host-1", "host-2"):
            self.assertEqual(self.query_shares(host=host).fault_type, "SystemError")
        start = time.monotonic()
        answer = self.host_post("host-2", "ZeltaQueryNewPolicySatisfiability", INTERNAL,
                                "<batches><sizes>1</sizes></batches>")
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.assertEqual(items(answer), [{"satisfiable": "true"}])
        self.assertEqual([(c["host"], c["method"], c["outcome"]) for c in self.fake.calls()],
                         [("host-1", "ZeltaQueryObjectCompliance", "fault:InvalidRequest"),
                          ("host-1", "ZeltaQueryObjectCompliance", "result"),
                          ("host-1", "ZeltaQueryFileShares", "fault:SystemError"),
                          ("host-2", "ZeltaQueryFileShares", "fault:SystemError"),
                          ("host-2", "ZeltaQueryNewPolicySatisfiability", "result")])


if __name__ == "__main__":
    unittest.main()
