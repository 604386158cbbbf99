"""The provider's policy manager end to end: the real daemon (bundled Python
program with its cluster data, SOAP and provider plug-ins) and the fake
manager with two storage containers, each mounted by two fake hosts that
answer from scripted data on their own endpoints. A plain SOAP client asks
for the capability schemas, placement, compliance and policy association
of objects and file shares on both containers; the fake's call record shows
which host was asked what."""
import concurrent.futures
import json
import os
import unittest
from datetime import datetime, timezone

import daemon
from pelun_client import Client, as_list, plain

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(REPO, "python", "zeltamgmt_main.py")
PLUGIN = os.environ.get("ZELTA_JOLMER_PLUGIN", daemon.build_path("plugins", "storage-awareness-provider",
                                                                 "libzeltajolmer.so"))
POLICY_MANAGER = ("PelunPolicyManager", "zeltajolmer-policy-manager")
FILESHARE = "ZELTA_FILESHARE"

# A storage cluster's container is named after the cluster's uuid.
C1 = "0123456789abcdef-0123456789abcdef"
C2 = "fedcba9876543210-fedcba9876543210"
P1, P2 = "aa-01", "bb-02"


def policy_text(policy_id, generation):
    """A file share's policy text as the hosts hold it."""
    return '(("yendalProfileId" \\\'%s\\\') ("yendalProfileGenerationNumber" l+%d))' % (policy_id, generation)


# Both hosts of a cluster see the same cluster: they hold the same data.
CLUSTER_8_DATA = {
    "fileShares": [{"uuid": "file:1", "name": "share-1", "policy": policy_text(P1, 3), "objects": ["obj-1a", "obj-1b"]},
                   {"uuid": "file:2", "name": "share-2", "policy": policy_text(P1, 4), "objects": ["obj-2a"]},
                   {"uuid": "file:5", "name": "share-5", "policy": "no policy here", "objects": ["obj-5a"]}],
    "compliance": {"checkTime": "2026-03-04T05:06:07Z", "objects": {
        "obj-1": {"status": "compliant", "profileId": "pa", "generation": 7},
        "obj-2": {"status": "nonCompliant", "health": 10, "profileId": "pa", "generation": 7,
                  "violated": [{"propertyId": "hostFailuresToTolerate", "expected": "1", "current": "0"}]},
        "obj-1a": {"status": "compliant", "profileId": "pf", "generation": 2},
        "obj-1b": {"status": "nonCompliant", "profileId": "pf", "generation": 2}}},
    "satisfiability": {"satisfiable": True,
                       "objects": {"obj-9": {"satisfiable": False, "reason": "obj-9 cannot take the policy"}}},
}
CLUSTER_9_DATA = {
    "fileShares": [{"uuid": "file:3", "name": "share-3", "policy": policy_text(P2, 1), "objects": ["obj-3a"]},
                   {"uuid": "file:4", "name": "share-4", "policy": policy_text(P1, 3), "objects": ["obj-4a"]}],
    "compliance": {"checkTime": "2026-03-04T05:06:07Z", "objects": {
        "obj-3": {"status": "compliant", "profileId": "pa", "generation": 6},
        "obj-3a": {"status": "compliant", "profileId": "pf", "generation": 2}}},
    "satisfiability": {"satisfiable": False, "reason": "Not enough fault domains for the policy"},
}
SCENARIO = {
    "users": {"admin": "admin-pw"}, "privileges": {"admin": ["*"]},
    "clusters": [{"id": "cluster-8", "uuid": "01234567-89ab-cdef-0123-456789abcdef"},
                 {"id": "cluster-9", "uuid": "fedcba98-7654-3210-fedc-ba9876543210"}],
    "hosts": [dict(CLUSTER_8_DATA, id="host-21", cluster="cluster-8"),
              dict(CLUSTER_8_DATA, id="host-22", cluster="cluster-8"),
              dict(CLUSTER_9_DATA, id="host-31", cluster="cluster-9"),
              dict(CLUSTER_9_DATA, id="host-32", cluster="cluster-9")],
    "datastores": [{"id": "datastore-1", "name": "zelta-8", "type": "zelta", "cluster": "cluster-8",
                    "url": "ds:///vmfs/volumes/zelta:%s/" % C1, "hosts": ["host-21", "host-22"]},
                   {"id": "datastore-2", "name": "zelta-9", "type": "zelta", "cluster": "cluster-9",
                    "url": "ds:///vmfs/volumes/zelta:%s/" % C2, "hosts": ["host-31", "host-32"]}],
}
FIRST_HOST = {C1: "host-21", C2: "host-31"}
# The Python program's cluster objects: both clusters have their file service
# and encryption; only cluster-8 deduplicates and compresses.
CLUSTER_DATA = {"clusters": {
    "cluster-8": {"fileService": {"enabled": True}, "dataEfficiency": {"dedup": True, "compression": True},
                  "dataEncryption": {"enabled": True},
                  "objects": {"obj-1": {"health": "healthy", "profileId": "pa", "generation": "7",
                                        "compliance": {"complianceStatus": "compliant",
                                                       "checkTime": "2026-01-02T03:04:05Z",
                                                       "operationalStatus": {"healthy": True}}}}},
    "cluster-9": {"fileService": {"enabled": True}, "dataEfficiency": {"dedup": False, "compression": False},
                  "dataEncryption": {"enabled": True}}}}


