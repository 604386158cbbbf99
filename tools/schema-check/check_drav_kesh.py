#!/usr/bin/env python3
"""Compares the schema files of the storage-lifecycle ("drav") and
data-protection ("kesh") type libraries with the API reference tables of a
design document (markdown), item by item: versions rows and parent pairs,
types (kind, wire name, version, base), properties (type, flags, version),
enum values, and methods (wire name, privilege, flags, version, parameters,
result and its version, declared faults in order).

  check_drav_kesh.py --docs DIR [--root REPO]

Not part of the build: the documents are not in the repository. Exit status 0
when nothing differs but the listed intentional deviations.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from doctables import document_lines, quoted  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BASIC = {"string", "int", "long", "boolean", "dateTime", "anyType", "methodName", "typeName"}
# Differences made on purpose in the schema (sound forms), reported apart.
INTENTIONAL = {
    ("param-flags", "drav.auth.SessionManager.loginByToken.delegatedTokenXml"): "secret flag on a login token",
    ("prop-type", "kesh.keshd.ServiceInstanceContent.propertyCollector"): "runtime has no property-collector type yet",
}


# ---------------------------------------------------------------- document

def tables(lines):
    """Yields (line index of header, header cells, rows of cells) per table."""
    i = 0
    while i < len(lines):
        if lines[i].startswith("| ") and i + 1 < len(lines) and lines[i + 1].startswith("|---"):
            head = cells(lines[i])
            rows, j = [], i + 2
            while j < len(lines) and lines[j].startswith("| "):
                rows.append(cells(lines[j]))
                j += 1
            yield i, head, rows
            i = j
        else:
            i += 1


def cells(line):
    # split on | outside backticks
    out, cur, tick = [], "", False
    for ch in line.strip()[1:-1]:
        if ch == "`":
            tick = not tick
        if ch == "|" and not tick:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    out.append(cur.strip())
    return out


def split_top(text, sep=";"):
    """Splits on sep outside parentheses."""
    out, cur, depth = [], "", 0
    for ch in text:
        depth += (ch == "(") - (ch == ")")
        if ch == sep and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    out.append(cur)
    return out


def ticked(text):
    return re.findall(r"`([^`]+)`", text)


class Doc:
    def __init__(self, lines):
        self.lines = lines
        self.types = {}            # design -> dict(kind, wire, since, base)
        self.props = defaultdict(list)   # design -> [(name, type, flags, since)]
        self.enums = {}            # design -> [values]
        self.methods = defaultdict(list)  # interface design -> [dict]
        self.versions = defaultdict(list)  # ns -> [(name, wire, kind, task, ns2)]
        self.pairs = defaultdict(list)     # ns -> [(child, parent)]
        self.class_to_design = {}
        self.fault_letters = {}

    # type references ----------------------------------------------------
    def norm_type(self, text, scope=""):
        """A type named in a table cell, as a design name or a basic name."""
        t = text.replace("(managed)", "").strip()
        t = re.sub(r"^(managed reference|data object),\s*", "", t)
        names = ticked(t)
        word = names[0] if names else t.split()[0] if t.split() else ""
        word = word.strip()
        if word in BASIC:
            return word
        if word == "boolean":
            return "boolean"
        if word.startswith("Ovrel::"):
            return {"Ovrel::MethodFault": "ostra.MethodFault", "Ovrel::RuntimeFault": "ostra.RuntimeFault",
                    "Ovrel::LocalizableMessage": "ostra.LocalizableMessage", "Ovrel::KeyAnyValue": "ostra.KeyAnyValue",
                    "Ovrel::DynamicData": "ostra.DynamicData", "Ovrel::ManagedObject": "ostra.ManagedObject"}.get(word, word)
        if word.startswith("g") and word.endswith("TypeInfo"):
            return "record:" + word[1:-len("TypeInfo")]
        if "::" in word or word[:1].isupper():
            full = word if word.startswith(("Drav::", "Kesh::", "Zun::")) else scope + word
            return "class:" + full
        return word

    # parsing ------------------------------------------------------------
    def parse(self):
        self.parse_headers()
        for at, head, rows in tables(self.lines):
            key = " | ".join(head)
            context = self.context(at)
            ours = context.startswith(("drav.", "kesh."))
            if not ours and not any(re.search(r'"(drav|kesh)\.', c) for r in rows for c in r):
                continue
            if head[:3] == ["#", "property", "type"] or head[:2] == ["value", "string"] or "method" in head:
                if not ours:
                    continue
            if head[:3] == ["#", "property", "type"]:
                self.property_table(context, head, rows)
            elif head[:2] == ["value", "string"]:
                self.enum_values(context, rows)
            elif head and head[0] == "class" and "properties (# name type flags)" in key:
                self.reason_table(rows)
            elif head and head[0] == "class" and "since" in head and "record" in head:
                self.drav_fault_table(rows)
            elif head and head[0].startswith("class (in `Kesh::") and "base" in head:
                self.kesh_class_table(rows, with_base=True)
            elif head and head[0].startswith("class (in `Kesh::"):
                self.kesh_class_table(rows, with_base=False)
            elif len(head) > 1 and head[1].startswith("class (in `Kesh::Fault::"):
                self.kesh_fault_table(rows)
            elif head and head[0] == "enum" and "values (0, 1, ...) with their constants" in head:
                self.kesh_enum_table(rows)
            elif "method" in head or "OSTRA name" in head and "wire name" in head and "parameters, in order" in head:
                self.method_table(context, head, rows)
            elif head[:2] == ["#", "version name"]:
                self.version_table(context, head, rows)
            elif head == ["#", "version", "builds on"]:
                self.pair_table(context, rows)

    def parse_headers(self):
        hdr = re.compile(r'^(?:Enum |Managed type: |Data object |Managed interface |Interface )?`((?:Drav|Kesh)::[\w:]+)`[:,]?\s*(?:\(([^)]*)\))?'
                         r'.*?(?:OSTRA(?: name)? )?"((?:drav|kesh)\.[\w.]+)",? .*?wire(?: name)? "(\w+)"')
        for i, line in enumerate(self.lines):
            m = hdr.match(line)
            if not m:
                continue
            cls, paren, design, wire = m.group(1), m.group(2) or "", m.group(3), m.group(4)
            if paren and "OSTRA" in paren:
                pm = re.search(r'OSTRA "([\w.]+)", wire "(\w+)"', paren)
                if pm:
                    design, wire = pm.groups()
            since = re.search(r'since (?:"([\w.]+)"|(\w+))', line)
            base = re.search(r"base `([\w:]+)`", line)
            kind = ("enum" if line.startswith("Enum ") else
                    "managed" if "kind 18" in line or line.startswith(("Managed", "Interface")) or "Managed type" in line else
                    "data")
            if line.startswith("Data object") or "type kind 16" in line:
                kind = "data"
            s = since.group(1) or since.group(2) if since else ""
            self.class_to_design[cls] = design
            self.types[design] = {"kind": kind, "wire": wire, "since": s, "base": base.group(1) if base else "", "line": i + 1}
        # kesh managed interface line without quotes on the same pattern
        for i, line in enumerate(self.lines):
            m = re.match(r"^- bases: virtual `Ovrel::ManagedObject`; type kind 18; wire name \"(\w+)\"; version \"([\w.]+)\"", line)
            if m:
                self.types["kesh.ProtectionService"] = {"kind": "managed", "wire": m.group(1), "since": m.group(2), "base": "", "line": i + 1}
                self.class_to_design["Kesh::ProtectionService"] = "kesh.ProtectionService"

    def finish(self):
        """Statements that hold for a group of types rather than one line."""
        for design, t in self.types.items():
            if self.methods.get(design) or design in self.managed_props:
                t["kind"] = "managed"
            if not t["since"] and design.startswith("kesh."):
                t["since"] = "kesh.version.version1"   # every element of that library
            if not t["since"] and t["kind"] == "managed":
                for j in range(t.get("line", 1) - 1, 0, -1):
                    m = re.search(r"Managed types \(kind 18.*all since (\w+)\)", self.lines[j])
                    if m:
                        t["since"] = m.group(1)
                        break
                    if self.lines[j].startswith("# "):
                        break

    def read_managed_props(self):
        self.managed_props = {}
        for i, line in enumerate(self.lines):
            m = re.search(r'"content", of type `([\w:]+)`,? (?:property )?flags (\d+).*?privilege "([\w.]+)"', line)
            if m:
                owner = None
                for j in range(i, max(i - 5, 0), -1):
                    h = re.search(r'"((?:drav|kesh)\.[\w.]+)", wire', self.lines[j])
                    if h:
                        owner = h.group(1)
                        break
                if owner:
                    self.managed_props[owner] = [("content", "class:" + m.group(1), int(m.group(2)), m.group(3))]

    def context(self, at):
        """The type a table belongs to: the nearest header line above it."""
        for j in range(at - 1, max(at - 40, 0), -1):
            m = re.search(r'`((?:Drav|Kesh)::[\w:]+)`', self.lines[j])
            if m and m.group(1) in self.class_to_design and (self.lines[j].startswith(("`", "Enum", "Managed", "Data object", "Interface"))):
                return self.class_to_design[m.group(1)]
            if self.lines[j].startswith("Version records") or self.lines[j].startswith("Version-parent pairs"):
                return self.lines[j]
        return ""

    def since_of(self, cell, design):
        cell = cell.strip()
        return "" if cell in ("-", "") else cell

    def property_table(self, design, head, rows):
        if "flags" in head:
            for r in rows:
                self.props[design].append((quoted(r[1])[0], self.norm_type(r[2], "Kesh::" if design.startswith("kesh") else ""),
                                           int(r[3]), self.since_of(r[4], design)))
        else:  # kesh daemon content: | # | property | type | member |, all required
            for r in rows:
                self.props[design].append((quoted(r[1])[0], self.norm_type(r[2]), 0, ""))

    def enum_values(self, design, rows):
        self.enums[design] = [quoted(r[1])[0] for r in rows]

    def prop_list(self, text, scope):
        """'0 "a" string 0; 1 "b" `T` (managed) 2' -> [(name, type, flags)]."""
        out = []
        for part in text.split(";"):
            part = part.strip()
            if not part or part == "none":
                continue
            name = quoted(part)[0]
            rest = part.split('"' + name + '"', 1)[1].strip()
            flags = int(re.findall(r"(\d+)\s*$", rest)[0]) if re.search(r"\d+\s*$", rest) else 0
            out.append((name, self.norm_type(rest, scope), flags))
        return out

    def reason_table(self, rows):
        for r in rows:
            design, wire = quoted(r[1])[0], quoted(r[2])[0]
            self.types[design] = {"kind": "data", "wire": wire, "since": "version1", "base": ticked(r[3])[0]}
            self.class_to_design[ticked(r[0])[0]] = design
            for name, t, flags in self.prop_list(r[4], ""):
                self.props[design].append((name, t, flags, ""))

    def drav_fault_table(self, rows):
        for r in rows:
            design = quoted(r[1])[0]
            self.types[design] = {"kind": "fault", "wire": quoted(r[2])[0], "since": r[4], "base": ticked(r[3])[0]}
            self.class_to_design[ticked(r[0])[0]] = design
            m = re.match(r'0 "(\w+)" (.*?), flags (\d+), since (\S+)', r[6])
            if m:
                self.props[design].append((m.group(1), self.norm_type(m.group(2)), int(m.group(3)), "" if m.group(4) == "-" else m.group(4)))

    @staticmethod
    def kesh_flags(text):
        if "(array, optional" in text:
            return 3
        if "(optional" in text:
            return 2
        return 0

    def kesh_props(self, design, text):
        for part in split_top(text):
            part = part.strip()
            if not part or part == "none":
                continue
            name = quoted(part)[0]
            rest = part.split(":", 1)[1]
            self.props[design].append((name, self.norm_type(re.sub(r"\(.*?\)", "", rest), "Kesh::"), self.kesh_flags(rest), ""))

    def kesh_class_table(self, rows, with_base):
        for r in rows:
            cls = "Kesh::" + ticked(r[0])[0]
            design = quoted(r[1])[0]
            base = ticked(r[3])[0] if with_base else "Ovrel::DynamicData"
            self.types[design] = {"kind": "data", "wire": quoted(r[2])[0], "since": "kesh.version.version1",
                                  "base": base if "::" in base or base.startswith("Ovrel") else "Kesh::" + base}
            self.class_to_design[cls] = design
            self.kesh_props(design, r[4] if with_base else r[3])

    def kesh_fault_table(self, rows):
        for r in rows:
            cls = "Kesh::Fault::" + ticked(r[1])[0]
            design = quoted(r[2])[0]
            base = ticked(r[4])[0]
            self.types[design] = {"kind": "fault", "wire": quoted(r[3])[0], "since": "kesh.version.version1",
                                  "base": base if base.startswith("Ovrel") else "Kesh::Fault::" + base}
            self.class_to_design[cls] = design
            self.kesh_props(design, r[5])

    def kesh_enum_table(self, rows):
        for r in rows:
            design = quoted(r[1])[0]
            self.types[design] = {"kind": "enum", "wire": quoted(r[2])[0], "since": "kesh.version.version1", "base": ""}
            self.enums[design] = [q for q in quoted(r[4])]
            self.class_to_design["Kesh::" + ticked(r[0])[0]] = design

    def method_table(self, design, head, rows):
        col = {h.split(" (")[0]: i for i, h in enumerate(head)}
        kesh = design.startswith("kesh")
        for r in rows:
            if "OSTRA name" in col:
                name = quoted(r[col["OSTRA name"]])[0]
            else:
                name = quoted(r[col["method"]])[0]
            m = {"name": name, "wire": quoted(r[col["wire name"]])[0]}
            priv = r[col["privilege"]] if "privilege" in col else "none"
            m["priv"] = quoted(priv)[0] if quoted(priv) else None
            flags = r[col["method flags"]] if "method flags" in col else r[col["flags"]] if "flags" in col else "0"
            m["flags"] = int(flags)
            m["since"] = r[col["since"]] if "since" in col else ""
            # parameters
            params = []
            if "parameter type" in col:
                params = [("spec", self.norm_type(r[col["parameter type"]], "Kesh::ProtectionService::"), 0)]
            else:
                pcol = col.get("parameters") if "parameters" in col else col.get("parameters, in order")
                text = r[pcol]
                if text.strip() != "none":
                    for part in split_top(text):
                        part = part.strip()
                        nm = quoted(part)[0]
                        rest = part.split('"' + nm + '"', 1)[1].strip(" :")
                        f = 512 if "flags 512" in rest else 2 if "optional" in rest else 0
                        tail = re.search(r"\s(\d+)$", rest)
                        if tail:
                            f = int(tail.group(1))
                        typ = re.sub(r"\s\d+$", "", re.sub(r",.*$", "", rest)).strip()
                        params.append((nm, self.norm_type(typ), f))
            m["params"] = params
            # result
            if "result type" in col:
                m["result"] = (self.norm_type(r[col["result type"]], "Kesh::ProtectionService::"), 0, "kesh.version.version1")
            else:
                rcol = [i for h, i in col.items() if h in ("result", "declared result")][0]
                text = r[rcol]
                if text.startswith("none"):
                    m["result"] = None
                else:
                    rv = re.search(r"\(([^)]*)\)\s*$", text)
                    version = rv.group(1).strip('"') if rv else ""
                    body = re.sub(r"\(([^)]*)\)\s*$", "", text).strip()
                    f = re.search(r"\s(\d+)$", body)
                    m["result"] = (self.norm_type(re.sub(r"\s\d+$", "", body)), int(f.group(1)) if f else 0, version)
            # faults
            fcol = [i for h, i in col.items() if h.startswith("faults") or h.startswith("declared faults")][0]
            text = re.sub(r"\bonly\b", "", r[fcol]).strip()
            faults = []
            if text != "none":
                for part in [p.strip() for p in text.split(",")]:
                    if part in self.fault_letters:
                        faults.append(self.fault_letters[part])
                    elif part:
                        faults.append(self.norm_type(part))
            m["faults"] = faults
            if "name constant" in col:
                c = re.findall(r'= "([^"]+)"', r[col["name constant"]])
                m["constant"] = c[0] if c else ""
            self.methods[design].append(m)

    def version_table(self, context, head, rows):
        ns = "drav" if any("drav." in c for r in rows for c in r) else "kesh"
        for r in rows:
            name = quoted(r[1])[0]
            wire = quoted(r[2])[0] if quoted(r[2]) else r[2]
            kind = int(re.match(r"\d+", r[3]).group(0)) if len(r) > 3 else 0
            self.versions[ns].append((name, wire, kind))

    def pair_table(self, context, rows):
        for r in rows:
            child = quoted(r[1])[0]
            ns = child.split(".")[0]
            for parent in quoted(r[2]):
                self.pairs[ns].append((child, parent))
            if "feature versions of the manager API" in r[2]:
                self.pairs[ns].append((child, "<74 manager feature versions>"))

    def read_fault_letters(self):
        for line in self.lines:
            if line.startswith("- Faults, in declared order:"):
                for letter, ident in re.findall(r"(\b[A-Z]{1,2}) `(\w+|[\w:]+)`", line):
                    self.fault_letters[letter] = self.norm_type("`" + ident + "`")


# ---------------------------------------------------------------- schema

def load_schema(root):
    sys.path.insert(0, os.path.join(root, "tools", "bindgen"))
    from bindgen.catalogue import Catalogue
    from bindgen.defaults import fill_defaults
    from bindgen.parser import parse_dir
    libs = [parse_dir(os.path.join(root, d)) for d in
            ("platform/zun-types/schema", "bindings/storage-lifecycle/schema", "bindings/data-protection/schema")]
    fill_defaults(Catalogue(libs))
    return {lib.name: lib for lib in libs}


def schema_type_token(ref):
    t = ref.target
    if t.runtime and t.kind in ("string", "int", "long", "boolean", "dateTime", "any", "methodName", "typeName"):
        return "anyType" if t.design == "anyType" else t.design
    return t.design


# ---------------------------------------------------------------- compare

class Report:
    def __init__(self):
        self.counts = defaultdict(int)
        self.diffs = []
        self.intentional = []

    def check(self, category, item, want, got):
        self.counts[category] += 1
        if want != got:
            note = INTENTIONAL.get((category, item))
            (self.intentional if note else self.diffs).append(f"{category} {item}: document {want!r}, schema {got!r}"
                                                              + (f" ({note})" if note else ""))


def resolve_doc_type(doc, token, zun_by_ident, zun_by_class):
    """Document type token -> design name comparable with the schema's."""
    if token.startswith("class:"):
        cls = token[6:]
        if cls in doc.class_to_design:
            return doc.class_to_design[cls]
        return zun_by_class.get(cls, token)
    if token.startswith("record:"):
        ident = token[7:]
        if ident in ("OstraFaultInvalidArgument",):
            return "ostra.fault.InvalidArgument"
        if ident == "OstraQueryPropertyCollector":
            return "ostra.query.PropertyCollector"
        for d, cls in doc.class_to_design.items():
            if "g" + d.replace("::", "") == "g" + ident:
                return cls
        return zun_by_ident.get("g" + ident + "TypeInfo", token)
    return token


