"""The storage-monitoring library (fendro) as the reference documents' tables state it."""

import os
import re

from doctables import design_name, heading_names, section_lines, quoted, tables, ticked, unquote, untick, version_id

MODULES = [  # C++ path, design namespace
    ("Fendro", "fendro"), ("Fendro::Fault", "fendro.fault"), ("Fendro::Fault::Replication", "fendro.fault.replication"),
    ("Fendro::Storage", "fendro.storage"), ("Fendro::Storage::Replication", "fendro.storage.replication"),
    ("Fendro::Provider", "fendro.provider"), ("Fendro::Auth", "fendro.auth"),
    ("Zun", "zun"), ("Zun::Fault", "zun.fault"), ("Zun::Vm::Replication", "zun.vm.replication"),
    ("Zun::Host", "zun.host"), ("Zun::PelunStorageArray", "zun.pelunStorageArray"),
]
RUNTIME = {"Ovrel::DynamicData": "DynamicData", "Ovrel::MethodFault": "MethodFault",
           "Ovrel::RuntimeFault": "RuntimeFault", "Ovrel::Fault::InvalidArgument": "InvalidArgument",
           "Ovrel::ManagedObject": "ManagedObject"}
BASIC = {"string", "int", "long", "boolean", "dateTime", "any"}
ZUN_SHORT = {"Datastore": "zun.Datastore", "HostSystem": "zun.HostSystem",
             "ReplicationGroupId": "zun.vm.replication.ReplicationGroupId",
             "FaultDomainId": "zun.vm.replication.FaultDomainId",
             "HostBusAdapter": "zun.host.HostBusAdapter",
             "DiscoverySvcInfo": "zun.pelunStorageArray.DiscoverySvcInfo",
             "AlreadyExists": "zun.fault.AlreadyExists", "NotFound": "zun.fault.NotFound",
             "InvalidState": "zun.fault.InvalidState"}
PRIV = {"V": "StorageViews.View", "C": "StorageViews.ConfigureService", "A": "System.Anonymous",
        "View": "StorageViews.View", "Configure": "StorageViews.ConfigureService"}
V0 = "ostra.version.version0"
REPLICATION_SECTIONS = ["Replication type module and device identifiers", "Replication groups, members and fault domains",
                        "Replication group operation results", "Point-in-time replica queries",
                        "Failover, test failover and promotion"]


class SType:
    def __init__(self, kind, design, wire, base, since):
        self.kind, self.design, self.wire, self.base, self.since = kind, design, wire, base, since
        self.props, self.values, self.methods = [], [], []


class SMember:
    def __init__(self, name, type_, array, opt, since, secret=False):
        self.name, self.type, self.array, self.opt, self.since, self.secret = name, type_, array, opt, since, secret


class SMethod:
    def __init__(self, name, wire, priv, flags, since):
        self.name, self.wire, self.priv, self.flags, self.since = name, wire, priv, flags, since
        self.params, self.result, self.faults = [], None, []


def cxx_design(name, context="Fendro"):
    """Design name of a C++ class name, relative to a module when unqualified."""
    return design_name(name, context, MODULES, RUNTIME)


def fver(text):
    """A version as a short fendro id or quoted in full."""
    return version_id(text, "fendro")


