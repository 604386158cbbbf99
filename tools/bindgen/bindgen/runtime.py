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

# alias, design name, kind, C++ class, identity symbol
CLASSES = [
    ("DynamicData", "ostra.DynamicData", "data", "Ovrel::DynamicData", "gOstraDynamicDataTypeInfo"),
    ("KeyAnyValue", "ostra.KeyAnyValue", "data", "Ovrel::KeyAnyValue", "gOstraKeyAnyValueTypeInfo"),
    ("LocalizableMessage", "ostra.LocalizableMessage", "data", "Ovrel::LocalizableMessage",
     "gOstraLocalizableMessageTypeInfo"),
    ("MethodFault", "ostra.MethodFault", "fault", "Ovrel::MethodFault", "Ovrel::gOstraMethodFaultTypeInfo"),
    ("RuntimeFault", "ostra.RuntimeFault", "fault", "Ovrel::RuntimeFault", "Ovrel::gOstraRuntimeFaultTypeInfo"),
    ("InvalidArgument", "ostra.fault.InvalidArgument", "fault", "Ovrel::Fault::InvalidArgument",
     "gOstraFaultInvalidArgumentTypeInfo"),
    ("NotSupported", "ostra.fault.NotSupported", "fault", "Ovrel::Fault::NotSupported",
     "gOstraFaultNotSupportedTypeInfo"),
    ("NotImplemented", "ostra.fault.NotImplemented", "fault", "Ovrel::Fault::NotImplemented",
     "gOstraFaultNotImplementedTypeInfo"),
    ("SecurityError", "ostra.fault.SecurityError", "fault", "Ovrel::Fault::SecurityError",
     "gOstraFaultSecurityErrorTypeInfo"),
    ("SystemError", "ostra.fault.SystemError", "fault", "Ovrel::Fault::SystemError",
     "gOstraFaultSystemErrorTypeInfo"),
    ("ManagedObjectNotFound", "ostra.fault.ManagedObjectNotFound", "fault", "Ovrel::Fault::ManagedObjectNotFound",
     "gOstraFaultManagedObjectNotFoundTypeInfo"),
    ("ManagedObject", "ostra.ManagedObject", "managed", "Ovrel::ManagedObject", "Ovrel::gOstraManagedObjectTypeInfo"),
]

# kinds an array may hold (no arrays of boolean or dateTime)
ARRAY_KINDS = frozenset({"string", "int", "long", "enum", "any", "data", "fault", "managed", "typeName",
                         "methodName"})

# the base a data or managed type without base= derives from
DEFAULT_BASES = {"data": "DynamicData", "managed": "ManagedObject"}
