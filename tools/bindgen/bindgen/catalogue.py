"""One catalogue of every type of every library, the runtime's included;
resolves references and checks what the schema states."""

import re

from .model import SchemaError, TypeDef, TypeRef

V0 = "ostra.version.version0"
RUNTIME_VERSIONS = {"ostra.version.version0", "ostra.version.version1", "ostra.version.version2"}

CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char16_t char32_t class compl const constexpr const_cast continue decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq""".split())

BASIC = {
    # alias: (kind, identity symbol); the runtime's design name is the alias but for "any"
    "string": ("string", "Ovrel::gStringTypeInfo"),
    "int": ("int", "Ovrel::gIntTypeInfo"),
    "long": ("long", "Ovrel::gLongTypeInfo"),
    "boolean": ("boolean", "Ovrel::gBoolTypeInfo"),
    "dateTime": ("dateTime", "Ovrel::gDateTimeTypeInfo"),
    "any": ("any", "Ovrel::gAnyTypeInfo"),
    "typeName": ("typeName", "Ovrel::gTypeNameTypeInfo"),
    "methodName": ("methodName", "Ovrel::gMethodNameTypeInfo"),
}

RUNTIME = [
    # design, kind, C++ class, identity, base design, alias
    ("ostra.DynamicData", "data", "Ovrel::DynamicData", "gOstraDynamicDataTypeInfo", None, "DynamicData"),
    ("ostra.KeyAnyValue", "data", "Ovrel::KeyAnyValue", "gOstraKeyAnyValueTypeInfo", "ostra.DynamicData", "KeyAnyValue"),
    ("ostra.LocalizableMessage", "data", "Ovrel::LocalizableMessage", "gOstraLocalizableMessageTypeInfo",
     "ostra.DynamicData", "LocalizableMessage"),
    ("ostra.MethodFault", "fault", "Ovrel::MethodFault", "Ovrel::gOstraMethodFaultTypeInfo", "ostra.DynamicData", "MethodFault"),
    ("ostra.RuntimeFault", "fault", "Ovrel::RuntimeFault", "Ovrel::gOstraRuntimeFaultTypeInfo", "ostra.MethodFault", "RuntimeFault"),
    ("ostra.fault.InvalidArgument", "fault", "Ovrel::Fault::InvalidArgument", "gOstraFaultInvalidArgumentTypeInfo",
     "ostra.RuntimeFault", "InvalidArgument"),
    ("ostra.fault.NotSupported", "fault", "Ovrel::Fault::NotSupported", "gOstraFaultNotSupportedTypeInfo",
     "ostra.RuntimeFault", "NotSupported"),
    ("ostra.fault.NotImplemented", "fault", "Ovrel::Fault::NotImplemented", "gOstraFaultNotImplementedTypeInfo",
     "ostra.RuntimeFault", "NotImplemented"),
    ("ostra.fault.SecurityError", "fault", "Ovrel::Fault::SecurityError", "gOstraFaultSecurityErrorTypeInfo",
     "ostra.RuntimeFault", "SecurityError"),
    ("ostra.fault.SystemError", "fault", "Ovrel::Fault::SystemError", "gOstraFaultSystemErrorTypeInfo",
     "ostra.RuntimeFault", "SystemError"),
    ("ostra.fault.ManagedObjectNotFound", "fault", "Ovrel::Fault::ManagedObjectNotFound",
     "gOstraFaultManagedObjectNotFoundTypeInfo", "ostra.RuntimeFault", "ManagedObjectNotFound"),
    ("ostra.ManagedObject", "managed", "Ovrel::ManagedObject", "Ovrel::gOstraManagedObjectTypeInfo", None, "ManagedObject"),
]

ARRAY_OK = {"string", "int", "long", "enum", "any", "data", "fault", "managed", "typeName", "methodName"}


def identifier(text):
    """A C++ identifier made from a value string."""
    s = re.sub(r"[^A-Za-z0-9_]", "_", text)
    if not s or s[0].isdigit():
        s = "_" + s
    return s + "_" if s in CXX_KEYWORDS else s


class Catalogue:
    def __init__(self, libraries):
        self.libraries = {lib.name: lib for lib in libraries}
        self.by_design = {}
        self.aliases = {}
        for alias, (kind, ident) in BASIC.items():
            design = "anyType" if alias == "any" else alias
            t = TypeDef(kind, alias, design, design, V0, "", ident, runtime=True)
            self.aliases[alias] = t
        for design, kind, cxx, ident, base, alias in RUNTIME:
            t = TypeDef(kind, alias, design, alias, V0, cxx, ident, runtime=True)
            t.base_design = base
            self.by_design[design] = t
            self.aliases[alias] = t
        for lib in libraries:
            for mod in lib.modules:
                for t in mod.types:
                    if t.design in self.by_design:
                        raise SchemaError(f"{t.where}: {t.design} is declared twice")
                    self.by_design[t.design] = t
        self.resolve_all()

    def find(self, name):
        return self.aliases.get(name) or self.by_design.get(name)

    def resolve(self, ref, context):
        t = self.find(ref.name)
        if t is None:
            raise SchemaError(f"{ref.where}: unknown type '{ref.name}' in {context}")
        ref.target = t
        return t

    def runtime_base(self, t):
        return self.by_design.get(getattr(t, "base_design", None) or "")

    # ---- checks ----
    def resolve_all(self):
        for lib in self.libraries.values():
            self.check_library(lib)

    def check_version(self, lib, name, where):
        if name in RUNTIME_VERSIONS:
            return name
        ns = name.split(".version.")[0]
        if ns == lib.name:
            if name not in {v.name for v in lib.versions}:
                raise SchemaError(f"{where}: version {name} is not a row of {lib.name}")
        elif ns not in lib.deps:
            raise SchemaError(f"{where}: version {name} belongs to no dependency of {lib.name}")
        elif ns in self.libraries and name not in {v.name for v in self.libraries[ns].versions}:
            raise SchemaError(f"{where}: version {name} is not a row of {ns}")
        return name

    def check_library(self, lib):
        if len(lib.ints) != 4:
            raise SchemaError(f"{lib.where}: the library file needs an ints line")
        rows = {v.name for v in lib.versions}
        if len(rows) != len(lib.versions):
            raise SchemaError(f"{lib.where}: a version row is listed twice")
        for child, parent, where in lib.parents:
            if child not in rows:
                raise SchemaError(f"{where}: parents of {child}, which is no row")
            self.check_version(lib, parent, where)
        modules = lib.ordered_modules()
        names = set()
        for mod in modules:
            for t in mod.types:
                if t.identity in names:
                    raise SchemaError(f"{t.where}: identity {t.identity} is used twice")
                names.add(t.identity)
                self.check_type(lib, t)
            self.check_module_counts(mod)
            if mod.table and sorted(mod.table) != sorted(t.path for t in mod.types):
                raise SchemaError(f"{mod.where}: typetable must list every type of the module once")
        counts = {
            "rows": len(lib.versions), "pairs": len(lib.parents), "modules": len(modules),
            "types": sum(len(m.types) for m in modules),
            "data": sum(t.kind == "data" for m in modules for t in m.types),
            "faults": sum(t.kind == "fault" for m in modules for t in m.types),
            "enums": sum(t.kind == "enum" for m in modules for t in m.types),
            "managed": sum(t.kind == "managed" for m in modules for t in m.types),
            "methods": sum(len(t.methods) for m in modules for t in m.types),
        }
        for key, want in lib.expect.items():
            if key not in counts:
                raise SchemaError(f"{lib.where}: unknown count '{key}'")
            if counts[key] != want:
                raise SchemaError(f"{lib.where}: expected {key}={want}, the schema has {counts[key]}")

    @staticmethod
    def check_module_counts(mod):
        counts = {
            "slots": len(mod.types),
            "data": sum(t.kind == "data" for t in mod.types),
            "faults": sum(t.kind == "fault" for t in mod.types),
            "enums": sum(t.kind == "enum" for t in mod.types),
            "managed": sum(t.kind == "managed" for t in mod.types),
            "methods": sum(len(t.methods) for t in mod.types),
        }
        for key, want in mod.expect.items():
            if key not in counts:
                raise SchemaError(f"{mod.where}: unknown count '{key}'")
            if counts[key] != want:
                what = "types" if key == "slots" else key
                raise SchemaError(f"{mod.where}: expected {want} {what}, found {counts[key]}")

    def check_type(self, lib, t):
        t.since = self.check_version(lib, lib.version_name(t.since), t.where)
        if t.base:
            base = self.resolve(t.base, t.design)
            want = {"data": {"data"}, "fault": {"fault"}, "managed": {"managed"}}[t.kind]
            if base.kind not in want:
                raise SchemaError(f"{t.where}: base of {t.kind} {t.design} is a {base.kind}")
            if base is t:
                raise SchemaError(f"{t.where}: {t.design} derives from itself")
        elif t.kind in ("data", "managed"):
            t.base = TypeRef("DynamicData" if t.kind == "data" else "ManagedObject", False, t.where)
            self.resolve(t.base, t.design)
        members = set()
        for p in t.props:
            self.check_property(lib, t, p, t.since)
            if p.member in members:
                raise SchemaError(f"{p.where}: member {p.member} is declared twice")
            members.add(p.member)
        for m in t.methods:
            m.since = self.check_version(lib, lib.version_name(m.since), m.where)
            for a in m.params:
                self.check_property(lib, t, a, m.since)
            for f in m.faults:
                if self.resolve(f, m.name).kind != "fault":
                    raise SchemaError(f"{f.where}: {f.name} is not a fault")
            if m.result:
                self.check_property(lib, t, m.result, m.since)
                computed = self.result_version(m.result)
                if m.result_since and lib.version_name(m.result_since) != computed:
                    raise SchemaError(f"{m.where}: result of {m.name} carries {computed}, "
                                      f"the schema says {lib.version_name(m.result_since)}")
                m.result.since = computed
        if t.kind == "enum":
            ids = [identifier(v) for v in t.values]
            if len(set(ids)) != len(ids):
                raise SchemaError(f"{t.where}: two values of {t.design} give one C++ name")

    def result_version(self, p):
        # The target may be checked later than this method: name its version in full.
        target = p.type.target
        if target.runtime:
            return V0
        return target.library.version_name(target.since) if target.library else target.since

    def check_property(self, lib, owner, p, default_since):
        target = self.resolve(p.type, f"{owner.design}.{p.name}")
        if p.type.array and target.kind not in ARRAY_OK:
            raise SchemaError(f"{p.where}: arrays of {target.kind} are not supported")
        p.since = self.check_version(lib, lib.version_name(p.since) if p.since else default_since, p.where)
        if not p.member:
            p.member = p.name + "_" if p.name in CXX_KEYWORDS else p.name
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", p.member) or p.member in CXX_KEYWORDS:
            raise SchemaError(f"{p.where}: '{p.member}' is not a usable C++ member name")