class Reference:
    def __init__(self, docs):
        self.docs = docs
        self.types = {}          # design -> SType
        self.tables = {}         # module design -> [design in slot order]
        self.rows, self.pairs, self.record = [], [], {}
        self.problems = []       # disagreements between sections found while reading
        self.root()
        self.faults()
        self.storage()
        self.replication()
        self.provider()
        self.auth()
        self.storage_enums()

    def add(self, t):
        if t.design in self.types:
            raise SystemExit(f"reference: {t.design} read twice")
        self.types[t.design] = t
        return t

    # ---- notation of the root, fault and storage sections ----
    def p2_type(self, text):
        text = re.sub(r"\s*\(.*?\)\s*$", "", text.strip())   # "(managed-object reference)", "(`...`)"
        text = unquote(text)
        if text in BASIC or text in ("DynamicData", "ManagedObject", "MethodFault"):
            return text
        if text.startswith("zun "):
            return ZUN_SHORT[text[4:]]
        return text

    @staticmethod
    def p2_flags(text):
        words = {w.strip() for w in text.replace("-", "").split(",") if w.strip()}
        return "array" in words, "optional" in words

    def p2_props(self, lines, ns):
        for t in tables(lines):
            if t.has("type", "property", "type of value", "flags", "since"):
                for r in t.rows:
                    owner = self.types[ns + "." + t.col(r, "type")]
                    array, opt = self.p2_flags(t.col(r, "flags"))
                    owner.props.append(SMember(unquote(t.col(r, "property")), self.p2_type(t.col(r, "type of value")),
                                               array, opt, fver(t.col(r, "since"))))

    def p2_member(self, text, since):
        """'name: type (array, optional)' of a root-section parameter."""
        name, rest = text.split(":", 1)
        m = re.match(r"^(.*?)\s*(?:\(([^)]*)\))?$", rest.strip())
        array, opt = self.p2_flags(m.group(2) or "")
        return SMember(name.strip(), self.p2_type(m.group(1)), array, opt, since)

    def p2_methods(self, lines):
        for t in tables(lines):
            if not t.has("method", "wire name", "priv", "parameters", "result", "faults"):
                continue
            iface = self.types[cxx_design(heading_names(t.heading)[0])]
            for r in t.rows:
                since = fver(t.col(r, "since"))
                m = SMethod(t.col(r, "method"), unquote(t.col(r, "wire name")), PRIV[t.col(r, "priv")],
                            int(t.col(r, "flags")), since)
                params = t.col(r, "parameters")
                if params != "-":
                    m.params = [self.p2_member(p, since) for p in params.split(";")]
                res = t.col(r, "result")
                bracket = quoted(res[res.index("["):]) if "[" in res else []
                res = res.split("[")[0].strip()
                if res != "void":
                    mm = re.match(r"^(.*?)\s*(?:\(([^)]*)\))?$", res)
                    array, opt = self.p2_flags(mm.group(2) or "")
                    m.result = SMember("result", self.p2_type(mm.group(1)), array, opt,
                                       bracket[0] if bracket else since)
                faults = t.col(r, "faults")
                if faults != "-":
                    m.faults = [self.p2_type(f) for f in faults.split(",")]
                iface.methods.append(m)

    def root(self):
        lines = section_lines(self.docs, "Schema: storage-monitoring service root")
        for t in tables(lines):
            if t.has("row", "version id", "wire id", "kind"):
                self.rows = [(unquote(t.col(r, "version id")), unquote(t.col(r, "wire id")) if "empty" not in t.col(r, "wire id") else "",
                              int(t.col(r, "kind"))) for r in t.rows]
            elif t.has("pairs", "version", "parents, in order"):
                for r in t.rows:
                    child = fver(t.col(r, "version"))
                    span = [int(x) for x in t.col(r, "pairs").split("-")]
                    listed = []
                    cell = re.sub(r"\(one pair each[^)]*\)", "", t.col(r, "parents, in order"))
                    for item in re.split(r",\s*", cell):
                        item = re.sub(r"^then\s+", "", item.strip())
                        item = re.sub(r"\s*\((?:no parent|\d+ pairs).*$", "", item)
                        feat = re.match(r"(\d+) feature versions of the zun namespace", item)
                        if feat:
                            listed.append(("zun-features", int(feat.group(1))))
                        elif item:
                            listed.append(fver(item))
                    count = sum(x[1] if isinstance(x, tuple) else 1 for x in listed)
                    if count != span[-1] - span[0] + 1:
                        self.problems.append(f"service root: pairs {t.col(r, 'pairs')}: {count} parents listed")
                    self.pairs.append((child, listed))
            elif t.has("field", "value"):
                self.record = {t.col(r, "field"): t.col(r, "value") for r in t.rows}
            elif t.has("class", "design name", "wire name", "base", "since"):
                for r in t.rows:
                    base = t.col(r, "base")
                    base = "DynamicData" if base == "DynamicData" else base.split(" ")[0]
                    self.add(SType("data", unquote(t.col(r, "design name")), unquote(t.col(r, "wire name")), base,
                                   fver(t.col(r, "since"))))
            elif t.has("enumeration", "design name", "values in order"):
                for r in t.rows:
                    e = self.add(SType("enum", unquote(t.col(r, "design name")), unquote(t.col(r, "wire name")), None,
                                       fver(t.col(r, "since"))))
                    e.values = quoted(t.col(r, "values in order"))
            elif t.has("interface class", "design name", "wire name", "since"):
                for r in t.rows:
                    self.add(SType("managed", unquote(t.col(r, "design name")), unquote(t.col(r, "wire name")),
                                   "ManagedObject", fver(t.col(r, "since"))))
        self.p2_props(lines, "fendro")
        self.p2_methods(lines)
        text = next(l for l in lines if "fills a table of 12 types" in l)
        text = text.split("The getter")[0]
        self.tables["fendro"] = [cxx_design(n) for n in ticked(text) if n != "Fendro::CreateTypes"]

    def faults(self):
        lines = section_lines(self.docs, "Schema: storage-monitoring faults")
        own = {}
        for t in tables(lines):
            if t.has("Class", "Wire name", "Base", "Since", "Own properties"):
                ctx = "Fendro::Fault::Replication" if "Replication`" in t.heading else "Fendro::Fault"
                order = []
                for r in t.rows:
                    design = cxx_design(t.col(r, "Class"), ctx)
                    base = untick(t.col(r, "Base"))
                    base = cxx_design(base, ctx)
                    self.add(SType("fault", design, unquote(t.col(r, "Wire name")), base,
                                   "fendro.version.version" + t.col(r, "Since")))
                    props = t.col(r, "Own properties")
                    own[design] = [] if props == "none" else [p.strip() for p in props.split(",")]
                    order.append(design)
                self.tables[dict(MODULES)[ctx]] = order
            elif t.has("Fault", "Property", "Type", "Flags", "Since"):
                owner = None
                for r in t.rows:
                    if t.col(r, "Fault"):
                        owner = self.types[cxx_design("Fendro::Fault::" + untick(t.col(r, "Fault")))]
                    typ = t.col(r, "Type")
                    typ = quoted(typ)[0] if typ.startswith('"') else typ.split(" ")[0]
                    array, opt = self.p2_flags(t.col(r, "Flags").replace("none", ""))
                    owner.props.append(SMember(unquote(t.col(r, "Property")), typ, array, opt,
                                               "fendro.version.version" + t.col(r, "Since")))
        for design, names in own.items():
            got = [p.name for p in self.types[design].props]
            if got != names:
                self.problems.append(f"faults: {design}: own properties {names} in the fault table, {got} in the property table")

    def storage(self):
        lines = section_lines(self.docs, "Schema: storage entities")
        order = []
        for t in tables(lines):
            if t.has("class", "design name", "wire name", "base", "since"):
                for r in t.rows:
                    base = t.col(r, "base")
                    d = self.add(SType("data", unquote(t.col(r, "design name")), unquote(t.col(r, "wire name")),
                                       base, fver(t.col(r, "since"))))
                    order.append(d.design)
            elif t.has("enumeration", "design name", "values in order"):
                for r in t.rows:
                    e = self.add(SType("enum", unquote(t.col(r, "design name")), unquote(t.col(r, "wire name")), None,
                                       fver(t.col(r, "since"))))
                    e.values = quoted(t.col(r, "values in order"))
        self.p2_props(lines, "fendro.storage")
        text = next(l for l in lines if "then the nine enumerations in this order:" in l)
        names = text.split("in this order:")[1].split(". Each")[0]
        order += ["fendro.storage." + n.strip() for n in names.split(",")]
        self.tables["fendro.storage"] = order

    # ---- notation of the replication, provider and session sections ----
    def p3_type(self, text, ctx):
        text = text.strip()
        if text in BASIC:
            return text
        if text == "reference to a datastore":
            return "zun.Datastore"
        if text == "reference to a provider":
            return "fendro.provider.Provider"
        return cxx_design(text, ctx)

    @staticmethod
    def p3_flags(text):
        words = text.replace(",", " ").split()
        return "array" in words, "optional" in words, "secret" in words

    def p3_props(self, lines, ctx):
        for t in tables(lines):
            if not t.has("#", "property", "type", "flags"):
                continue
            for name in heading_names(t.heading):
                owner = self.types[cxx_design(name, ctx)]
                for r in t.rows:
                    array, opt, secret = self.p3_flags(t.col(r, "flags"))
                    since = owner.since
                    if "introduced in" in t.header and t.col(r, "introduced in"):
                        since = unquote(t.col(r, "introduced in"))
                    owner.props.append(SMember(untick(t.col(r, "property")), self.p3_type(t.col(r, "type"), ctx),
                                               array, opt, since, secret))

    def p3_values(self, lines, ctx):
        for t in tables(lines):
            if t.has("value", "tag"):
                names = heading_names(t.heading)
                e = self.types[cxx_design(names[0], ctx)]
                values = [unquote(t.col(r, "tag")) for r in t.rows]
                if [int(t.col(r, "value")) for r in t.rows] != list(range(len(values))):
                    self.problems.append(f"{e.design}: values are not numbered by position")
                if e.values and e.values != values:
                    self.problems.append(f"{e.design}: values {e.values} in one section, {values} in another")
                e.values = values

    def p3_types(self, lines, ctx):
        for t in tables(lines):
            if t.has("#", "class", "design name", "wire name", "base"):
                for r in t.rows:
                    kind = "enum" if "(enum)" in t.col(r, "class") else "data"
                    if "kind" in t.header:
                        kind = {"data object": "data", "enum": "enum", "managed": "managed"}[t.col(r, "kind")]
                    base = t.col(r, "base")
                    base = None if base in ("-",) or kind != "data" else cxx_design(base, ctx)
                    self.add(SType(kind, unquote(t.col(r, "design name")), unquote(t.col(r, "wire name")), base,
                                   unquote(t.col(r, "introduced in"))))

    def p3_member(self, text, ctx, since):
        name, rest = text.split(":", 1)
        parts = [p.strip() for p in rest.split(",")]
        v = quoted(rest)
        array, opt, secret = self.p3_flags(" ".join(parts[1:]))
        return SMember(untick(name), self.p3_type(parts[0], ctx), array, opt, v[0] if v else since, secret)

    def p3_methods(self, t, iface, ctx, faults_by_index=None):
        for r in t.rows:
            since = unquote(t.col(r, "introduced in"))
            priv = t.col(r, "privilege")
            m = SMethod(untick(t.col(r, "method")), unquote(t.col(r, "wire name")), PRIV.get(priv, unquote(priv)),
                        int(t.col(r, "flags")), since)
            params = t.col(r, "parameters")
            if params != "none":
                m.params = [self.p3_member(p, ctx, since) for p in params.split(";")]
            res = t.col(r, "result")
            if res != "none":
                parts = [p.strip() for p in res.split(",")]
                array, opt, _ = self.p3_flags(" ".join(parts[1:]))
                m.result = SMember("result", self.p3_type(parts[0], ctx), array, opt, since)
            if "faults" in t.header:
                f = t.col(r, "faults")
                m.faults = [] if f == "none" else [cxx_design(x.split("(")[0].strip(), "Fendro::Fault")
                                                   for x in f.split(",")]
            else:
                m.faults = faults_by_index.get(int(t.col(r, "#")), [])
            iface.methods.append(m)

    def replication(self):
        ctx = "Fendro::Storage::Replication"
        parts = [section_lines(self.docs, t) for t in REPLICATION_SECTIONS]
        for lines in parts:
            self.p3_types(lines, ctx)
        for lines in parts:
            self.p3_props(lines, ctx)
            self.p3_values(lines, ctx)
        for t in tables(parts[0]):
            if t.has("#", "class", "kind", "specified in"):
                self.tables["fendro.storage.replication"] = [cxx_design(t.col(r, "class"), ctx) for r in t.rows]

    def provider(self):
        ctx = "Fendro::Provider"
        lines = section_lines(self.docs, "Storage-monitoring provider data types")
        self.p3_types(lines, ctx)
        for t in tables(lines):
            if t.has("#", "class", "kind"):
                self.tables["fendro.provider"] = [cxx_design(t.col(r, "class"), ctx) for r in t.rows]
        self.p3_props(lines, ctx)
        self.p3_values(lines, ctx)
        lines = section_lines(self.docs, "Storage-monitoring provider interfaces")
        for line in lines:
            m = re.match(r"^- `(\w+)` derives virtually from `([\w:]+)`", line)
            if m and not m.group(1).endswith("Stub"):
                self.types[cxx_design(m.group(1), ctx)].base = cxx_design(m.group(2), ctx)
        faults = {}
        for t in tables(lines):
            if t.header == ["#", "faults"]:
                for r in t.rows:
                    names = [] if t.col(r, "faults") == "none" else [
                        cxx_design(x.strip(), "Fendro::Fault") if "::" in x else
                        ("fendro.fault.replication." if untick(x.strip()) == "ReplicationFault" else "fendro.fault.")
                        + untick(x.strip()) for x in t.col(r, "faults").split(",")]
                    for i in t.col(r, "#").split(","):
                        faults[int(i)] = names
        for t in tables(lines):
            if t.has("method", "wire name", "privilege"):
                iface = self.types[cxx_design(heading_names(t.heading)[0], ctx)]
                self.p3_methods(t, iface, ctx, faults)

    def auth(self):
        lines = section_lines(self.docs, "Storage-monitoring session manager")
        text = next(l for l in lines if l.startswith("`Fendro::Auth::SessionManager`: design name"))
        q = quoted(text)
        self.add(SType("managed", q[0], q[1], "ManagedObject", q[2]))
        self.tables["fendro.auth"] = [q[0]]
        for t in tables(lines):
            if t.has("method", "wire name", "privilege"):
                self.p3_methods(t, self.types[q[0]], "Fendro::Auth")

    def storage_enums(self):
        lines = section_lines(self.docs, "Storage-monitoring storage enums")
        for t in tables(lines):
            if t.has("row", "class", "design name", "wire name", "introduced in"):
                for r in t.rows:
                    e = self.types.get(unquote(t.col(r, "design name")))
                    slot = self.tables["fendro.storage"].index(e.design) if e else -1
                    if e is None or slot != int(t.col(r, "row")) or e.wire != unquote(t.col(r, "wire name")) \
                            or e.since != unquote(t.col(r, "introduced in")):
                        self.problems.append(f"storage enums: row {t.col(r, 'row')} differs from the storage entities: {r}")
        self.p3_values(lines, "Fendro::Storage")
