"""A reader of the bindings' schema files (format: tools/bindgen/README.md),
independent of the generator, for comparing them with other sources."""

import os
import shlex

RUNTIME_ALIASES = {
    "string", "int", "long", "boolean", "dateTime", "any", "typeName", "methodName",
    "ManagedObject", "DynamicData", "KeyAnyValue", "LocalizableMessage", "MethodFault",
    "RuntimeFault", "InvalidArgument", "NotSupported", "NotImplemented", "SecurityError",
    "SystemError", "ManagedObjectNotFound", "InvalidRequest",
}
V0 = "ostra.version.version0"


class Member:
    def __init__(self, name, type_, array, opt, secret, since, priv=None):
        self.name, self.type, self.array, self.opt, self.secret = name, type_, array, opt, secret
        self.since, self.priv = since, priv

    @property
    def flags(self):
        return (1 if self.array else 0) | (2 if self.opt else 0) | (512 if self.secret else 0)


class Method:
    def __init__(self, name, wire, priv, flags, since, op):
        self.name, self.wire, self.priv, self.flags, self.since, self.op = name, wire, priv, flags, since, op
        self.params, self.result, self.faults = [], None, []


class Type:
    def __init__(self, kind, path, module, opts):
        self.kind, self.path, self.module = kind, path, module
        self.design = module.design + "." + path
        self.wire, self.since, self.base = opts["wire"], opts["since"], opts.get("base")
        self.values = opts["values"].split(",") if "values" in opts else []
        self.props, self.methods = [], []


class Module:
    def __init__(self, cxx, design):
        self.cxx, self.design, self.types, self.table, self.expect = cxx, design, [], [], {}

    def slot_order(self):
        by_path = {t.path: t for t in self.types}
        if self.table:
            return [by_path[p] for p in self.table]
        rank = {"data": 0, "fault": 0, "enum": 1, "managed": 2}
        return sorted(self.types, key=lambda t: rank[t.kind])


class Library:
    def __init__(self, name, cxx):
        self.name, self.cxx = name, cxx
        self.ints, self.versions, self.parents, self.module_order, self.modules = [], [], [], [], {}
        self.expect = {}

    def vname(self, ident):
        return ident if "." in ident else f"{self.name}.version.{ident}"


def _opts(tokens):
    opts, flags = {}, set()
    for t in tokens:
        if "=" in t:
            k, v = t.split("=", 1)
            opts[k] = v
        else:
            flags.add(t)
    return opts, flags


def read_library(directory):
    """Reads one library directory; versions are left as written."""
    lib, cur_mod, cur_type, cur_method = None, None, None, None
    modules = []
    for fname in sorted(f for f in os.listdir(directory) if f.endswith(".schema")):
        cur_mod = cur_type = cur_method = None
        with open(os.path.join(directory, fname), encoding="utf-8") as f:
            for raw in f:
                tok = shlex.split(raw, comments=True)
                if not tok:
                    continue
                kw, rest = tok[0], tok[1:]
                if kw == "library":
                    opts, _ = _opts(rest[1:])
                    lib = Library(rest[0], opts["cxx"])
                    lib.deps = [d for d in opts.get("deps", "").split(",") if d]
                elif kw == "ints":
                    lib.ints = [int(x) for x in rest]
                elif kw == "version":
                    opts, _ = _opts(rest[1:])
                    lib.versions.append((rest[0], opts["wire"], opts["kind"], opts.get("task"), opts.get("ns2")))
                elif kw == "parents":
                    lib.parents.extend((rest[0], p) for p in rest[2:])
                elif kw == "modules":
                    lib.module_order.extend(rest)
                elif kw == "expect":
                    target = cur_mod.expect if cur_mod else lib.expect
                    target.update({k: int(v) for k, v in (x.split("=") for x in rest)})
                elif kw == "module":
                    opts, _ = _opts(rest[1:])
                    cur_mod = Module(rest[0], opts["design"])
                    modules.append(cur_mod)
                elif kw == "typetable":
                    cur_mod.table.extend(rest)
                elif kw in ("data", "fault", "enum", "managed"):
                    opts, _ = _opts(rest[1:])
                    cur_type = Type(kw, rest[0], cur_mod, opts)
                    cur_mod.types.append(cur_type)
                    cur_method = None
                elif kw in ("p", "a", "r"):
                    if kw == "r":
                        rest = ["result"] + rest
                    opts, flags = _opts(rest[2:])
                    tname = rest[1]
                    array = tname.endswith("[]")
                    m = Member(rest[0], tname[:-2] if array else tname, array, "opt" in flags,
                               "secret" in flags, opts.get("since", ""), opts.get("priv"))
                    if kw == "p":
                        cur_type.props.append(m)
                    elif kw == "a":
                        cur_method.params.append(m)
                    else:
                        cur_method.result = m
                elif kw == "m":
                    opts, _ = _opts(rest[1:])
                    name = rest[0]
                    cur_method = Method(name, opts["wire"], opts.get("priv"), int(opts.get("flags", "0")),
                                        opts["since"], opts.get("op", name[0].upper() + name[1:]))
                    cur_type.methods.append(cur_method)
                elif kw == "f":
                    cur_method.faults.extend(rest)
                else:
                    raise ValueError(f"{fname}: unknown keyword {kw}")
    for m in modules:
        lib.modules[m.cxx] = m
    return lib


class Catalogue:
    """Types of several libraries by design name, with full version names."""

    def __init__(self, libraries):
        self.libs = {l.name: l for l in libraries}
        self.types = {}
        for lib in libraries:
            for mod in lib.modules.values():
                for t in mod.types:
                    t.lib = lib
                    t.since = lib.vname(t.since)
                    self.types[t.design] = t
        for lib in libraries:
            for mod in lib.modules.values():
                for t in mod.types:
                    for p in t.props:
                        p.since = lib.vname(p.since) if p.since else t.since
                    for m in t.methods:
                        m.since = lib.vname(m.since)
                        for a in m.params:
                            a.since = lib.vname(a.since) if a.since else m.since
                        if m.result:
                            m.result.since = self.result_version(m.result.type)

    def result_version(self, tname):
        if tname in RUNTIME_ALIASES:
            return V0
        return self.types[tname].since
