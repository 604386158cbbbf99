#!/usr/bin/env python3
"""Compares the storage-monitoring schema files (bindings/storage-monitoring/
schema) with the tables of the API reference documents, which it reads at run
time. Not part of the build: the documents are not in the repository.

  check_fendro.py --docs DIR [--root REPO]           compare, print findings
  check_fendro.py --docs DIR --draft OUTDIR          write module files drafted from the tables
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fendro_reference import MODULES, Reference  # noqa: E402
from schemafile import Catalogue, read_library  # noqa: E402
from doctables import section_lines, tables, ticked  # noqa: E402
from findings import Findings  # noqa: E402

# Deliberate departures from the documents' words, each a sound form (DESIGN.md 6).
DEVIATIONS = {
    ("fendro.auth.SessionManager.loginByToken", "delegatedTokenXml", "secret"):
        "login token carries the secret flag",
}
# The storage-monitoring record's unstable row names the manager's feature
# rows but one: the one its own feature row of the same name builds on.
ZUN_FEATURE_NOT_LISTED = "zun.version.NVMeOmbrils3_PELUN4"


def member_key(m):
    return (m.name, m.type, m.array, m.opt, m.since)


def compare_members(f, what, where, ref_list, schema_list, deviation_owner):
    f.same(what + " names", where, [m.name for m in ref_list], [m.name for m in schema_list])
    for s, g in zip(ref_list, schema_list):
        if s.name != g.name:
            continue
        f.same(what, f"{where}.{s.name}", member_key(s), (g.name, g.type, g.array, g.opt, g.since))
        dev = (deviation_owner, s.name, "secret")
        if s.secret != g.secret:
            if dev in DEVIATIONS and g.secret:
                f.deviations.append(f"{deviation_owner}.{s.name}: {DEVIATIONS[dev]}")
            else:
                f.same(what + " secret flag", f"{where}.{s.name}", s.secret, g.secret)


def compare(ref, lib, zun, f):
    # modules and load order
    lines = section_lines(ref.docs, "Schema: storage-monitoring service root")
    text = next(l for l in lines if "registers seven namespaces" in l)
    order = [n for n in ticked(text) if n.startswith("Fendro") and "::" in n or n == "Fendro"]
    order = [n for n in order if n != "Fendro::ostraVersions"]
    f.same("module load order", "library", order, lib.module_order)
    designs = dict(MODULES)
    types = {}
    for cxx in lib.module_order:
        mod = lib.modules[cxx]
        f.same("module design name", cxx, designs[cxx], mod.design)
        f.same("type-table order", cxx, ref.tables[mod.design], [t.design for t in mod.slot_order()])
        for t in mod.types:
            types[t.design] = t
    compare_types(ref.types, types, f)
    compare_stated_counts(ref, types, f)
    compare_versions(ref, lib, zun, f)


def compare_types(ref_types, types, f):
    """Every type of the documents against the schema's type of that name."""
    for design, s in ref_types.items():
        g = types.get(design)
        if g is None:
            f.mismatches.append(f"{design}: missing from the schema")
            continue
        f.count("types")
        f.same("kind", design, s.kind, g.kind)
        f.same("wire name", design, s.wire, g.wire)
        f.same("since", design, s.since, g.since)
        base = g.base or {"data": "DynamicData", "managed": "ManagedObject"}.get(g.kind)
        if s.kind != "enum":
            f.same("base", design, s.base, base)
        if s.kind == "enum":
            f.same("enum values", design, s.values, g.values)
        compare_members(f, "property", design, s.props, g.props, design)
        f.same("method names", design, [m.name for m in s.methods], [m.name for m in g.methods])
        for sm, gm in zip(s.methods, g.methods):
            where = f"{design}.{sm.name}"
            f.count("methods")
            f.same("method wire name", where, sm.wire, gm.wire)
            f.same("method privilege", where, sm.priv, gm.priv)
            f.same("method flags", where, sm.flags, gm.flags)
            f.same("method since", where, sm.since, gm.since)
            compare_members(f, "parameter", where, sm.params, gm.params, where)
            sr = (sm.result.type, sm.result.array, sm.result.opt, sm.result.since) if sm.result else None
            gr = (gm.result.type, gm.result.array, gm.result.opt, gm.result.since) if gm.result else None
            f.same("result (type, array, optional, version)", where, sr, gr)
            f.same("fault list in order", where, sm.faults, gm.faults)
    for design in types:
        if design not in ref_types:
            f.mismatches.append(f"{design}: in the schema, not in the documents")