# ---- request bodies ----------------------------------------------------------

def container_id(cid):
    return '<containerId xsi:type="PelunContainerId"><id>%s</id></containerId>' % cid


def xsd_value(value):
    kind = "boolean" if isinstance(value, bool) else "int" if isinstance(value, int) else "string"
    text = ("true" if value else "false") if isinstance(value, bool) else str(value)
    return '<value xsi:type="xsd:%s">%s</value>' % (kind, text)


def profile(properties, profile_id="pa", generation=7):
    """A capability profile with one sub-profile: (namespace, capability,
    {property: value}) triples."""
    capabilities = "".join(
        '<capability><id><namespace>%s</namespace><id>%s</id></id><constraint>%s</constraint></capability>'
        % (ns, cap, "".join('<propertyInstance><id>%s</id>%s</propertyInstance>' % (p, xsd_value(v))
                            for p, v in props.items()))
        for ns, cap, props in properties)
    now = "2026-01-01T00:00:00Z"
    return ('<profile><profile><profileId><uniqueId>%s</uniqueId></profileId><name>gold</name>'
            '<creationTime>%s</creationTime><createdBy>admin</createdBy><lastUpdatedTime>%s</lastUpdatedTime>'
            '<lastUpdatedBy>admin</lastUpdatedBy><profileCategory>REQUIREMENT</profileCategory>'
            '<resourceType><resourceType>STORAGE</resourceType></resourceType>'
            '<constraints xsi:type="qor:QorCapabilitySubProfileConstraints"><subProfiles><name>rules</name>%s'
            '</subProfiles></constraints><generationId>%d</generationId><isDefault>false</isDefault>'
            '</profile></profile>' % (profile_id, now, now, capabilities, generation))


def matching(properties, containers, size_mb=10, device=None):
    """A placement query for a new object of size_mb, or for the existing object device."""
    subject = ('<deviceId xsi:type="PelunStorageObjectId"><id>%s</id></deviceId>' % device if device
               else '<sizeInMB>%d</sizeInMB>' % size_mb if size_mb is not None else "")
    return (profile(properties) + '<subject><matchingSubjectType>VirtualDisk</matchingSubjectType>%s</subject>'
            % subject + "".join('<container xsi:type="PelunContainerId"><id>%s</id></container>' % c
                                for c in containers))


def compliance_subject(ids, profile_id="pa", generation=7):
    return ('<complianceSubject><generationId>%d</generationId><profileId>%s</profileId>%s</complianceSubject>'
            % (generation, profile_id,
               "".join('<subjectId xsi:type="PelunStorageObjectId"><id>%s</id></subjectId>' % i for i in ids)))


def object_spec(container, offset=0, limit=100, object_type=FILESHARE):
    inner = container_id(container) if container else ""
    return ('<associatedObjectSpec>%s<objectType>%s</objectType><offset>%d</offset><limit>%d</limit>'
            '</associatedObjectSpec>' % (inner, object_type, offset, limit))


def policy_spec(uuids, container=None, object_type=FILESHARE):
    return ('<associatedPolicySpec>%s<objectType>%s</objectType>%s</associatedPolicySpec>'
            % ("".join("<objectUuids>%s</objectUuids>" % u for u in uuids), object_type,
               "<containerId>%s</containerId>" % container if container else ""))


