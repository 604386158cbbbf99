"""The JSON description of a library that the conformance test walks."""

import json

VOID_RESULT = {"name": "result", "type": None, "flags": 0, "privilege": None, "version": "ostra.version.version0"}


def emit_description(lib):
    return json.dumps(describe(lib), indent=1, sort_keys=True) + "\n"


def describe(lib):
    return {
        "library": lib.name, "cxx": lib.cxx, "dependencies": lib.deps, "ints": lib.ints,
        "versions": [{"name": v.name, "wireId": v.wire, "kind": v.code, "taskType": v.task, "ns2": v.ns2}
                     for v in lib.versions],
        "parents": [[c, p] for c, p, _ in lib.parents],
        "modules": [m.cxx for m in lib.ordered_modules()],
        "types": [describe_type(mod, slot, t) for mod in lib.ordered_modules()
                  for slot, t in enumerate(mod.slot_order())],
    }


def describe_type(mod, slot, t):
    d = {"kind": t.code, "name": t.design, "wsdlName": t.wire, "version": t.since,
         "cxx": t.cxx, "identity": t.identity, "module": mod.cxx, "slot": slot}
    if t.kind == "enum":
        d["values"] = list(t.values)
        return d
    d["base"] = t.base_def().design
    d["properties"] = [describe_prop(p) for p in t.props]
    if t.kind in ("data", "fault"):
        d["hasReset"] = t.has_reset
    else:
        d["methodObjects"] = t.method_object_count
        d["methods"] = [describe_method(t, m) for m in t.methods]
    return d


def describe_method(t, m):
    return {"name": m.name, "wsdlName": m.wire, "privilege": m.privilege, "flags": m.flags,
            "version": m.since, "constant": f"{t.design}.{m.name}",
            "result": describe_prop(m.result) if m.result else dict(VOID_RESULT),
            "params": [describe_prop(a) for a in m.params],
            "faults": [f.target.design for f in m.faults]}


def describe_prop(p):
    return {"name": p.name, "type": p.type.target.design, "flags": p.flags, "privilege": p.privilege,
            "version": p.since}
