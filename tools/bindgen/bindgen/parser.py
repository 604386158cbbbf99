"""Reads schema files into the model (format: README.md)."""

import os
import shlex

from . import names
from .model import (Library, Method, Module, Property, SchemaError, TypeDef, TypeRef,
                    Version, Where)


def _split(text, where):
    try:
        return shlex.split(text, comments=True)
    except ValueError as e:
        raise SchemaError(f"{where}: {e}")


def _options(tokens, where, allowed, flags=()):
    """Splits key=value options and bare flags; rejects unknown ones."""
    opts, seen = {}, set()
    for tok in tokens:
        if "=" in tok:
            key, value = tok.split("=", 1)
            if key not in allowed:
                raise SchemaError(f"{where}: unknown option '{key}'")
            opts[key] = value
        elif tok in flags:
            seen.add(tok)
        else:
            raise SchemaError(f"{where}: unexpected '{tok}'")
    return opts, seen


def _require(opts, keys, where, what):
    for k in keys:
        if k not in opts:
            raise SchemaError(f"{where}: {what} needs {k}=")


def _expect(tokens, where):
    out = {}
    for tok in tokens:
        if "=" not in tok:
            raise SchemaError(f"{where}: expect takes name=count")
        k, v = tok.split("=", 1)
        try:
            out[k] = int(v)
        except ValueError:
            raise SchemaError(f"{where}: expect {k} is not a number")
    return out


def _typeref(text, where):
    array = text.endswith("[]")
    return TypeRef(text[:-2] if array else text, array, where)