PLACEMENT_RULES = [("ZELTA", "hostFailuresToTolerate", {"hostFailuresToTolerate": 1}),
                   ("ZELTA", "replicaPreference", {"replicaPreference": "RAID-5/6 (Erasure Coding) - Capacity"}),
                   ("ZELTA", "dataService", {"dataAtRestEncryption": True})]


ENV = {}
POOL_THREADS = 4

# The bundled program whose cluster object system answers a null entry first
# when it is asked about NULL_ASKER (the hostile answer of a broken program).
NULL_ASKER = "obj-null-first"
PROGRAM_WITH_NULLS = """
import sys
sys.path.insert(0, %r)
import zelta_cluster_objects
import zeltamgmt_main

_answer = zelta_cluster_objects.ObjectSystem.queryZeltaObjectInformation

def with_null_entry(self, cluster, querySpecs):
    entries = _answer(self, cluster, querySpecs)
    if any(getattr(spec, "uuid", None) == %r for spec in querySpecs or []):
        return [None] + entries
    return entries

zelta_cluster_objects.ObjectSystem.queryZeltaObjectInformation = with_null_entry
zeltamgmt_main.main(sys.argv[1:])
""" % (os.path.dirname(PROGRAM), NULL_ASKER)


def setUpModule():
    """One daemon and fake manager for every test of the module."""
    env = daemon.ManagedDaemon("zelta-policy-e2e-", SCENARIO)
    data_file = os.path.join(env.work, "clusters.json")
    with open(data_file, "w", encoding="utf-8") as f:
        json.dump(CLUSTER_DATA, f)
    cookie = env.fake.login("admin", "admin-pw")
    sdk_port = daemon.free_port()
    program = os.path.join(env.work, "program.py")
    with open(program, "w", encoding="utf-8") as f:
        f.write(PROGRAM_WITH_NULLS)
    # a small pool: concurrent calls outnumber its threads
    running = env.start("""
  <kelvo><threadPool><minThreads>%d</minThreads><maxThreads>%d</maxThreads></threadPool></kelvo>
  <plugins>
    <ZeltaSoapSvc><sdkPort>%d</sdkPort></ZeltaSoapSvc>
    <ZeltaJolmerSvc><library>%s</library></ZeltaJolmerSvc>
  </plugins>""" % (POOL_THREADS, POOL_THREADS, sdk_port, PLUGIN), program, ["--cluster-data", data_file],
        ready=[("All services were started.", "start"),
               ("Registered managed object: 'zun.cluster.ZeltaObjectSystem:zelta-cluster-object-system'",
                "register the cluster object system")])
    ENV.update(env=env, daemon=running, client=Client(sdk_port, cookie))
    try:
        # the datastore listener enters both containers after start-up
        def both():
            answer = ENV["client"].call("PelunQueryStorageContainer", "PelunPersistenceManager",
                                        "zeltajolmer-persistence-manager")
            return sorted(plain(c)["uniqueIdentifier"] for c in answer.items()) == sorted([C1, C2])
        running.wait_until(both, "enter both containers")
    except BaseException:
        env.close()
        raise


def tearDownModule():
    if os.environ.get("ZELTA_E2E_KEEP_LOG"):
        print(ENV["daemon"].log())
    status = ENV["env"].close()
    if status != 0:
        raise AssertionError("the daemon did not stop cleanly (status %s)" % status)


