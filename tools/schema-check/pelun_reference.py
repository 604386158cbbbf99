"""The storage-awareness library (pelun) as the reference documents' tables state it."""

import re

from doctables import design_name, heading_names, quoted, section_lines, tables, unquote, untick, version_id
from fendro_reference import SMember, SMethod, SType

SECTIONS = {
    "library": "Storage-awareness API namespace and versions",
    "interfaces": "Storage-awareness managed interfaces",
    "provider": "Storage-awareness provider and notification data types",
    "persistence": "Storage-awareness persistence, replication and catalog data types",
    "faults": "Storage-awareness faults",
    "policy-manager": "Storage-awareness policy manager interface",
    "policy": "Storage-awareness policy data types",
    "association": "Policy association data types",
    "compliance": "Compliance data types",
    "placement": "Placement data types",
}
MODULES = [
    ("Pelun", "pelun"), ("Pelun::Data", "pelun.data"), ("Pelun::Data::Notification", "pelun.data.notification"),
    ("Pelun::Data::Persistence", "pelun.data.persistence"), ("Pelun::Data::Policy", "pelun.data.policy"),
    ("Pelun::Data::Policy::Association", "pelun.data.policy.association"),
    ("Pelun::Data::Policy::Compliance", "pelun.data.policy.compliance"),
    ("Pelun::Data::Policy::Placement", "pelun.data.policy.placement"),
    ("Pelun::Data::Replication", "pelun.data.replication"), ("Pelun::Data::Catalog", "pelun.data.catalog"),
    ("Pelun::Fault", "pelun.fault"),
    ("Fendro::Fault", "fendro.fault"), ("Fendro::Storage", "fendro.storage"),
    ("Fendro::Storage::Replication", "fendro.storage.replication"), ("Fendro::Provider", "fendro.provider"),
    ("Qor", "qor"), ("Qor::Capability", "qor.capability"), ("Qor::Capability::Provider", "qor.capability.provider"),
    ("Qor::Compliance", "qor.compliance"), ("Qor::Profile", "qor.profile"),
    ("Zun::Fault", "zun.fault"), ("Zun::Vm::Replication", "zun.vm.replication"),
]
RUNTIME = {"Ovrel::DynamicData": "DynamicData", "Ovrel::MethodFault": "MethodFault", "Ovrel::ManagedObject": "ManagedObject"}
SIMPLE = {"string": "string", "long": "long", "int": "int", "boolean": "boolean", "dateTime": "dateTime", "any value": "any"}
V1 = "pelun.version.version1"


def cxx_design(name, context):
    return design_name(name, context, MODULES, RUNTIME)


def pver(text):
    return version_id(text, "pelun")


def strip_parens(text):
    return re.sub(r"\s*\([^)]*\)", "", text).strip()