class _FileParser:
    def __init__(self, path):
        self.path = path
        self.library = None
        self.module = None
        self.type = None
        self.method = None

    def parse(self):
        with open(self.path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                where = Where(os.path.basename(self.path), number)
                tokens = _split(raw, where)
                if tokens:
                    self.line(tokens[0], tokens[1:], where)
        return self.library, self.module

    def line(self, kw, rest, where):
        handler = getattr(self, "kw_" + kw, None)
        if handler is None:
            raise SchemaError(f"{where}: unknown keyword '{kw}'")
        handler(rest, where)

    # ---- library file ----
    def need_library(self, where):
        if self.library is None:
            raise SchemaError(f"{where}: this line belongs in the library file, after 'library'")
        return self.library

    def kw_library(self, rest, where):
        if self.library or self.module or not rest:
            raise SchemaError(f"{where}: 'library <name> cxx=<Namespace>' opens a library file")
        opts, _ = _options(rest[1:], where, {"cxx", "deps"})
        _require(opts, ["cxx"], where, "library")
        deps = [d for d in opts.get("deps", "").split(",") if d]
        self.library = Library(rest[0], opts["cxx"], where, deps=deps)

    def kw_ints(self, rest, where):
        lib = self.need_library(where)
        try:
            lib.ints = [int(x) for x in rest]
        except ValueError:
            raise SchemaError(f"{where}: ints takes four numbers")
        if len(lib.ints) != 4:
            raise SchemaError(f"{where}: ints takes four numbers")

    def kw_version(self, rest, where):
        lib = self.need_library(where)
        if not rest:
            raise SchemaError(f"{where}: version needs an identifier")
        opts, _ = _options(rest[1:], where, {"wire", "kind", "task", "ns2"})
        _require(opts, ["wire", "kind"], where, "version")
        if opts["kind"] not in Version.KINDS:
            raise SchemaError(f"{where}: kind must be one of {', '.join(Version.KINDS)}")
        lib.versions.append(Version(rest[0], lib.version_name(rest[0]), opts["wire"], opts["kind"],
                                    opts.get("task"), opts.get("ns2"), where))

    def kw_parents(self, rest, where):
        lib = self.need_library(where)
        if len(rest) < 3 or rest[1] != ":":
            raise SchemaError(f"{where}: parents <version> : <parent> ...")
        child = lib.version_name(rest[0])
        for p in rest[2:]:
            lib.parents.append((child, lib.version_name(p), where))

    def kw_modules(self, rest, where):
        self.need_library(where).module_order.extend(rest)

    def kw_expect(self, rest, where):
        target = self.module if self.module else self.need_library(where)
        target.expect.update(_expect(rest, where))

    # ---- module files ----
    def kw_module(self, rest, where):
        if self.library or self.module or not rest:
            raise SchemaError(f"{where}: 'module <Cxx::Path> design=<namespace>' opens a module file")
        opts, _ = _options(rest[1:], where, {"design"})
        _require(opts, ["design"], where, "module")
        self.module = Module(rest[0], opts["design"], where)

    def need_module(self, where):
        if self.module is None:
            raise SchemaError(f"{where}: types belong in a module file, after 'module'")
        return self.module

    def kw_typetable(self, rest, where):
        self.need_module(where).table.extend(rest)

    def new_type(self, kind, rest, where, allowed, required):
        mod = self.need_module(where)
        if not rest:
            raise SchemaError(f"{where}: {kind} needs a name")
        path = rest[0]
        opts, _ = _options(rest[1:], where, allowed)
        _require(opts, required, where, kind)
        if path in mod.by_path:
            raise SchemaError(f"{where}: {path} is declared twice")
        cxx = names.class_name(mod.cxx, path)
        t = TypeDef(kind, path, mod.design + "." + path, opts["wire"], opts["since"], cxx,
                    names.identity(cxx), module=mod, where=where)
        if "base" in opts:
            t.base = _typeref(opts["base"], where)
        mod.types.append(t)
        mod.by_path[path] = t
        self.type, self.method = t, None
        return t, opts

    def kw_data(self, rest, where):
        self.new_type("data", rest, where, {"wire", "since", "base"}, ["wire", "since"])

    def kw_fault(self, rest, where):
        self.new_type("fault", rest, where, {"wire", "since", "base"}, ["wire", "since", "base"])

    def kw_managed(self, rest, where):
        self.new_type("managed", rest, where, {"wire", "since", "base"}, ["wire", "since"])

    def kw_enum(self, rest, where):
        t, opts = self.new_type("enum", rest, where, {"wire", "since", "values"},
                                ["wire", "since", "values"])
        t.values = [v for v in opts["values"].split(",")]
        if not all(t.values):
            raise SchemaError(f"{where}: enum values must not be empty")

    def prop(self, rest, where, allow_priv):
        if len(rest) < 2:
            raise SchemaError(f"{where}: p <name> <type>[[]] [opt] [secret] [since=] [member=]")
        allowed = {"since", "member"} | ({"priv"} if allow_priv else set())
        opts, flags = _options(rest[2:], where, allowed, ("opt", "secret"))
        return Property(rest[0], _typeref(rest[1], where), "opt" in flags, "secret" in flags,
                        opts.get("since", ""), opts.get("member", ""), opts.get("priv"), where)

    def kw_p(self, rest, where):
        if self.type is None or self.type.kind == "enum":
            raise SchemaError(f"{where}: a property belongs to a data, fault or managed type")
        p = self.prop(rest, where, self.type.kind == "managed")
        if self.type.kind == "managed":
            if p.privilege is None:
                raise SchemaError(f"{where}: a managed property needs priv=")
            p.managed = True
        self.type.props.append(p)
        self.method = None

    def kw_m(self, rest, where):
        if self.type is None or self.type.kind != "managed":
            raise SchemaError(f"{where}: a method belongs to a managed type")
        if not rest:
            raise SchemaError(f"{where}: m needs a name")
        opts, _ = _options(rest[1:], where, {"wire", "priv", "flags", "since", "op"})
        _require(opts, ["wire", "since"], where, "method")
        name = rest[0]
        try:
            flags = int(opts.get("flags", "0"))
        except ValueError:
            raise SchemaError(f"{where}: flags must be a number")
        if not 0 <= flags < 65536:
            raise SchemaError(f"{where}: flags must fit 16 bits")
        self.method = Method(name, opts["wire"], opts.get("priv"), flags, opts["since"],
                             opts.get("op"), where=where)
        self.type.methods.append(self.method)

    def need_method(self, where):
        if self.method is None:
            raise SchemaError(f"{where}: a/r/f lines follow an m line")
        return self.method

    def kw_a(self, rest, where):
        self.need_method(where).params.append(self.prop(rest, where, True))

    def kw_r(self, rest, where):
        m = self.need_method(where)
        if m.result is not None:
            raise SchemaError(f"{where}: a method has one result")
        p = self.prop(["result"] + rest, where, False)
        if p.since:
            m.result_since = p.since
        m.result = p

    def kw_f(self, rest, where):
        m = self.need_method(where)
        m.faults.extend(_typeref(r, where) for r in rest)


def parse_dir(directory):
    """All *.schema files of one directory: one library file, any module files."""
    library, modules, files = None, [], sorted(
        os.path.join(directory, f) for f in os.listdir(directory) if f.endswith(".schema"))
    for path in files:
        lib, mod = _FileParser(path).parse()
        if lib:
            if library:
                raise SchemaError(f"{path}: a second library file in {directory}")
            library = lib
        elif mod:
            modules.append(mod)
    if library is None:
        raise SchemaError(f"{directory}: no library file")
    library.modules = modules
    for m in modules:
        for t in m.types:
            t.library = library
    return library
