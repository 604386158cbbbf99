"""Checks what a linked, completed schema states; raises SchemaError naming
the place. Changes nothing."""

from . import names, runtime
from .model import GROUPS, SchemaError


def validate(catalogue):
    for lib in catalogue.libraries.values():
        _Library(catalogue, lib).check()


def _kind_counts(types):
    return {
        "data": sum(t.kind == "data" for t in types),
        "faults": sum(t.kind == "fault" for t in types),
        "enums": sum(t.kind == "enum" for t in types),
        "managed": sum(t.kind == "managed" for t in types),
        "methods": sum(len(t.methods) for t in types),
    }


class _Library:
    def __init__(self, catalogue, lib):
        self.catalogue = catalogue
        self.lib = lib

    def check(self):
        lib = self.lib
        if len(lib.ints) != 4:
            raise SchemaError(f"{lib.where}: the library file needs an ints line")
        rows = {v.name for v in lib.versions}
        if len(rows) != len(lib.versions):
            raise SchemaError(f"{lib.where}: a version row is listed twice")
        for child, parent, where in lib.parents:
            if child not in rows:
                raise SchemaError(f"{where}: parents of {child}, which is no row")
            self.version(parent, where)
        self.module_list()
        identities = set()
        for mod in lib.ordered_modules():
            for t in mod.types:
                if t.identity in identities:
                    raise SchemaError(f"{t.where}: identity {t.identity} is used twice")
                identities.add(t.identity)
                _Type(self, t).check()
            self.module(mod)
        self.library_counts()
        _ = lib.class_order   # classes can be declared in some order: no cycle

    def version(self, name, where):
        lib = self.lib
        if name in runtime.VERSIONS:
            return
        ns = name.split(".version.")[0]
        if ns == lib.name:
            if name not in {v.name for v in lib.versions}:
                raise SchemaError(f"{where}: version {name} is not a row of {lib.name}")
        elif ns not in lib.deps:
            raise SchemaError(f"{where}: version {name} belongs to no dependency of {lib.name}")
        elif ns in self.catalogue.libraries and name not in {v.name for v in self.catalogue.libraries[ns].versions}:
            raise SchemaError(f"{where}: version {name} is not a row of {ns}")

    def module_list(self):
        lib = self.lib
        listed = set()
        for m in lib.modules:
            if m.cxx in listed:
                raise SchemaError(f"{m.where}: a second module file for {m.cxx}")
            listed.add(m.cxx)
        missing = [c for c in lib.module_order if c not in listed]
        extra = [m.cxx for m in lib.modules if m.cxx not in lib.module_order]
        if missing or extra:
            raise SchemaError(f"{lib.where}: modules line and module files differ "
                              f"(missing files: {missing}, unlisted modules: {extra})")
        if len(set(lib.module_order)) != len(lib.module_order):
            raise SchemaError(f"{lib.where}: the modules line names a module twice")

    @staticmethod
    def module(mod):
        counts = {"slots": len(mod.types), **_kind_counts(mod.types)}
        for key, want in mod.expect.items():
            if key not in counts:
                raise SchemaError(f"{mod.where}: unknown count '{key}'")
            if counts[key] != want:
                what = "types" if key == "slots" else key
                raise SchemaError(f"{mod.where}: expected {want} {what}, found {counts[key]}")
        if not mod.table:
            return
        if sorted(mod.table) != sorted(t.path for t in mod.types):
            raise SchemaError(f"{mod.where}: typetable must list every type of the module once")
        ranks = [GROUPS[mod.by_path[p].kind] for p in mod.table]
        if ranks != sorted(ranks):
            raise SchemaError(f"{mod.where}: typetable must list data and faults, then enums, then managed types")

    def library_counts(self):
        lib = self.lib
        types = lib.declared_types()
        counts = {"rows": len(lib.versions), "pairs": len(lib.parents), "modules": len(lib.modules),
                  "types": len(types), **_kind_counts(types)}
        for key, want in lib.expect.items():
            if key not in counts:
                raise SchemaError(f"{lib.where}: unknown count '{key}'")
            if counts[key] != want:
                raise SchemaError(f"{lib.where}: expected {key}={want}, the schema has {counts[key]}")


class _Type:
    def __init__(self, library, t):
        self.library = library
        self.lib = library.lib
        self.t = t

    def check(self):
        t = self.t
        self.library.version(t.since, t.where)
        self.base()
        self.nesting()
        members = set()
        for p in t.props:
            self.property(p)
            self.library.version(p.since, p.where)
            if p.member in members:
                raise SchemaError(f"{p.where}: member {p.member} is declared twice")
            members.add(p.member)
        for m in t.methods:
            self.method(m)
        if t.kind == "enum":
            ids = [names.enumerator(v) for v in t.values]
            if len(set(ids)) != len(ids):
                raise SchemaError(f"{t.where}: two values of {t.design} give one C++ name")

    def base(self):
        t = self.t
        base = t.base_def()
        if base is None:
            return
        if base.kind != t.kind:   # data from data, faults from faults, interfaces from interfaces
            raise SchemaError(f"{t.where}: base of {t.kind} {t.design} is a {base.kind}")
        if base is t:
            raise SchemaError(f"{t.where}: {t.design} derives from itself")

    def nesting(self):
        t = self.t
        if "." not in t.path:
            return
        outer = t.path.rsplit(".", 1)[0]
        if outer not in t.module.by_path:
            raise SchemaError(f"{t.where}: {t.design} is nested in {outer}, which the module does not declare")
        if t.kind == "managed":
            raise SchemaError(f"{t.where}: managed types cannot be nested")
        if not t.outer.is_class:
            raise SchemaError(f"{t.where}: {t.design} is nested in an enumeration")

    def method(self, m):
        self.library.version(m.since, m.where)
        for a in m.params:
            self.property(a)
            self.library.version(a.since, a.where)
        for f in m.faults:
            if f.target.kind != "fault":
                raise SchemaError(f"{f.where}: {f.name} is not a fault")
        if m.result:
            self.property(m.result)
            if m.result_since:
                written = self.lib.version_name(m.result_since)
                self.library.version(written, m.result.where)
                if written != m.result.since:
                    raise SchemaError(f"{m.where}: result of {m.name} carries {m.result.since}, "
                                      f"the schema says {written}")

    @staticmethod
    def property(p):
        if p.type.array and p.kind not in runtime.ARRAY_KINDS:
            raise SchemaError(f"{p.where}: arrays of {p.kind} are not supported")
        if not names.usable_member(p.member):
            raise SchemaError(f"{p.where}: '{p.member}' is not a usable C++ member name")