class Reference:
    def __init__(self, docs):
        self.docs = docs
        self.types, self.tables, self.slots = {}, {}, {}
        self.rows, self.pairs, self.record, self.module_order = [], [], {}, []
        self.problems = []
        self.lines = {k: section_lines(docs, t) for k, t in SECTIONS.items()}
        self.library()
        self.type_tables()
        for key, ctx in [("provider", "Pelun::Data"), ("persistence", "Pelun::Data::Persistence"),
                         ("policy", "Pelun::Data::Policy"), ("association", "Pelun::Data::Policy::Association"),
                         ("compliance", "Pelun::Data::Policy::Compliance"), ("placement", "Pelun::Data::Policy::Placement")]:
            self.props(self.lines[key], ctx)
            self.values(self.lines[key], ctx)
        self.interfaces()
        self.policy_manager()
        for design, order in self.tables.items():
            order.sort(key=lambda x: x[0])
            self.tables[design] = [d for _, d in order]
            if len(self.tables[design]) != self.slots.get(design):
                self.problems.append(f"{design}: {len(self.tables[design])} types in the type tables, "
                                     f"{self.slots.get(design)} stated by the module table")

    def add(self, t, module, row):
        if t.design in self.types:
            raise SystemExit(f"reference: {t.design} read twice")
        self.types[t.design] = t
        self.tables.setdefault(module, []).append((row, t.design))
        return t

    def module_of(self, design):
        best = ""
        for _, m in MODULES:
            if m.startswith("pelun") and design.startswith(m + ".") and len(m) > len(best):
                best = m
        return best

    # ---- library: modules, versions, pairs ----
    def library(self):
        for t in tables(self.lines["library"]):
            if t.has("module (class namespace)", "types created, in type-table order"):
                for r in t.rows:
                    cxx = untick(t.col(r, "module (class namespace)"))
                    self.module_order.append(cxx)
                    n = re.search(r"(\d+) entr", t.col(r, "types created, in type-table order"))
                    self.slots[dict(MODULES)[cxx]] = int(n.group(1))
            elif t.has("version name", "wire id", "kind"):
                self.rows = [(unquote(t.col(r, "version name")), quoted(t.col(r, "wire id"))[0],
                              int(t.col(r, "kind").split()[0])) for r in t.rows]
            elif t.has("version", "builds on"):
                for r in t.rows:
                    child = unquote(t.col(r, "version"))
                    span = [int(x) for x in t.col(r, "#").split("-")]
                    cell = t.col(r, "builds on")
                    m = re.match(r"(?:the )?(\d+) feature versions of (the storage-policy namespace|the storage-monitoring "
                                 r"namespace|the manager API)", cell)
                    if m:
                        ns = {"the storage-policy namespace": "qor", "the storage-monitoring namespace": "fendro",
                              "the manager API": "zun"}[m.group(2)]
                        listed = [("features", ns, int(m.group(1)), "ascending byte order" in cell)]
                    else:
                        listed = quoted(cell)
                    count = sum(x[2] if isinstance(x, tuple) else 1 for x in listed)
                    if count != span[-1] - span[0] + 1:
                        self.problems.append(f"library: pairs {t.col(r, '#')}: {count} parents listed")
                    self.pairs.append((child, listed))
            elif t.has("field", "value"):
                self.record = {t.col(r, "field"): t.col(r, "value") for r in t.rows}

    # ---- type lists of every section ----
    def type_tables(self):
        since_all = {"faults": V1, "placement": V1}
        for key in ("interfaces", "provider", "persistence", "faults", "policy", "association", "compliance", "placement"):
            for t in tables(self.lines[key]):
                if not (t.has("#", "design name", "wire name") and any(h.startswith("class") for h in t.header)):
                    continue
                cls = next(h for h in t.header if h.startswith("class"))
                for r in t.rows:
                    name = t.col(r, cls)
                    design = unquote(t.col(r, "design name"))
                    kind = "data"
                    if "kind" in t.header:
                        kind = "enum" if t.col(r, "kind").startswith("enum") else "data"
                    if "(enum)" in name:
                        kind = "enum"
                    if key == "faults":
                        kind = "fault"
                    if key == "interfaces":
                        kind = "managed"
                    base = "ManagedObject" if kind == "managed" else "DynamicData"
                    module = self.module_of(design)
                    ctx = next(c for c, d in MODULES if d == module)
                    if "base" in t.header and kind in ("data", "fault"):
                        base = cxx_design(t.col(r, "base"), ctx)
                    if kind == "enum":
                        base = None
                    since = V1
                    for col in ("since", "introduced in"):
                        if col in t.header:
                            since = pver(t.col(r, col))
                    since = since_all.get(key, since)
                    s = self.add(SType(kind, design, unquote(t.col(r, "wire name")), base, since), module, int(t.col(r, "#")))
                    if key == "faults" and t.col(r, "own properties") != "none":
                        pname, rest = t.col(r, "own properties").split(":", 1)
                        parts = [p.strip() for p in rest.split(",")]
                        s.props.append(SMember(untick(pname), parts[0], False, "optional" in parts[1:], V1))

    def member_type(self, text, ctx):
        text = strip_parens(text)
        if text in SIMPLE:
            return SIMPLE[text]
        return self.resolve(cxx_design(text, ctx), text)

    def resolve(self, design, text):
        text = untick(text.strip())
        if design in self.types or re.match(r"(Pelun|Fendro|Qor|Zun|Ovrel)::", text):
            return design
        # an unqualified class of another module of this library
        rel = "." + text.replace("::", ".")
        hits = [d for d in self.types if d.startswith("pelun.") and d.endswith(rel)]
        return hits[0] if len(hits) == 1 else design

    def props(self, lines, ctx):
        for t in tables(lines):
            if not t.has("#", "property", "type", "flags"):
                continue
            for name in heading_names(t.heading):
                owner = self.types[self.resolve(cxx_design(name, ctx), name)]
                for r in t.rows:
                    words = t.col(r, "flags").split()
                    since = owner.since
                    if "introduced in" in t.header and t.col(r, "introduced in"):
                        since = pver(t.col(r, "introduced in"))
                    owner.props.append(SMember(untick(t.col(r, "property")), self.member_type(t.col(r, "type"), ctx),
                                               "array" in words, "optional" in words, since, "secret" in words))

    def values(self, lines, ctx):
        for t in tables(lines):
            if not t.has("value", "tag"):
                continue
            for r in t.rows:
                name = t.col(r, "enum") if "enum" in t.header else heading_names(t.heading)[0]
                e = self.types[self.resolve(cxx_design(name, ctx), name)]
                if int(t.col(r, "value")) != len(e.values):
                    self.problems.append(f"{e.design}: value {t.col(r, 'value')} out of position")
                e.values.append(unquote(t.col(r, "tag")))

    # ---- methods ----
    def method(self, iface, t, r, ctx, wire, since, priv):
        name = unquote(t.col(r, "method"))
        m = SMethod(name, wire, priv, 256, since)
        params = t.col(r, "parameters") if "parameters" in t.header else "none"
        if params != "none":
            for p in params.split(";"):
                pname, rest = p.split(":", 1)
                parts = [x.strip() for x in strip_parens(rest).split(",")]
                m.params.append(SMember(untick(pname), self.member_type(parts[0], ctx), "array" in parts[-1],
                                        "optional" in parts[-1], since, "secret" in parts[-1]))
        res = t.col(r, "result") if "result" in t.header else "none"
        if res != "none":
            stated = quoted(res)
            parts = [x.strip() for x in strip_parens(res).split(",")]
            typ = self.member_type(parts[0], ctx)
            version = stated[0] if stated else (self.types[typ].since if typ in self.types else "?")
            m.result = SMember("result", typ, "array" in parts[-1], "optional" in parts[-1], version)
        faults = t.col(r, "faults") if "faults" in t.header else "none"
        if faults != "none":
            m.faults = [cxx_design(strip_parens(f), ctx) for f in faults.split(",")]
        iface.methods.append(m)

    def interfaces(self):
        for t in tables(self.lines["interfaces"]):
            if not t.has("#", "method", "wire name"):
                continue
            iface = self.types[cxx_design(heading_names(t.heading)[0], "Pelun")]
            for r in t.rows:
                priv = t.col(r, "privilege") if "privilege" in t.header else "-"
                self.method(iface, t, r, "Pelun", unquote(t.col(r, "wire name")), V1,
                            None if priv == "-" else unquote(priv))

    def policy_manager(self):
        iface = self.types["pelun.PolicyManager"]
        for t in tables(self.lines["policy-manager"]):
            if t.has("#", "method", "parameters", "result", "faults", "since"):
                for r in t.rows:
                    name = unquote(t.col(r, "method"))
                    self.method(iface, t, r, "Pelun::Data::Policy", "Pelun" + name[0].upper() + name[1:],
                                pver(t.col(r, "since")), None)