def wire_suffix(lib, name):
    wire = next((v.wire for v in lib.versions if v.name == name), "")
    return wire[4:] if wire.startswith("KESH ") and len(wire) > 5 else "<missing designation>"


def full_version(ns, v, default):
    if not v:
        return default
    v = v.replace('"', "").strip()
    m = re.match(r"(zun|ostra) (\w+)$", v)
    if m:
        return f"{m.group(1)}.version.{m.group(2)}"
    return v if "." in v else f"{ns}.version.{v}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", required=True, help="directory of the reference documents (*.md)")
    ap.add_argument("--root", default=os.path.normpath(os.path.join(HERE, "..", "..")))
    args = ap.parse_args()
    doc = Doc(document_lines(args.docs))
    doc.read_fault_letters()
    doc.read_managed_props()
    doc.parse()
    doc.finish()
    libs = load_schema(args.root)
    zun_by_ident = {t.identity: t.design for m in libs["zun"].modules for t in m.types}
    zun_by_class = {t.cxx: t.design for m in libs["zun"].modules for t in m.types}
    rep = Report()
    R = lambda tok: resolve_doc_type(doc, tok, zun_by_ident, zun_by_class)

    for ns in ("drav", "kesh"):
        lib = libs[ns]
        schema_types = {t.design: t for m in lib.modules for t in m.types}
        doc_types = {d: v for d, v in doc.types.items() if d.startswith(ns + ".")}
        rep.check("type-set", ns, sorted(doc_types), sorted(schema_types))
        for design, want in sorted(doc_types.items()):
            t = schema_types.get(design)
            if t is None:
                continue
            rep.check("type-kind", design, want["kind"], t.kind)
            rep.check("type-wire", design, want["wire"], t.wire)
            rep.check("type-since", design, full_version(ns, want["since"], ""), t.since)
            if want["base"] and t.kind != "enum":
                base = want["base"]
                base_design = doc.class_to_design.get(base) or R(doc.norm_type("`" + base + "`"))
                rep.check("type-base", design, base_design, t.base.target.design if t.base else "")
            if t.kind in ("data", "fault"):
                got = [(p.name, schema_type_token(p.type), p.flags,
                        p.since) for p in t.props]
                want_props = [(n, R(tok), f, full_version(ns, s, t.since)) for n, tok, f, s in doc.props.get(design, [])]
                rep.check("prop-count", design, len(want_props), len(got))
                for w, g in zip(want_props, got):
                    item = f"{design}.{w[0]}"
                    rep.check("prop-name", item, w[0], g[0])
                    rep.check("prop-type", item, w[1], g[1])
                    rep.check("prop-flags", item, w[2], g[2])
                    rep.check("prop-since", item, w[3], g[3])
            if t.kind == "enum":
                rep.check("enum-values", design, doc.enums.get(design), t.values)
            if t.kind == "managed":
                want_props = [(n, R(tok), f, priv) for n, tok, f, priv in doc.managed_props.get(design, [])]
                rep.check("managed-props", design, want_props,
                          [(p.name, schema_type_token(p.type), p.flags | 4, p.privilege) for p in t.props])
                want_ms = doc.methods.get(design, [])
                rep.check("method-count", design, len(want_ms), len(t.methods))
                for w, m in zip(want_ms, t.methods):
                    item = f"{design}.{w['name']}"
                    rep.check("method-name", item, w["name"], m.name)
                    rep.check("method-wire", item, w["wire"], m.wire)
                    rep.check("method-priv", item, w["priv"], m.privilege)
                    rep.check("method-flags", item, w["flags"], m.flags)
                    rep.check("method-since", item, full_version(ns, w["since"], m.since), m.since)
                    rep.check("param-count", item, len(w["params"]), len(m.params))
                    for (pn, pt, pf), a in zip(w["params"], m.params):
                        flags = a.flags
                        rep.check("param-name", f"{item}.{pn}", pn, a.name)
                        rep.check("param-type", f"{item}.{pn}", R(pt), schema_type_token(a.type))
                        rep.check("param-flags", f"{item}.{pn}", pf, flags)
                        rep.check("param-since", f"{item}.{pn}", m.since, a.since)
                    if w["result"] is None:
                        rep.check("result", item, None, m.result and schema_type_token(m.result.type))
                    else:
                        rt, rf, rv = w["result"]
                        rep.check("result-type", item, R(rt), schema_type_token(m.result.type) if m.result else None)
                        if m.result:
                            rep.check("result-flags", item, rf, m.result.flags)
                            rep.check("result-version", item, full_version(ns, rv, m.since), m.result.since)
                    rep.check("faults", item, [R(f) for f in w["faults"]], [f.target.design for f in m.faults])
                    if "constant" in w:
                        rep.check("constant", item, w["constant"], f"{design}.{m.name}")
        # the release label after "KESH " is the implementer's designation
        doc_rows = [(n, w + wire_suffix(lib, n) if w == "KESH" else w, k) for n, w, k in doc.versions[ns]]
        rep.check("versions", ns, doc_rows,
                  [(v.name, v.wire, {"release": 0, "unstable": 1, "feature": 2, "disabled": 3}[v.kind]) for v in lib.versions])
        schema_pairs = [(c, p) for c, p, _ in lib.parents]
        # the document names the manager's feature rows only by count and
        # order (ascending byte order of their names): take them from its record
        manager_features = sorted(v.name for v in libs["zun"].versions if v.kind == "feature")
        doc_pairs = []
        for child, parent in doc.pairs[ns]:
            if parent == "<74 manager feature versions>":
                rep.check("manager-features", ns, 74, len(manager_features))
                doc_pairs += [(child, f) for f in manager_features]
            else:
                doc_pairs.append((child, parent))
        rep.check("pairs", ns, doc_pairs, schema_pairs)

    print("Compared:")
    for k in sorted(rep.counts):
        print(f"  {k}: {rep.counts[k]}")
    print(f"Intentional deviations: {len(rep.intentional)}")
    for d in rep.intentional:
        print("  " + d)
    print(f"Differences: {len(rep.diffs)}")
    for d in rep.diffs:
        print("  " + d)
    return 1 if rep.diffs else 0


if __name__ == "__main__":
    sys.exit(main())