def compare_stated_counts(ref, types, f):
    """Counts the documents state in their prose, against the schema."""
    def text(title):
        return " ".join(section_lines(ref.docs, title))

    def module(design):
        return [t for t in types.values() if t.module.design == design]

    rep = text("Replication type module and device identifiers")
    m = re.search(r"property tables of the (\d+) types that have properties of their own \((\d+) entries", rep)
    with_props = [t for t in module("fendro.storage.replication") if t.props]
    f.same("stated count: replication types with properties, entries", "fendro.storage.replication",
           (int(m.group(1)), int(m.group(2))), (len(with_props), sum(len(t.props) for t in with_props)))
    prov = text("Storage-monitoring provider data types")
    m = re.search(r"\((\d+) entries in all: ([\d, and]+) in the order of the type table\)", prov)
    data = [t for t in ref_order(ref, types, "fendro.provider") if t.kind == "data"]
    f.same("stated count: provider property entries per type", "fendro.provider",
           [int(x) for x in re.findall(r"\d+", m.group(2))], [len(t.props) for t in data])
    faults = text("Schema: storage-monitoring faults")
    m = re.search(r"the (\d+) faults without own properties .*? the (\d+) faults with own properties", faults)
    all_faults = module("fendro.fault") + module("fendro.fault.replication")
    f.same("stated count: faults without and with own properties", "fendro.fault",
           (int(m.group(1)), int(m.group(2))), (sum(not t.props for t in all_faults), sum(bool(t.props) for t in all_faults)))
    m = re.search(r"`resetProperty` is null for the seven faults whose own properties are all required \(([^)]*)\)", faults)
    required_only = sorted(t.design for t in all_faults if t.props and not any(p.opt for p in t.props))
    named = sorted("fendro.fault." + n.replace("Replication::", "replication.") for n in ticked(m.group(1)))
    f.same("stated list: faults whose own properties are all required", "fendro.fault", named, required_only)
    m = re.search(r"The fault lists of the library's methods name (\d+) of the (\d+) faults", faults)
    declared = {x for t in types.values() for meth in t.methods for x in meth.faults if x.startswith("fendro.")}
    f.same("stated count: faults some method declares, of all", "fendro.fault",
           (int(m.group(1)), int(m.group(2))), (len(declared), len(all_faults)))
    storage = text("Schema: storage entities")
    m = re.search(r"\((\d+) getters\)", storage)
    f.same("stated count: array properties (lazy getters) of storage types", "fendro.storage",
           int(m.group(1)), sum(p.array for t in module("fendro.storage") for p in t.props))
    root = section_lines(ref.docs, "Schema: storage-monitoring service root")
    for t in tables(root):
        if t.has("interface class", "method table"):
            for r in t.rows:
                n = int(re.search(r"\((\d+) methods", t.col(r, "method table")).group(1))
                design = r[t.header.index("design name")].strip('"')
                f.same("stated count: methods of the interface", design, n, len(types[design].methods))
    m = re.search(r"The (\w+) methods with flag 1", " ".join(root))
    words = {"five": 5}
    f.same("stated count: task methods of the storage manager", "fendro.StorageManager",
           words.get(m.group(1)), sum(meth.flags & 1 for meth in types["fendro.StorageManager"].methods))


def ref_order(ref, types, design):
    return [types[d] for d in ref.tables[design]]


