"""Member function bodies of a module's classes: data objects and faults
(constructors, accessors, equality, difference), fault exceptions, interfaces
and their stubs."""

from . import fields, names
from .names import q


def class_bodies(order, local):
    """Bodies of the classes in `order`; `local` maps a type to its local names."""
    out = []
    for t in order:
        if t.kind in ("data", "fault"):
            out += data_bodies(t, local[t])
        elif t.kind == "managed":
            out += managed_bodies(t)
    return out


def data_bodies(t, local):
    out = fault_bodies(t) if t.kind == "fault" else []
    out += constructors(t)
    out += [f"{fields.held_class(p)}* {t.cxx}::{names.getter(p.name)}() {{ "
            f"return ::Ovrel::GetOrCreateArray({p.member}); }}" for p in t.props if p.type.array]
    cls, getter = names.type_getter(t)
    out += [f"::Ovrel::Type* {t.cxx}::_GetType() const {{ return ::Ovrel::{getter}<{q(t.cxx)}>(); }}",
            f"::Ovrel::{cls}* {t.cxx}::_GetDataType() const {{ return ::Ovrel::{getter}<{q(t.cxx)}>(); }}",
            f"::Ovrel::Any* {t.cxx}::_Clone() const {{ return new {t.simple}(*this); }}"]
    out += equality(t, local)
    if t.kind == "data":
        out += difference(t, local)
    return out + [""]


def fault_bodies(t):
    c, name, base = t.cxx, t.simple, names.base_class(t)
    out = [f"{c}::Exception::Exception({name}* fault) : {base}::Exception(fault) {{}}",
           f"{c}::Exception* {c}::Exception::Clone() const {{ return new Exception(*this); }}",
           f"void {c}::Exception::Throw() const {{ throw Exception(*this); }}",
           f"void {c}::ThrowInternal() const {{ throw Exception(const_cast<{name}*>(this)); }}",
           f"::Ovrel::MethodFault::Exception* {c}::CreateException() const {{ "
           f"return new Exception(const_cast<{name}*>(this)); }}"]
    params = fields.exception_params(t)
    if params is not None:
        args = ", ".join(names.parameter_names(t.value_ctor_props))
        out.append(f"{c}::Exception::Exception({', '.join(params)}) : {base}::Exception(new {name}({args})) {{}}")
    return out


def constructors(t):
    c, name, base = t.cxx, t.simple, names.base_class(t)
    copies = "".join(f", {p.member}(::Ovrel::Gen::Copy(other.{p.member}))" for p in t.props)
    out = [f"{c}::{name}() = default;", f"{c}::{name}(const {name}& other) : {base}(other){copies} {{}}"]
    props = t.value_ctor_props
    if props:
        args = names.parameter_names(props)
        inherited = len(props) - len(t.props)
        init = [f"{base}({', '.join(args[:inherited])})"] if inherited else []
        init += [f"{p.member}({a})" for p, a in zip(t.props, args[inherited:])]
        out.append(f"{c}::{name}({', '.join(fields.value_ctor_params(t))}) : {', '.join(init)} {{}}")
    return out + [f"{c}::~{name}() = default;"]


def derives_from_root(t):
    return t.base_def().design == "ostra.DynamicData"


def equality(t, local):
    checks = ["o != nullptr"]
    if not derives_from_root(t):
        checks.append(f"{names.base_class(t)}::_IsEqual(other, partialMatch)")
    if t.props:
        checks.append(f"{local.fields}::Equal(this, o, partialMatch, {local.props})")
    unused = "" if len(checks) > 1 else " (void)partialMatch;"
    return [f"bool {t.cxx}::_IsEqual(const ::Ovrel::Any* other, bool partialMatch) const {{{unused}",
            "   auto* o = ::Ovrel::Gen::SameClass(this, other);",
            f"   return {' && '.join(checks)};", "}"]


def difference(t, local):
    out = [f"void {t.cxx}::_DiffProperties(const ::Ovrel::Any* other, const std::string& prefix, "
           "::Ovrel::PropertyDiffSet& diffs) const {",
           "   auto* o = ::Ovrel::Gen::SameClass(this, other);",
           "   if (!o) return diffs.Add(prefix);"]
    if not derives_from_root(t):
        out.append(f"   {names.base_class(t)}::_DiffProperties(other, prefix, diffs);")
    if t.props:
        out.append(f"   {local.fields}::Diff(this, o, prefix, {local.props}, diffs);")
    else:
        out.append("   (void)o;")
    return out + ["}"]


def managed_bodies(t):
    stub, simple = names.stub(t.cxx), names.stub(t.simple)
    _, getter = names.type_getter(t)
    out = [f"::Ovrel::Type* {t.cxx}::_GetType() const {{ return ::Ovrel::{getter}<{q(t.cxx)}>(); }}",
           f"{stub}::{simple}(::Ovrel::MoRef* ref, ::Ovrel::StubAdapter* adapter, ::Ovrel::RequestContext* context)",
           f"   : {names.base_stub(t)}(ref, adapter, context) {{}}",
           f"{stub}::~{simple}() = default;",
           f"::Ovrel::Type* {stub}::_GetType() const {{ return ::Ovrel::{getter}<{q(t.cxx)}>(); }}"]
    for op in t.operations:
        out += stub_operation(t, op)
    return out + [""]


def stub_operation(t, op):
    """The blocking and the asynchronous call of one operation through the stub adapter."""
    stub, table = names.stub(t.cxx), names.method_objects(t)
    form = fields.operation_form(op)
    args = ", ".join(p.member for p in op.params)
    out = [f"{fields.returns(form)} {stub}::{op.name}({fields.signature(op.params, form)}) {{",
           f"   auto args = ::Ovrel::Gen::MakeArgs({args});"]
    if form[0] == "void":
        out.append(f"   _Invoke_Task({table}[{op.slot}], args);")
    else:
        out += ["   ::Kelvo::Ref<::Ovrel::Any> r;", f"   _Invoke_Task({table}[{op.slot}], args, r);"]
        if op.task:
            out.append("   ::Ovrel::Gen::StoreTask(result, r);")
        elif form[0] == "out":
            out.append("   ::Ovrel::Gen::StoreResult(result, r);")
        else:
            out.append(f"   return ::Ovrel::Gen::ResultAs<{form[1]}>(r);")
    out += ["}",
            f"void {stub}::{op.name}({fields.async_signature(op.params)}) {{",
            f"   auto args = ::Ovrel::Gen::MakeArgs({args});",
            f"   _StartInvoke_Task({table}[{op.slot}], args, callback, item);",
            "}"]
    return out
