"""How a property, parameter or result is spelled in C++: one generator per
field kind (value, string, date-time, reference, array), then the signatures
built from them."""

from .names import parameter_names, q


class ValueField:
    """Numbers, booleans and enumerations: held and passed by value."""
    by_ref = False

    def __init__(self, cxx=None, array=None):
        self._cxx, self._array = cxx, array

    def cxx(self, t):
        return self._cxx or q(t.cxx)

    def array_class(self, t):
        return self._array or f"::Ovrel::Array<{self.cxx(t)}>"

    def param(self, spelled):
        return spelled

    def init(self, optional):
        return "" if optional else "{}"


class StringField(ValueField):
    """string, typeName and methodName: a std::string passed by reference."""

    def __init__(self):
        super().__init__("std::string", "::Ovrel::Array<std::string>")

    def param(self, spelled):
        return f"const {spelled}&"

    def init(self, optional):
        return ""


class DateTimeField(StringField):
    def __init__(self):
        ValueField.__init__(self, "::Kelvo::System::DateTime")

    def init(self, optional):
        return "{::Ovrel::Gen::Epoch(), false}" if optional else "{::Ovrel::Gen::Epoch()}"


class ReferenceField:
    """Data objects, faults, any and managed-object references: counted
    references, passed as pointers."""
    by_ref = True
    HELD = {"any": "::Ovrel::Any", "managed": "::Ovrel::MoRef"}

    def held(self, t, member=False):
        if t.kind == "fault" and member:
            return "::Ovrel::MethodFault"
        return self.HELD.get(t.kind) or q(t.cxx)

    def array_class(self, t):
        return f"::Ovrel::DataArray<{self.held(t)}>"


FIELDS = {
    "int": ValueField("int32_t", "::Ovrel::Array<int>"),
    "long": ValueField("int64_t", "::Ovrel::Array<int64_t>"),
    "boolean": ValueField("bool"),
    "enum": ValueField(),
    "string": StringField(), "typeName": StringField(), "methodName": StringField(),
    "dateTime": DateTimeField(),
    "data": ReferenceField(), "fault": ReferenceField(), "any": ReferenceField(), "managed": ReferenceField(),
}


def _field(p):
    return FIELDS[p.kind]


def is_ref(p):
    """Held in a Kelvo::Ref: arrays and reference kinds."""
    return p.type.array or _field(p).by_ref


def held_class(p, member=False):
    """The class a reference member, parameter pointer or out result holds."""
    t = p.type.target
    if p.type.array:
        return _field(p).array_class(t)
    return _field(p).held(t, member)


def _value(p):
    s = _field(p).cxx(p.type.target)
    return f"::Kelvo::Optional<{s}>" if p.optional else s


def member_type(p):
    if is_ref(p):
        return f"::Kelvo::Ref<{held_class(p, member=True)}>"
    return _value(p)


def member_init(p):
    return "" if is_ref(p) else _field(p).init(p.optional)


def value_type(p):
    """Unboxed argument type (by value)."""
    return held_class(p) + "*" if is_ref(p) else _value(p)


def param_type(p):
    if is_ref(p):
        return held_class(p) + "*"
    if p.optional:
        return f"const {_value(p)}&"
    return _field(p).param(_value(p))


# ---- signatures ----
VOID = ("void", None)


def result_form(r, task=False):
    """('void', None) | ('out', held class) | ('value', C++ type)."""
    if task:
        return "out", "::Ovrel::MoRef"
    if r is None:
        return VOID
    if is_ref(r):
        return "out", held_class(r)
    return "value", value_type(r)


def operation_form(op):
    return result_form(op.result, op.task)


def signature(params, form, extra=()):
    parts = [f"{param_type(p)} {p.member}" for p in params]
    if form[0] == "out":
        parts.append(f"::Kelvo::Ref<{form[1]}>& result")
    parts.extend(extra)
    return ", ".join(parts)


def returns(form):
    return form[1] if form[0] == "value" else "void"


CALLBACK = ("const ::Ovrel::InvokeCallback& callback", "::Kelvo::Ref<::Kelvo::System::ScheduledItem>& item")


def async_signature(params):
    """Parameters of a stub's asynchronous overload."""
    return signature(params, VOID, CALLBACK)


def value_ctor_params(t):
    """'type name' of each parameter of t's value constructor, or None."""
    props = t.value_ctor_props
    if not props:
        return None
    return [f"{param_type(p)} {n}" for p, n in zip(props, parameter_names(props))]


def exception_params(t):
    """Parameters of a fault exception's building constructor, or None when it
    has none or when it would clash with the one that takes the fault."""
    params = value_ctor_params(t)
    if params is None:
        return None
    props = t.value_ctor_props
    if len(props) == 1 and param_type(props[0]) == q(t.cxx) + "*":
        return None
    return params