class ProviderPolicy(unittest.TestCase):
    """Each test starts with an empty call record and ends without failure rules."""

    @property
    def fake(self):
        return ENV["env"].fake

    @property
    def client(self):
        return ENV["client"]

    def setUp(self):
        self.fake.control("DELETE", "calls")

    def tearDown(self):
        self.fake.control("DELETE", "failures")

    def policy_call(self, method, params=""):
        return self.client.call(method, POLICY_MANAGER[0], POLICY_MANAGER[1], params)

    def ok(self, method, params=""):
        """An array answer's elements as plain values."""
        answer = self.policy_call(method, params)
        self.assertEqual(answer.status, 200, answer.raw)
        return [plain(r) for r in answer.items()]

    def refused(self, method, params, fault, argument):
        answer = self.policy_call(method, params)
        self.assertEqual((answer.status, answer.fault_type), (500, fault), answer.raw)
        self.assertEqual(answer.fault_detail.get("invalidProperty"), argument, answer.raw)

    def host_calls(self, method=None):
        """The calls the fake hosts received: (host, method, outcome, arguments)."""
        return [(c["host"], c["method"], c["outcome"], c.get("arguments"))
                for c in self.fake.get("calls") if "host" in c and method in (None, c["method"])]

    def fail_host(self, host, fault="SystemError", message="host agent is down"):
        self.fake.control("POST", "failures", {"method": "*", "mode": "fault", "host": host,
                                               "fault": fault, "message": message})

    def assert_handed_over(self, method, first, second):
        """The failing first host was asked, then the second, which answered."""
        asked = [(host, outcome) for host, called, outcome, _ in self.host_calls(method) if host in (first, second)]
        self.assertEqual(asked, [(first, "fault:SystemError"), (second, "result")])


def fault_of(error):
    """(fault type, message texts) of a fault property, or None."""
    if error is None:
        return None
    fault = error["fault"]
    return fault["_type"], [m.get("message") for m in as_list(fault.get("faultMessage"))]


