"""C++ spelling of schema things: member, parameter and result types, names."""

import re

REF_KINDS = {"data", "fault", "any", "managed"}
STRINGS = {"string", "typeName", "methodName"}


def q(cxx):
    return "::" + cxx


def kind(p):
    return p.type.target.kind


def scalar(t):
    return {
        "string": "std::string", "typeName": "std::string", "methodName": "std::string",
        "int": "int32_t", "long": "int64_t", "boolean": "bool",
        "dateTime": "::Kelvo::System::DateTime",
    }.get(t.kind) or q(t.cxx)


def array_class(t):
    if t.kind in STRINGS:
        return "::Ovrel::Array<std::string>"
    if t.kind == "int":
        return "::Ovrel::Array<int>"
    if t.kind == "long":
        return "::Ovrel::Array<int64_t>"
    if t.kind == "enum":
        return f"::Ovrel::Array<{q(t.cxx)}>"
    if t.kind == "any":
        return "::Ovrel::DataArray<::Ovrel::Any>"
    if t.kind == "managed":
        return "::Ovrel::DataArray<::Ovrel::MoRef>"
    return f"::Ovrel::DataArray<{q(t.cxx)}>"


def ref_class(t, member=False):
    if t.kind == "any":
        return "::Ovrel::Any"
    if t.kind == "managed":
        return "::Ovrel::MoRef"
    if t.kind == "fault" and member:
        return "::Ovrel::MethodFault"
    return q(t.cxx)


def is_ref(p):
    return p.type.array or kind(p) in REF_KINDS


def held_class(p, member=False):
    """The class a reference member, parameter pointer or out result holds."""
    t = p.type.target
    return array_class(t) if p.type.array else ref_class(t, member)


def member_type(p):
    if is_ref(p):
        return f"::Kelvo::Ref<{held_class(p, member=True)}>"
    s = scalar(p.type.target)
    return f"::Kelvo::Optional<{s}>" if p.optional else s


def member_init(p):
    if is_ref(p):
        return ""
    k = kind(p)
    if k == "dateTime":
        return "{::Ovrel::Gen::Epoch(), false}" if p.optional else "{::Ovrel::Gen::Epoch()}"
    if not p.optional and k in ("int", "long", "boolean", "enum"):
        return "{}"
    return ""


def value_type(p):
    """Unboxed argument type (by value)."""
    if is_ref(p):
        return held_class(p) + "*"
    s = scalar(p.type.target)
    return f"::Kelvo::Optional<{s}>" if p.optional else s


def param_type(p):
    if is_ref(p):
        return held_class(p) + "*"
    s = scalar(p.type.target)
    if p.optional:
        return f"const ::Kelvo::Optional<{s}>&"
    if s.startswith("std::") or s.startswith("::Kelvo::System"):
        return f"const {s}&"
    return s


def result_form(r, task=False):
    """('void', None) | ('out', held class) | ('value', C++ type)."""
    if task:
        return "out", "::Ovrel::MoRef"
    if r is None:
        return "void", None
    if is_ref(r):
        return "out", held_class(r)
    return "value", value_type(r)


def signature(params, form, extra=()):
    parts = [f"{param_type(p)} {p.member}" for p in params]
    if form[0] == "out":
        parts.append(f"::Kelvo::Ref<{form[1]}>& result")
    parts.extend(extra)
    return ", ".join(parts)


def returns(form):
    return form[1] if form[0] == "value" else "void"


def flat(cxx):
    return cxx.replace("::", "")


def const_name(prefix, value):
    return prefix.upper() + "_" + re.sub(r"[^A-Za-z0-9_]", "_", value).upper()


def cstr(s):
    if s is None:
        return "nullptr"
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def getter(name):
    return "Get" + name[0].upper() + name[1:]


def identifier_value(value):
    from .catalogue import identifier
    return identifier(value)