def compare_versions(ref, lib, zun, f):
    rows = [(lib.vname(v[0]), v[1], {"release": 0, "unstable": 1, "feature": 2, "disabled": 3}[v[2]])
            for v in lib.versions]
    f.same("version rows (name, wire id, kind)", "fendro.ostraVersions", ref.rows, rows)
    for v in lib.versions:
        f.same("row task type", v[0], "fendro.Task", v[3] or "fendro.Task")
    zun_features = [zun.vname(v[0]) for v in zun.versions if v[2] == "feature"]
    want = []
    for child, listed in ref.pairs:
        for p in listed:
            if isinstance(p, tuple):
                feats = [z for z in zun_features if z != ZUN_FEATURE_NOT_LISTED]
                f.same("count of the manager's feature rows named by unstable", child, p[1], len(feats))
                want += [(child, z) for z in feats]
            else:
                want.append((child, p))
    got = [(lib.vname(c), lib.vname(p)) for c, p in lib.parents]
    f.same("parent pair count", "fendro.ostraVersions", len(want), len(got))
    f.same("parent pairs in order", "fendro.ostraVersions", want, got)
    trailing = ref.record["trailing 32-bit fields"]
    numbers = [int(x) for x in re.findall(r"-?\d+", trailing.split("then")[-1])]
    f.same("record's last four fields", "fendro.ostraVersions", numbers, lib.ints)
    counts = [int(x) for x in re.findall(r"(\d+) \(", trailing)]
    f.same("record counts (dependencies, rows, pairs)", "fendro.ostraVersions", counts,
           [2, len(lib.versions), len(lib.parents)])


def draft(ref, outdir):
    """Module files written from the tables (a starting point for transcription)."""
    os.makedirs(outdir, exist_ok=True)
    for cxx, design in MODULES:
        if not cxx.startswith("Fendro"):
            continue
        out = [f"module {cxx} design={design}", f"expect slots={len(ref.tables[design])}", ""]
        for d in ref.tables[design]:
            t = ref.types[d]
            path = d[len(design) + 1:]
            since = t.since.replace("fendro.version.", "")
            if t.kind == "enum":
                out.append(f"enum {path} wire={t.wire} since={since} values={','.join(t.values)}")
                continue
            base = "" if t.base in ("DynamicData", "ManagedObject", None) else f" base={t.base}"
            out.append(f"{t.kind} {path} wire={t.wire} since={since}{base}")
            for p in t.props:
                out.append("  p " + member(p, t.since))
            for m in t.methods:
                msince = m.since.replace("fendro.version.", "")
                flags = f" flags={m.flags}" if m.flags else ""
                out.append(f"  m {m.name} wire={m.wire} priv={m.priv}{flags} since={msince}")
                for a in m.params:
                    out.append("    a " + member(a, m.since))
                if m.result:
                    r = m.result
                    out.append(f"    r {r.type}{'[]' if r.array else ''}{' opt' if r.opt else ''}")
                if m.faults:
                    out.append("    f " + " ".join(m.faults))
        name = design.replace("fendro.", "").replace(".", "-") if design != "fendro" else "fendro"
        with open(os.path.join(outdir, name + ".schema"), "w") as fh:
            fh.write("\n".join(out) + "\n")


def member(p, owner_since):
    s = f"{p.name} {p.type}{'[]' if p.array else ''}{' opt' if p.opt else ''}{' secret' if p.secret else ''}"
    if p.since != owner_since:
        s += " since=" + p.since.replace("fendro.version.", "")
    return s


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", required=True, help="directory of the reference documents (*.md)")
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    ap.add_argument("--draft")
    args = ap.parse_args()
    ref = Reference(args.docs)
    if args.draft:
        draft(ref, args.draft)
        return 0
    lib = read_library(os.path.join(args.root, "bindings/storage-monitoring/schema"))
    zun = read_library(os.path.join(args.root, "platform/zun-types/schema"))
    Catalogue([lib, zun])
    f = Findings()
    compare(ref, lib, zun, f)
    return f.report(ref.problems)


if __name__ == "__main__":
    sys.exit(main())