def when(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00")).astimezone(timezone.utc)


class CapabilitySchemas(ProviderPolicy):
    def test_both_schemas_whatever_is_asked(self):
        for asked in ("", "<schemaId>ZELTADirect</schemaId>"):
            schemas = self.ok("PelunQueryCapabilityMetadata", asked)
            self.assertEqual([(s["namespaceInfo"]["namespace"], s["namespaceInfo"]["version"]) for s in schemas],
                             [("ZELTA", "6.6"), ("ZELTADirect", "1.0")])
            self.assertEqual({s["vendorInfo"]["vendorUuid"] for s in schemas}, {"com.halvex.storage.zelta"})
            zelta = [c["subCategory"] for c in as_list(schemas[0]["capabilityMetadataPerCategory"])]
            self.assertEqual(zelta[:5], ["Performance", "Availability", "Placement", "Space", "Data Service"])
            availability = {c["id"]["id"]: c["propertyMetadata"]
                            for c in as_list(schemas[0]["capabilityMetadataPerCategory"][1]["capabilityMetadata"])}
            ftt = availability["hostFailuresToTolerate"]
            self.assertEqual((ftt["type"]["typeName"], ftt["defaultValue"], ftt["allowedValue"]),
                             ("XSD_INT", "1", {"_type": "QorCapabilityRange", "min": "0", "max": "3"}))
            direct = as_list(schemas[1]["capabilityMetadataPerCategory"])
            self.assertEqual(as_list(direct[0]["capabilityMetadata"])[0]["id"],
                             {"namespace": "ZELTADirect", "id": "ZELTADirectType"})
        self.assertEqual(self.host_calls(), [])


class Placement(ProviderPolicy):
    def matches(self, rules, containers, **subject):
        """{container: (fault type, messages) or None} of a placement query."""
        infos = self.ok("PelunQueryMatchingContainer", matching(rules, containers, **subject))
        return {i["containerId"]["id"]: fault_of(i.get("error")) for i in infos}

    def test_the_first_host_of_each_container_decides(self):
        unknown = "0000000000000000-0000000000000000"
        self.assertEqual(self.matches(PLACEMENT_RULES, [C1, C2, unknown]), {
            C1: None,
            C2: ("PelunStorageFault", ["Not enough fault domains for the policy"]),
            unknown: ("NotFound", ["Container id is not present."])})
        calls = self.host_calls()
        self.assertEqual(sorted((host, method, outcome) for host, method, outcome, _ in calls),
                         [("host-21", "ZeltaQueryNewPolicySatisfiability", "result"),
                          ("host-31", "ZeltaQueryNewPolicySatisfiability", "result")])
        for _, _, _, arguments in calls:
            (batch,) = arguments["batches"]
            self.assertEqual(batch["sizes"], [10 << 20])
            self.assertEqual(json.loads(batch["policy"]), {
                "yendalProfileId": "pa", "yendalProfileGenerationNumber": 7, "hostFailuresToTolerate": 1,
                "replicaPreference": "Capacity", "dataAtRestEncryption": True})

    def test_an_existing_object_is_judged_by_its_own_verdict(self):
        self.assertEqual(self.matches(PLACEMENT_RULES, [C1], device="obj-9"), {
            C1: ("PelunStorageFault", ["obj-9 cannot take the policy"])})
        ((host, method, _, arguments),) = self.host_calls()
        self.assertEqual((host, method, arguments["batches"][0]["uuids"]),
                         ("host-21", "ZeltaQueryPolicyChangeSatisfiability", ["obj-9"]))

    def test_a_cluster_without_the_data_service_is_not_asked(self):
        rules = [("ZELTA", "dataService", {"datastoreSpaceEfficiency": "DedupAndCompression"})]
        self.assertEqual(self.matches(rules, [C1, C2]), {
            C1: None,
            C2: ("PelunStorageFault", ["Data efficiency is requried as DedupAndCompression on cluster cluster-9"
                                       " however dedup is 0 and compression is 0."])})
        self.assertEqual([(host, method) for host, method, _, _ in self.host_calls()],
                         [("host-21", "ZeltaQueryNewPolicySatisfiability")])

    def test_concurrent_calls_all_finish(self):
        # four times as many calls at once as the daemon has pool threads
        with concurrent.futures.ThreadPoolExecutor(max_workers=4 * POOL_THREADS) as pool:
            answers = list(pool.map(lambda _: self.matches(PLACEMENT_RULES, [C1, C2]), range(32), timeout=60))
        self.assertEqual(answers, [{C1: None, C2: ("PelunStorageFault", ["Not enough fault domains for the policy"])}]
                         * 32)

    def test_failing_first_hosts_hand_over_to_the_second(self):
        self.fail_host("host-21")
        self.fail_host("host-31")
        self.assertEqual(self.matches(PLACEMENT_RULES, [C1, C2]), {
            C1: None, C2: ("PelunStorageFault", ["Not enough fault domains for the policy"])})
        self.assert_handed_over("ZeltaQueryNewPolicySatisfiability", "host-21", "host-22")
        self.assert_handed_over("ZeltaQueryNewPolicySatisfiability", "host-31", "host-32")


class Compliance(ProviderPolicy):
    def results(self, params):
        """The compliance results as a set of (entity, container, status,
        health, profile, generation, healthy, violated property ids)."""
        return {(r["entity"]["id"], r["containerId"]["id"], r["complianceStatus"], r["zeltaHealthStatus"],
                 r["profile"].get("uniqueId") if isinstance(r["profile"], dict) else None,
                 r.get("generationId"), (r.get("operationalStatus") or {}).get("healthy"),
                 tuple(v["expectedValue"]["constraint"]["propertyInstance"]["id"]
                       for v in as_list(r.get("violatedPolicies"))))
                for r in self.ok("PelunQueryComplianceResult", params)}

    def test_objects_on_both_containers(self):
        self.assertEqual(self.results(compliance_subject(["obj-1", "obj-2"]) + container_id(C1)), {
            ("obj-1", C1, "compliant", "healthy", "pa", "7", "true", ()),
            ("obj-2", C1, "nonCompliant", "non_hft_related_incompliance", "pa", "7", "true",
             ("hostFailuresToTolerate",))})
        self.assertEqual(self.results(compliance_subject(["obj-3"]) + container_id(C2)), {
            ("obj-3", C2, "outOfDate", "healthy", "pa", "6", "true", ())})
        self.assertEqual([(host, method, outcome) for host, method, outcome, _ in self.host_calls()],
                         [("host-21", "ZeltaQueryObjectCompliance", "result"),
                          ("host-31", "ZeltaQueryObjectCompliance", "result")])

    def test_file_shares_without_container_ask_every_container(self):
        subject = compliance_subject(["file:1", "file:3"], "pf", 2).replace("PelunStorageObjectId",
                                                                             "PelunFileShareId")
        self.assertEqual(self.results(subject), {
            ("file:1", C1, "nonCompliant", "healthy", "pf", "2", "true", ()),
            ("file:3", C2, "compliant", "healthy", "pf", "2", "true", ())})
        asked = {(host, method) for host, method, _, _ in self.host_calls()}
        self.assertEqual(asked, {(h, m) for h in ("host-21", "host-31")
                                 for m in ("ZeltaQueryFileShares", "ZeltaQueryObjectCompliance")})
        compliance = {host: args["querySpecs"] for host, method, _, args in self.host_calls()
                      if method == "ZeltaQueryObjectCompliance"}
        self.assertEqual(sorted(compliance["host-21"][0]["uuids"]), ["obj-1a", "obj-1b"])
        self.assertEqual(compliance["host-31"][0]["uuids"], ["obj-3a"])

    def test_file_shares_of_a_host_that_pages_are_all_answered(self):
        subject = compliance_subject(["file:1", "file:2"], "pf", 2).replace("PelunStorageObjectId", "PelunFileShareId")
        compliance = json.loads(json.dumps(CLUSTER_8_DATA["compliance"]))
        compliance["objects"]["obj-2a"] = {"status": "compliant", "profileId": "pf", "generation": 2}
        self.fake.control("POST", "hosts/host-21", {"fileSharePageSize": 1, "compliance": compliance})
        try:
            results = self.results(subject + container_id(C1))
        finally:
            self.fake.control("POST", "hosts/host-21",
                              {"fileSharePageSize": 0, "compliance": CLUSTER_8_DATA["compliance"]})
        self.assertEqual(sorted(r[0] for r in results), ["file:1", "file:2"])
        pages = [(args["querySpec"].get("offset"), args["querySpec"]["uuids"])
                 for host, _, _, args in self.host_calls("ZeltaQueryFileShares") if host == "host-21"]
        self.assertEqual(pages, [(None, ["file:1", "file:2"]), ("1", ["file:1", "file:2"])])

    def test_a_host_refusing_the_request_sends_the_container_to_the_cluster(self):
        self.fail_host("host-21", "InvalidRequest", "object compliance is not served here")
        (result,) = self.ok("PelunQueryComplianceResult", compliance_subject(["obj-1"]) + container_id(C1))
        # the cluster object system's answer, with its own check time
        self.assertEqual((result["entity"]["id"], result["complianceStatus"], result["zeltaHealthStatus"],
                          when(result["checkTime"])),
                         ("obj-1", "compliant", "healthy", when("2026-01-02T03:04:05Z")))
        self.assertEqual([(host, outcome) for host, _, outcome, _ in self.host_calls()],
                         [("host-21", "fault:InvalidRequest")])


    def test_a_null_entry_of_the_cluster_answer_is_a_fault_and_the_daemon_keeps_serving(self):
        self.fail_host("host-21", "InvalidRequest", "object compliance is not served here")
        answer = self.policy_call("PelunQueryComplianceResult",
                                  compliance_subject(["obj-1", NULL_ASKER]) + container_id(C1))
        self.assertEqual((answer.status, answer.fault_type), (500, "InvalidType"), answer.raw)
        self.assertEqual(answer.fault_detail.get("msg"), "A null element in an array", answer.raw)
        self.assertTrue(ENV["daemon"].running())
        # the same road without the null answers
        (result,) = self.ok("PelunQueryComplianceResult", compliance_subject(["obj-1"]) + container_id(C1))
        self.assertEqual((result["entity"]["id"], result["complianceStatus"]), ("obj-1", "compliant"))

    def test_a_failing_first_host_hands_over_to_the_second(self):
        logged = "Failed to get object compliance detail from host-21 with error"
        before = ENV["daemon"].count(logged)
        self.fail_host("host-21")
        (result,) = self.ok("PelunQueryComplianceResult", compliance_subject(["obj-1"]) + container_id(C1))
        self.assertEqual((result["entity"]["id"], result["complianceStatus"], when(result["checkTime"])),
                         ("obj-1", "compliant", when("2026-03-04T05:06:07Z")))
        self.assert_handed_over("ZeltaQueryObjectCompliance", "host-21", "host-22")
        self.assertEqual(ENV["daemon"].count(logged), before + 1)


class Association(ProviderPolicy):
    def objects(self, params):
        """(container, generation, uuids) of each associated-object result."""
        results = self.ok("PelunGetAssociatedObjectsV2", params)
        self.assertEqual({(r["yendalPolicyId"], r["objectType"]) for r in results} - {(P1, FILESHARE)}, set())
        return {(r["containerId"], r["yendalGenerationNumber"], tuple(as_list(r.get("objectUuids"))))
                for r in results}

    def policies(self, params):
        """(policy id, generation, container, uuids) of each associated-policy result."""
        results = self.ok("PelunGetAssociatedPolicyV2", params)
        self.assertEqual({r["objectType"] for r in results} - {FILESHARE}, set())
        return {(r["yendalPolicyId"], r["yendalGenerationNumber"], r["containerId"],
                 tuple(as_list(r.get("objectUuids")))) for r in results}

    def test_file_shares_carrying_a_policy(self):
        expected = {(C1, "3", ("file:1",)), (C1, "4", ("file:2",)), (C2, "3", ("file:4",))}
        asked = "<yendalPolicyId>%s</yendalPolicyId>" % P1
        self.assertEqual(self.objects(asked + object_spec(C1) + object_spec(C2)), expected)
        self.assertEqual(self.objects(asked + object_spec(None)), expected)
        # a page counts across the generations of its container
        self.assertEqual(self.objects(asked + object_spec(C1, offset=1, limit=1)), {(C1, "4", ("file:2",))})
        self.assertEqual(self.objects(asked + "<yendalGenerationNumber>3</yendalGenerationNumber>"
                                      + object_spec(None)), {(C1, "3", ("file:1",)), (C2, "3", ("file:4",))})
        hosts = {host for host, method, _, _ in self.host_calls("ZeltaQueryFileShares")}
        self.assertEqual(hosts, {"host-21", "host-31"})

    def test_concurrent_calls_all_finish(self):
        # four times as many calls at once as the daemon has pool threads, each fanning out over both containers
        asked = "<yendalPolicyId>%s</yendalPolicyId>" % P1 + object_spec(C1) + object_spec(C2)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4 * POOL_THREADS) as pool:
            answers = list(pool.map(lambda _: self.objects(asked), range(32), timeout=60))
        self.assertEqual(answers, [{(C1, "3", ("file:1",)), (C1, "4", ("file:2",)), (C2, "3", ("file:4",))}] * 32)

    def test_the_policy_of_file_shares(self):
        self.assertEqual(self.policies(policy_spec(["file:1", "file:2", "file:5"], C1)
                                       + policy_spec(["file:3", "file:4"], C2)),
                         {(P1, "3", C1, ("file:1",)), (P1, "4", C1, ("file:2",)),
                          (P2, "1", C2, ("file:3",)), (P1, "3", C2, ("file:4",))})
        self.assertEqual(self.policies(policy_spec(["file:3"])), {(P2, "1", C2, ("file:3",))})
        asked = [(host, args["querySpec"]["uuids"]) for host, _, _, args in self.host_calls("ZeltaQueryFileShares")]
        self.assertIn(("host-21", ["file:1", "file:2", "file:5"]), asked)
        self.assertIn(("host-31", ["file:3", "file:4"]), asked)


    def test_a_failing_first_host_hands_over_to_the_second(self):
        self.fail_host("host-21")
        self.assertEqual(self.policies(policy_spec(["file:1"], C1)), {(P1, "3", C1, ("file:1",))})
        self.assert_handed_over("ZeltaQueryFileShares", "host-21", "host-22")


class Failures(ProviderPolicy):
    def test_arguments_are_checked_before_any_host_is_asked(self):
        cases = [("PelunGetAssociatedPolicyBatchSizeV2", "<objectTypes>ZELTA_OBJECT</objectTypes>",
                  "InvalidArgument", "objectTypes"),
                 ("PelunGetAssociatedObjectsV2", "<yendalPolicyId>%s</yendalPolicyId>%s"
                  % (P1, object_spec(C1, object_type="ZELTA_OBJECT")), "InvalidArgument", "objectType"),
                 ("PelunGetAssociatedPolicyV2", policy_spec(["file:1"], C1, "ZELTA_OBJECT"),
                  "InvalidArgument", "objectType"),
                 ("PelunQueryComplianceResult", compliance_subject(["obj-1"]), "InvalidArgument", "containerId"),
                 ("PelunQueryMatchingContainer", matching(PLACEMENT_RULES, [C1, C2], size_mb=None),
                  "InvalidArgument", "subject")]
        for method, params, fault, argument in cases:
            with self.subTest(method=method):
                self.refused(method, params, fault, argument)
        self.assertEqual(self.host_calls(), [])


if __name__ == "__main__":
    unittest.main()
