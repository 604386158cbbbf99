"""The library-wide source (versions record, namespace id, module
initialisers in load order) and the description the conformance test walks."""

import json

from . import cxx
from .cxx import cstr, q
from .emit_header import HEADER_NOTE
from .model import Version


def emit_library(lib):
    rows = [f"   {{{cstr(v.name)}, {cstr(lib.name)}, {cstr(v.wire)}, {cstr(v.task)}, {cstr(v.ns2)}, "
            f"{Version.KINDS[v.kind]}}}," for v in lib.versions]
    pairs = [f"   {{{cstr(c)}, {cstr(p)}}}," for c, p, _ in lib.parents]
    slots = max(1, sum(v.kind != "disabled" for v in lib.versions))
    out = [HEADER_NOTE.format(lib.name), f'#include "{lib.cxx}/Types.h"', "",
           f"namespace {lib.cxx} {{", "",
           "int32_t ostraNamespaceId;",
           f"::Ovrel::Version* ostraNsPublicVersions[{slots}];",
           f"::Ovrel::Version* ostraNsInternalVersions[{slots}];", "", "namespace {"]
    if lib.deps:
        out.append("const char* const kDependencies[] = {" + ", ".join(cstr(d) for d in lib.deps) + "};")
    out += ["const ::Ovrel::OstraVersionInfo kRows[] = {"] + rows + ["};"] if rows else []
    out += ["const ::Ovrel::OstraVersionParent kParents[] = {"] + pairs + ["};"] if pairs else []
    out += ["}  // namespace", ""]
    ints = ", ".join(str(i) for i in lib.ints)
    out.append(f"extern const ::Ovrel::OstraVersions ostraVersions = {{{cstr(lib.name)}, &ostraNamespaceId, "
               f"{'kDependencies' if lib.deps else 'nullptr'}, {'kRows' if rows else 'nullptr'}, "
               f"{'kParents' if pairs else 'nullptr'}, ostraNsPublicVersions, ostraNsInternalVersions, "
               f"{len(lib.deps)}, {len(rows)}, {len(pairs)}, {ints}}};")
    out += ["", f"}}  // namespace {lib.cxx}", "", "namespace {",
            "// Registers the modules in load order when the library is loaded.",
            "struct LibraryInit {", "   LibraryInit() {"]
    out += [f"      {q(m.cxx)}::InitTypeInfo();" for m in lib.ordered_modules()]
    out += ["   }", "} sLibraryInit;", "}  // namespace"]
    return "\n".join(out) + "\n"


def describe_prop(p, extra=0):
    return {"name": p.name, "type": p.type.target.design, "flags": p.flags | extra,
            "privilege": p.privilege, "version": p.since}


def describe(lib):
    types = []
    for mod in lib.ordered_modules():
        for slot, t in enumerate(mod.slot_order()):
            d = {"kind": t.code, "name": t.design, "wsdlName": t.wire, "version": t.since,
                 "cxx": t.cxx, "identity": t.identity, "module": mod.cxx, "slot": slot}
            if t.kind != "enum":
                d["base"] = t.base_def().design
            if t.kind in ("data", "fault"):
                d["properties"] = [describe_prop(p) for p in t.props]
                d["hasReset"] = any(p.optional for p in t.props)
            elif t.kind == "enum":
                d["values"] = list(t.values)
            else:
                d["properties"] = [describe_prop(p, 4) for p in t.props]
                d["methodObjects"] = len(t.methods) + len(t.props) + 1
                d["methods"] = [{
                    "name": m.name, "wsdlName": m.wire, "privilege": m.privilege, "flags": m.flags,
                    "version": m.since, "constant": f"{t.design}.{m.name}",
                    "result": (describe_prop(m.result) if m.result else
                               {"name": "result", "type": None, "flags": 0, "privilege": None,
                                "version": "ostra.version.version0"}),
                    "params": [describe_prop(a) for a in m.params],
                    "faults": [f.target.design for f in m.faults],
                } for m in t.methods]
            types.append(d)
    return {
        "library": lib.name, "cxx": lib.cxx, "dependencies": lib.deps, "ints": lib.ints,
        "versions": [{"name": v.name, "wireId": v.wire, "kind": Version.KINDS[v.kind], "taskType": v.task,
                      "ns2": v.ns2} for v in lib.versions],
        "parents": [[c, p] for c, p, _ in lib.parents],
        "modules": [m.cxx for m in lib.ordered_modules()],
        "types": types,
    }


def emit_description(lib):
    return json.dumps(describe(lib), indent=1, sort_keys=True) + "\n"


def outputs(lib):
    """Files written for a library, relative to the output directory."""
    files = [f"include/{lib.cxx}/Types.h", "src/Library.cpp", f"{lib.name}-description.json"]
    files += [f"src/{cxx.flat(m.cxx)}.cpp" for m in lib.ordered_modules()]
    return files
