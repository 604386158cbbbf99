"""The runtime's own types and versions, which every library may name."""

V0 = "ostra.version.version0"
VERSIONS = frozenset({"ostra.version.version0", "ostra.version.version1", "ostra.version.version2"})

# alias: (kind, identity symbol); the design name is the alias but for "any"
BASIC = {
    "string": ("string", "Ovrel::gStringTypeInfo"),
    "int": ("int", "Ovrel::gIntTypeInfo"),
    "long": ("long", "Ovrel::gLongTypeInfo"),
    "boolean": ("boolean", "Ovrel::gBoolTypeInfo"),
    "dateTime": ("dateTime", "Ovrel::gDateTimeTypeInfo"),
    "any": ("any", "Ovrel::gAnyTypeInfo"),
    "typeName": ("typeName", "Ovrel::gTypeNameTypeInfo"),
    "methodName": ("methodName", "Ovrel::gMethodNameTypeInfo"),
}

# alias, design name, kind, whether the identity is declared in namespace Ovrel
# (C++ class and identity symbol follow from the design name: names.runtime_class)
CLASSES = [
    ("DynamicData", "ostra.DynamicData", "data", False),
    ("KeyAnyValue", "ostra.KeyAnyValue", "data", False),
    ("LocalizableMessage", "ostra.LocalizableMessage", "data", False),
    ("MethodFault", "ostra.MethodFault", "fault", True),
    ("RuntimeFault", "ostra.RuntimeFault", "fault", True),
    ("ManagedObject", "ostra.ManagedObject", "managed", True),
] + [(name, "ostra.fault." + name, "fault", False) for name in
     "InvalidArgument NotSupported NotImplemented SecurityError SystemError ManagedObjectNotFound InvalidRequest".split()]

# kinds an array may hold (no arrays of boolean or dateTime)
ARRAY_KINDS = frozenset({"string", "int", "long", "enum", "any", "data", "fault", "managed", "typeName",
                         "methodName"})

# the base a data or managed type without base= derives from
DEFAULT_BASES = {"data": "DynamicData", "managed": "ManagedObject"}
