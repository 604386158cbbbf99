#!/usr/bin/env python3
"""Compares the storage-awareness schema files (bindings/storage-awareness/
schema) with the tables of the API reference documents, which it reads at run
time. Not part of the build: the documents are not in the repository.

  check_pelun.py --docs DIR [--root REPO]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check_fendro import compare_types  # noqa: E402
from findings import Findings  # noqa: E402
from pelun_reference import MODULES, Reference  # noqa: E402
from schemafile import Catalogue, read_library  # noqa: E402

KINDS = {"release": 0, "unstable": 1, "feature": 2, "disabled": 3}


def compare(ref, lib, deps, f):
    f.same("module load order", "library", ref.module_order, lib.module_order)
    designs = dict(MODULES)
    types = {}
    for cxx in lib.module_order:
        mod = lib.modules[cxx]
        f.same("module design name", cxx, designs[cxx], mod.design)
        f.same("type-table order", cxx, ref.tables[mod.design], [t.design for t in mod.slot_order()])
        f.same("stated type count", cxx, ref.slots[mod.design], len(mod.types))
        types.update({t.design: t for t in mod.types})
    compare_types(ref.types, types, f)
    compare_versions(ref, lib, deps, f)


def compare_versions(ref, lib, deps, f):
    rows = [(lib.vname(v[0]), v[1], KINDS[v[2]]) for v in lib.versions]
    f.same("version rows (name, wire id, kind)", "pelun.ostraVersions", ref.rows, rows)
    for v in lib.versions:
        f.same("row task type", v[0], "zun.Task", v[3])
    want = []
    for child, listed in ref.pairs:
        for p in listed:
            if isinstance(p, tuple):
                _, ns, count, byte_order = p
                feats = [deps[ns].vname(v[0]) for v in deps[ns].versions if v[2] == "feature"]
                if byte_order:
                    feats.sort(key=lambda s: s.encode())
                f.same(f"count of the {ns} feature rows", child, count, len(feats))
                want += [(child, x) for x in feats]
            else:
                want.append((child, p))
    got = [(lib.vname(c), lib.vname(p)) for c, p in lib.parents]
    f.same("parent pair count", "pelun.ostraVersions", len(want), len(got))
    f.same("parent pairs in order", "pelun.ostraVersions", want, got)
    words = ref.record["four further 32-bit words read only by the runtime"]
    f.same("record's last four fields", "pelun.ostraVersions", [int(x) for x in re.findall(r"-?\d+", words)], lib.ints)
    f.same("dependencies", "pelun.ostraVersions", re.findall(r'"(\w+)"', ref.record["dependency names"]),
           [d for d in lib.deps])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", required=True, help="directory of the reference documents (*.md)")
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    args = ap.parse_args()
    ref = Reference(args.docs)
    path = lambda p: os.path.join(args.root, p)  # noqa: E731
    lib = read_library(path("bindings/storage-awareness/schema"))
    deps = {"fendro": read_library(path("bindings/storage-monitoring/schema")),
            "qor": read_library(path("bindings/storage-policy/schema")),
            "zun": read_library(path("platform/zun-types/schema"))}
    Catalogue([lib] + list(deps.values()))
    f = Findings()
    compare(ref, lib, deps, f)
    return f.report(ref.problems)


if __name__ == "__main__":
    sys.exit(main())
