"""The storage cluster's objects on one fake host, answering from the host's
scripted data:

- "zelta-file-service-system" (ZeltaQueryFileShares): the host's file
  shares, those named by the spec's uuids (in the asked order, unknown ones
  left out) or all of them, in pages of "fileSharePageSize" shares (0: one
  page); an offset is the decimal index of the page's first share.
- "zeltaSystemEx" (ZeltaQueryObjectCompliance): per query group, one answer
  group per distinct (profileId, generation) of its known objects, in the
  order first seen; an object's profileId and generation default to the
  group's (null: the host reports none); unknown objects are left out.
- "ha-zelta-internal-system" (ZeltaQueryPolicyChangeSatisfiability,
  ZeltaQueryNewPolicySatisfiability): one verdict per uuid of a change batch
  (uuid set) or per size of a new-object batch (uuid unset), from the
  object's entry or the defaults.
"""
import datetime
import threading

from .manager import Fault
from .soap import Data
from .topology import HOST_DATA_KEYS as KEYS
from .topology import nested

FILE_SERVICE = ("zelta-file-service-system", "ZeltaFileServiceSystem")
SYSTEM_EX = ("zeltaSystemEx", "HostZeltaSystemEx")
INTERNAL_SYSTEM = ("ha-zelta-internal-system", "HostZeltaInternalSystem")

# method wire name -> (object id, reference type, handler name)
METHODS = {
    "ZeltaQueryFileShares": FILE_SERVICE + ("query_file_shares",),
    "ZeltaQueryObjectCompliance": SYSTEM_EX + ("query_object_compliance",),
    "ZeltaQueryPolicyChangeSatisfiability": INTERNAL_SYSTEM + ("query_change_satisfiability",),
    "ZeltaQueryNewPolicySatisfiability": INTERNAL_SYSTEM + ("query_new_satisfiability",),
}
COMPLIANCE_KEYS = {"checkTime", "objects"}
COMPLIANCE_OBJECT_KEYS = {"status", "health", "profileId", "generation", "violated"}
SATISFIABILITY_KEYS = {"satisfiable", "reason", "objects"}
VERDICT_KEYS = {"satisfiable", "reason"}
SHARE_KEYS = {"uuid", "name", "policy", "objects"}


def _check(what, d, known):
    if not isinstance(d, dict):
        raise ValueError("%s must be an object" % what)
    extra = set(d) - known
    if extra:
        raise ValueError("unknown %s keys: %s" % (what, ", ".join(sorted(extra))))


def _check_data(d):
    """Refuses malformed host data before it replaces the current one."""
    _check("host data", d, set(KEYS))
    for share in d.get("fileShares", []):
        _check("file share", share, SHARE_KEYS)
        if not isinstance(share.get("uuid"), str):
            raise ValueError("a file share without a uuid")
        for key in ("name", "policy"):
            if share.get(key) is not None and not isinstance(share[key], str):
                raise ValueError("file share %s: %s must be a text" % (share["uuid"], key))
        objects = share.get("objects", [])
        if not isinstance(objects, list) or not all(isinstance(o, str) for o in objects):
            raise ValueError("file share %s: objects must be a list of texts" % share["uuid"])
    size = d.get("fileSharePageSize", 0)
    if not isinstance(size, int) or isinstance(size, bool) or size < 0:
        raise ValueError("fileSharePageSize must be a number of 0 or more")
    compliance = d.get("compliance", {})
    _check("compliance", compliance, COMPLIANCE_KEYS)
    for uuid, obj in compliance.get("objects", {}).items():
        _check("compliance object %s" % uuid, obj, COMPLIANCE_OBJECT_KEYS)
    if "checkTime" in compliance:
        _time(compliance["checkTime"])
    satisfiability = d.get("satisfiability", {})
    _check("satisfiability", satisfiability, SATISFIABILITY_KEYS)
    for uuid, verdict in satisfiability.get("objects", {}).items():
        _check("verdict of %s" % uuid, verdict, VERDICT_KEYS)


def _time(text):
    value = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    if value.tzinfo is None:
        raise ValueError("checkTime %r has no zone" % text)
    return value.astimezone(datetime.timezone.utc)


def _message(reason):
    """A verdict's reason: a text, or {"key", "message"}."""
    if reason is None:
        return None
    if isinstance(reason, str):
        return Data("LocalizableMessage", {"key": "", "message": reason})
    return Data("LocalizableMessage", {"key": reason.get("key", ""), "message": reason.get("message")})


