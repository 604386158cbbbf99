"""Every C++ name the generator derives, in one place.

Exported names (seen by users of a library):
  class        <module Cxx>::<type path with ::>            Qor::ServerObjectRef::ObjectType
  identity     g<class without ::>TypeInfo                  gQorServerObjectRefObjectTypeTypeInfo
  stub         <class>Stub                                  Qor::Replication::ReplicationManagerStub
  method table g<class without ::>MethodObjects
  method name  METHOD_<METHOD NAME>, "<design>.<method>"
  enum value   <ENUM>_<VALUE> (string), <value> (enumerator; non-identifier characters become _)
  member       the property name, keywords with a trailing _
  operation    the method name with its first letter raised
  getter       Get<Property> (property getters, array accessors)
  type getter  Ovrel::GetDoType / GetEnumType / GetMoType, by kind
  runtime      Ovrel::<design after "ostra." with parts raised>, g<Ostra...>TypeInfo
  files        include/<Cxx with :: as />/Types.h (included so), src/<module Cxx without ::>.cpp, <name>-description.json

Local names (inside one module source; <n> is the type's position in its module file):
  kProps<n> kMProps<n> kParams<n>_<k> kMethods<n> kValues<n> kEnum<n> kFaults<i> F<n>
  FindProperty<n> Invoke<n> CreateStub<n> kData kManaged sTypes sLoader CreateTypes
"""

import re
from types import SimpleNamespace

CXX_KEYWORDS = frozenset("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char16_t char32_t class compl const constexpr const_cast continue decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq""".split())

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")

# kind -> (runtime type class, getter template)
TYPE_GETTERS = {
    "data": ("DataObjectType", "GetDoType"),
    "fault": ("DataObjectType", "GetDoType"),
    "enum": ("EnumType", "GetEnumType"),
    "managed": ("ManagedObjectType", "GetMoType"),
}


# ---- spelling ----
def q(cxx):
    """Fully qualified from the global namespace."""
    return "::" + cxx


def flat(cxx):
    return cxx.replace("::", "")


def scope(cxx):
    """The enclosing scope of a qualified name."""
    return cxx.rsplit("::", 1)[0]


def _raise_first(name):
    return name[0].upper() + name[1:]


def _upper_identifier(value):
    return re.sub(r"[^A-Za-z0-9_]", "_", value).upper()


# ---- exported names ----
def class_name(module_cxx, path):
    return module_cxx + "::" + path.replace(".", "::")


def identity(cxx):
    return "g" + flat(cxx) + "TypeInfo"


def stub(name):
    return name + "Stub"


def method_objects(t):
    return f"g{flat(t.cxx)}MethodObjects"


def method_constant(m):
    return "METHOD_" + m.name.upper()


def enum_constant(enum_simple, value):
    return enum_simple.upper() + "_" + _upper_identifier(value)


def enumerator(value):
    """A C++ identifier made from an enum value string."""
    s = re.sub(r"[^A-Za-z0-9_]", "_", value)
    if not s or s[0].isdigit():
        s = "_" + s
    return s + "_" if s in CXX_KEYWORDS else s


def member(prop_name):
    return prop_name + "_" if prop_name in CXX_KEYWORDS else prop_name


def usable_member(name):
    return bool(IDENTIFIER.fullmatch(name)) and name not in CXX_KEYWORDS


def operation(method_name):
    return _raise_first(method_name)


def getter(prop_name):
    return "Get" + _raise_first(prop_name)


def type_getter(t):
    """(runtime type class, getter template) of a type's kind."""
    return TYPE_GETTERS[t.kind]


def parameter_names(props):
    """Value-constructor parameter names: members, a number added to repeats."""
    names, seen = [], {}
    for p in props:
        n = p.member
        if n in seen:
            seen[n] += 1
            n = f"{n}{seen[n]}"
        else:
            seen[n] = 0
        names.append(n)
    return names


def base_class(t):
    b = t.base_def()
    if t.kind == "managed" and b.runtime:
        return "::Ovrel::ManagedObject"
    return q(b.cxx)


def base_stub(t):
    b = t.base_def()
    return "::Ovrel::StubImpl" if b.runtime else q(stub(b.cxx))


def runtime_class(design):
    """C++ class of a runtime type: ostra.fault.NotSupported is Ovrel::Fault::NotSupported."""
    return "::".join(["Ovrel"] + [_raise_first(p) for p in design.split(".")[1:]])


def runtime_identity(design, in_ovrel):
    """Identity of a runtime type: g<design, each part raised>TypeInfo, some in namespace Ovrel."""
    symbol = "g" + "".join(_raise_first(p) for p in design.split(".")) + "TypeInfo"
    return "Ovrel::" + symbol if in_ovrel else symbol


# ---- files ----
def header_include(lib):
    return lib.cxx.replace("::", "/") + "/Types.h"


def header_file(lib):
    return "include/" + header_include(lib)


def library_source():
    return "src/Library.cpp"


def module_source(mod):
    return f"src/{flat(mod.cxx)}.cpp"


def description_file(lib):
    return f"{lib.name}-description.json"


# ---- local names of a module source ----
LOCAL = {
    "props": "kProps{n}",            # data or fault properties
    "managed_props": "kMProps{n}",   # managed properties
    "methods": "kMethods{n}",
    "values": "kValues{n}",          # enum value strings
    "enum": "kEnum{n}",
    "fields": "F{n}",                # the Fields<> instance of a data type
    "find": "FindProperty{n}",
    "invoke": "Invoke{n}",           # the dispatcher
    "create_stub": "CreateStub{n}",
}


def local(n):
    """Local names of the type at position n of its module file: local(n).props etc."""
    return SimpleNamespace(n=n, **{key: form.format(n=n) for key, form in LOCAL.items()})


def params_table(n, k):
    return f"kParams{n}_{k}"


def fault_list(i):
    return f"kFaults{i}"


# the runtime's shared empty tables
EMPTY_PROPERTIES = "::Ovrel::gEmptyPropertyTable"
EMPTY_METHODS = "::Ovrel::gEmptyMethodTable"
EMPTY_FAULTS = "::Ovrel::gEmptyFaultList"

DATA_RECORDS = "kData"
MANAGED_RECORDS = "kManaged"
TYPE_TABLE = "sTypes"
LOADER = "sLoader"
CREATE_TYPES = "CreateTypes"