class ZeltaHostObjects:
    """The three objects of one host and the data they answer from."""

    def __init__(self, catalogue, host_id, data=None):
        self.cat = catalogue
        self.host_id = host_id
        self.lock = threading.Lock()
        self.data = {}
        self.configure(data or {})

    def configure(self, d):
        """Replaces the keys given (fileShares, fileSharePageSize,
        compliance, satisfiability); the others stay."""
        _check_data(d)
        with self.lock:
            self.data.update(d)

    def public(self):
        with self.lock:
            return dict(self.data)

    def handles(self, method):
        return method in METHODS

    def call(self, method, call):
        object_id, ref_type, handler = METHODS[method]
        if call.this.id != object_id or call.this.type != ref_type:
            raise Fault("ManagedObjectNotFound", "Host %s has no object '%s' of type %s with method %s"
                        % (self.host_id, call.this.id, call.this.type, method), obj=call.this)
        with self.lock:
            return getattr(self, handler)(call.args)

    # ---- file service ---------------------------------------------------------

    def _share(self, share):
        config = {"name": share.get("name"), "storagePolicy": share.get("policy")}
        runtime = {"zeltaObjectUuids": list(share.get("objects", []))}
        return nested(self.cat, "ZeltaFileShare", {"uuid": share["uuid"], "config": config, "runtime": runtime})

    def query_file_shares(self, args):
        spec = args.get("querySpec")
        props = spec.props if spec is not None else {}
        shares = self.data.get("fileShares", [])
        wanted = props.get("uuids")
        if wanted:
            by_uuid = {s["uuid"]: s for s in shares}
            shares = [by_uuid[u] for u in wanted if u in by_uuid]
        offset = props.get("offset")
        start = 0
        if offset is not None and offset != "":
            if not offset.isdigit() or int(offset) > len(shares):
                raise Fault("InvalidArgument", "offset %r is not an offset of this query" % offset,
                            code="soapenv:Client", invalidProperty="querySpec.offset")
            start = int(offset)
        size = self.data.get("fileSharePageSize", 0) or len(shares)
        page = shares[start:start + size]
        answer = {"fileShares": [self._share(s) for s in page]}
        if start + size < len(shares):
            answer["nextOffset"] = str(start + size)
        return Data("ZeltaFileShareQueryResult", answer)

    # ---- object compliance ----------------------------------------------------

    def query_object_compliance(self, args):
        compliance = self.data.get("compliance", {})
        objects = compliance.get("objects", {})
        check_time = (_time(compliance["checkTime"]) if "checkTime" in compliance
                      else datetime.datetime.now(datetime.timezone.utc))
        answer = []
        for spec in args.get("querySpecs", []):
            asked = spec.props
            groups = {}             # (profileId, generation) -> details, in order of creation
            for uuid in asked.get("uuids", []):
                obj = objects.get(uuid)
                if obj is None:
                    continue
                key = (obj.get("profileId", asked.get("profileId")), obj.get("generation", asked.get("generation")))
                violated = [Data("ZeltaHostViolatedPolicy", {"propertyId": v["propertyId"],
                                                             "expected": v["expected"], "current": v["current"]})
                            for v in obj.get("violated", [])]
                detail = {"uuid": uuid, "complianceStatus": obj.get("status", "compliant"),
                          "objectHealthState": obj.get("health", 1)}
                if violated:
                    detail["violatedPolicies"] = violated
                groups.setdefault(key, []).append(Data("ZeltaHostComplianceDetail", detail))
            for (profile, generation), details in groups.items():
                group = {"checkTime": check_time, "objComplianceDetail": details}
                if profile is not None:
                    group["profileId"] = profile
                if generation is not None:
                    group["generation"] = generation
                answer.append(Data("ZeltaHostComplianceResult", group))
        return answer or None

    # ---- policy satisfiability ------------------------------------------------

    def _verdict(self, uuid):
        satisfiability = self.data.get("satisfiability", {})
        entry = satisfiability.get("objects", {}).get(uuid, {}) if uuid is not None else {}
        verdict = {"satisfiable": entry.get("satisfiable", satisfiability.get("satisfiable", True))}
        reason = _message(entry.get("reason", satisfiability.get("reason")))
        if uuid is not None:
            verdict["uuid"] = uuid
        if reason is not None:
            verdict["reason"] = reason
        return Data("HostZeltaPolicySatisfiability", verdict)

    def query_change_satisfiability(self, args):
        answer = [self._verdict(u) for batch in args.get("batches", []) for u in batch.props.get("uuids", [])]
        return answer or None

    def query_new_satisfiability(self, args):
        answer = [self._verdict(None) for batch in args.get("batches", []) for _ in batch.props.get("sizes", [])]
        return answer or None
