"""One source file per module: identities, tables, records, class bodies,
dispatchers, stubs, the type-creation callback and the type getters."""

from . import cxx
from .cxx import cstr, q
from .emit_header import HEADER_NOTE, base_class, exception_params, base_stub, nested_of, value_ctor_names, value_ctor_props


def prop_row(p, flags_extra=0):
    t = p.type.target
    return (f"{{&{q(t.identity)}, {p.flags | flags_extra}, {cstr(p.name)}, {cstr(p.privilege)}, "
            f"{cstr(p.since)}}}")


def prop_table(name, props, flags_extra=0):
    if not props:
        return []
    rows = [f"   {prop_row(p, flags_extra)}," for p in props]
    return [f"const ::Ovrel::PropertyTypeInfo {name}[] = {{"] + rows + ["   {}};"]


def fields_alias(t, n):
    members = ", ".join(f"&{q(t.cxx)}::{p.member}" for p in t.props)
    return f"using F{n} = ::Ovrel::Gen::Fields<{q(t.cxx)}, {members}>;"


def unbox(params):
    return ", ".join(f"::Ovrel::Gen::Unbox<{cxx.value_type(p)}>(args, {i})" for i, p in enumerate(params))


def emit_module(lib, mod, cat):
    order = mod.slot_order()
    slot = {id(t): i for i, t in enumerate(order)}
    idx = {id(t): i for i, t in enumerate(mod.types)}
    top, anon, bodies = [], [], []
    top += [HEADER_NOTE.format(lib.name), f'#include "{lib.cxx}/Types.h"', "", "#include <new>", ""]

    # identities and exported constants
    for t in order:
        top.append(f"const ::Ovrel::OstraTypeInfo {t.identity} = {{{t.code}, {cstr(t.design)}, "
                   f"{cstr(t.wire)}, {cstr(t.since)}}};")
    for t in order:
        if t.kind == "enum":
            for v in t.values:
                top.append(f"const char {t.cxx.rsplit('::', 1)[0]}::{cxx.const_name(t.simple, v)}[] = {cstr(v)};")
        if t.kind == "managed":
            top.append(f"::Ovrel::ManagedMethod* g{cxx.flat(t.cxx)}MethodObjects"
                       f"[{len(t.methods) + len(t.props) + 1}] = {{}};")
            for m in t.methods:
                top.append(f"const char {t.cxx}::METHOD_{m.name.upper()}[] = {cstr(t.design + '.' + m.name)};")
    top.append("")

    fault_lists = {}

    def fault_list(m):
        if not m.faults:
            return "::Ovrel::gEmptyFaultList"
        key = tuple(f.target.identity for f in m.faults)
        if key not in fault_lists:
            name = f"kFaults{len(fault_lists)}"
            fault_lists[key] = name
            anon.append(f"const ::Ovrel::OstraTypeInfo* const {name}[] = {{"
                        + ", ".join(f"&{q(i)}" for i in key) + ", nullptr};")
        return fault_lists[key]

    data_records, enum_infos, managed_records = [], [], []
    for t in order:
        n = idx[id(t)]
        if t.kind in ("data", "fault"):
            anon += prop_table(f"kProps{n}", t.props)
            if t.props:
                anon.append(fields_alias(t, n))
                has_reset = any(p.optional for p in t.props)
                fns = (f"&F{n}::Get, &F{n}::Addr, &F{n}::Set, &F{n}::Swap, &F{n}::IsSet, "
                       + (f"&F{n}::Reset" if has_reset else "nullptr"))
            else:
                fns = "nullptr, nullptr, nullptr, nullptr, &::Ovrel::Gen::AlwaysSet, nullptr"
            props = f"kProps{n}" if t.props else "::Ovrel::gEmptyPropertyTable"
            data_records.append(f"   {{&{q(t.identity)}, &{q(t.base_def().identity)}, {props}, {fns}, "
                                f"&::Ovrel::Gen::CreateInstance<{q(t.cxx)}>, "
                                f"&::Ovrel::Gen::CreateArray<{q(t.cxx)}>, nullptr}},")
            bodies += data_bodies(t, n)
        elif t.kind == "enum":
            anon.append(f"const char* const kValues{n}[] = {{"
                        + ", ".join(f"{q(t.cxx.rsplit('::', 1)[0])}::{cxx.const_name(t.simple, v)}" for v in t.values)
                        + ", nullptr};")
            anon.append(f"const ::Ovrel::EnumTypeInfo kEnum{n} = {{&{q(t.identity)}, kValues{n}}};")
            enum_infos.append(t)
        else:
            anon += managed_tables(t, n, fault_list)
            props = f"kMProps{n}" if t.props else "::Ovrel::gEmptyPropertyTable"
            methods = f"kMethods{n}" if t.methods else "::Ovrel::gEmptyMethodTable"
            find = f"&FindProperty{n}" if t.props else "nullptr"
            managed_records.append(f"   {{&{q(t.identity)}, &{q(t.base_def().identity)}, {props}, {methods}, "
                                   f"{find}, &Invoke{n}, &CreateStub{n}, g{cxx.flat(t.cxx)}MethodObjects}},")
            bodies += managed_bodies(t, n)

    if data_records:
        anon += ["const ::Ovrel::DataTypeInfo kData[] = {"] + data_records + ["};"]
    if managed_records:
        anon += ["const ::Ovrel::ManagedTypeInfo kManaged[] = {"] + managed_records + ["};"]
    anon.append(f"::Ovrel::Type* sTypes[{max(1, len(order))}];")
    create = ["::Ovrel::Type* const* CreateTypes(int& count) {", "   int n = 0;"]
    if data_records:
        create.append("   for (const auto& rec : kData) sTypes[n++] = ::Ovrel::CreateDataObjectType(&rec);")
    for t in enum_infos:
        create += ["   {",
                   f"      ::Ovrel::EnumFuncs funcs = ::Ovrel::Gen::EnumFns<{q(t.cxx)}>::kFuncs;",
                   f"      sTypes[n++] = new ::Ovrel::EnumType(&kEnum{idx[id(t)]}, funcs);",
                   "   }"]
    if managed_records:
        create.append("   for (const auto& rec : kManaged) sTypes[n++] = ::Ovrel::CreateManagedObjectType(&rec);")
    create += ["   count = n;", "   return sTypes;", "}"]
    anon += create
    anon.append("alignas(::Ovrel::TypeInfoLoader) unsigned char sLoader[sizeof(::Ovrel::TypeInfoLoader)];")

    out = top + ["namespace {", ""] + anon + ["", "}  // namespace", ""] + bodies
    init = [f"void {mod.cxx}::InitTypeInfo() {{"]
    if mod is lib.ordered_modules()[0]:
        init.append(f"   {q(lib.cxx)}::ostraNamespaceId = -1;")
    init += [f"   new (sLoader) ::Ovrel::TypeInfoLoader(&{q(lib.cxx)}::ostraVersions, &CreateTypes);", "}", ""]
    out += init
    out.append("namespace Ovrel {")
    for t in order:
        k = slot[id(t)]
        cls = {"data": "DataObjectType", "fault": "DataObjectType", "enum": "EnumType",
               "managed": "ManagedObjectType"}[t.kind]
        fn = {"DataObjectType": "GetDoType", "EnumType": "GetEnumType", "ManagedObjectType": "GetMoType"}[cls]
        out.append(f"template <> {cls}* {fn}<{q(t.cxx)}>() {{ return static_cast<{cls}*>(sTypes[{k}]); }}")
    out.append("}  // namespace Ovrel")
    return "\n".join(out) + "\n"


def data_bodies(t, n):
    c, name = t.cxx, t.simple
    base = base_class(t)
    b = []
    if t.kind == "fault":
        b += [f"{c}::Exception::Exception({name}* fault) : {base}::Exception(fault) {{}}",
              f"{c}::Exception* {c}::Exception::Clone() const {{ return new Exception(*this); }}",
              f"void {c}::Exception::Throw() const {{ throw Exception(*this); }}",
              f"void {c}::ThrowInternal() const {{ throw Exception(const_cast<{name}*>(this)); }}",
              f"::Ovrel::MethodFault::Exception* {c}::CreateException() const {{ "
              f"return new Exception(const_cast<{name}*>(this)); }}"]
    if t.kind == "fault" and exception_params(t) is not None:
        vnames = value_ctor_names(value_ctor_props(t))
        b.append(f"{c}::Exception::Exception({', '.join(exception_params(t))}) : "
                 f"{base}::Exception(new {name}({', '.join(vnames)})) {{}}")
    b.append(f"{c}::{name}() = default;")
    copies = "".join(f", {p.member}(::Ovrel::Gen::Copy(other.{p.member}))" for p in t.props)
    b.append(f"{c}::{name}(const {name}& other) : {base}(other){copies} {{}}")
    vprops = value_ctor_props(t)
    if vprops:
        names = value_ctor_names(vprops)
        params = ", ".join(f"{cxx.param_type(p)} {a}" for p, a in zip(vprops, names))
        own = len(t.props)
        base_args = names[:len(vprops) - own]
        init = [f"{base}({', '.join(base_args)})"] if base_args else []
        init += [f"{p.member}({a})" for p, a in zip(t.props, names[len(vprops) - own:])]
        b.append(f"{c}::{name}({params}) : {', '.join(init)} {{}}")
    b.append(f"{c}::~{name}() = default;")
    for p in t.props:
        if p.type.array:
            b.append(f"{cxx.held_class(p)}* {c}::{cxx.getter(p.name)}() {{ "
                     f"return ::Ovrel::GetOrCreateArray({p.member}); }}")
    b += [f"::Ovrel::Type* {c}::_GetType() const {{ return ::Ovrel::GetDoType<{q(c)}>(); }}",
          f"::Ovrel::DataObjectType* {c}::_GetDataType() const {{ return ::Ovrel::GetDoType<{q(c)}>(); }}",
          f"::Ovrel::Any* {c}::_Clone() const {{ return new {name}(*this); }}"]
    root = t.base_def().design == "ostra.DynamicData"
    checks = ["o != nullptr"]
    if not root:
        checks.append(f"{base}::_IsEqual(other, partialMatch)")
    if t.props:
        checks.append(f"F{n}::Equal(this, o, partialMatch, kProps{n})")
    unused = "" if len(checks) > 1 else " (void)partialMatch;"
    b += [f"bool {c}::_IsEqual(const ::Ovrel::Any* other, bool partialMatch) const {{{unused}",
          "   auto* o = ::Ovrel::Gen::SameClass(this, other);",
          f"   return {' && '.join(checks)};", "}"]
    if t.kind == "data":
        b += [f"void {c}::_DiffProperties(const ::Ovrel::Any* other, const std::string& prefix, "
              "::Ovrel::PropertyDiffSet& diffs) const {",
              "   auto* o = ::Ovrel::Gen::SameClass(this, other);",
              "   if (!o) return diffs.Add(prefix);"]
        if not root:
            b.append(f"   {base}::_DiffProperties(other, prefix, diffs);")
        if t.props:
            b.append(f"   F{n}::Diff(this, o, prefix, kProps{n}, diffs);")
        else:
            b.append("   (void)o;")
        b.append("}")
    b.append("")
    return b


def managed_tables(t, n, fault_list):
    a = []
    a += prop_table(f"kMProps{n}", t.props, flags_extra=4)
    rows = []
    for k, m in enumerate(t.methods):
        params = "::Ovrel::gEmptyPropertyTable"
        if m.params:
            a += prop_table(f"kParams{n}_{k}", m.params)
            params = f"kParams{n}_{k}"
        if m.result:
            result = prop_row(m.result)
        else:
            result = '{nullptr, 0, "result", nullptr, "ostra.version.version0"}'
        rows.append(f"   {{{cstr(m.name)}, {cstr(m.wire)}, {cstr(m.privilege)}, nullptr, {result}, {params}, "
                    f"{fault_list(m)}, {m.flags}, {cstr(m.since)}}},")
    if rows:
        a += [f"const ::Ovrel::MethodTypeInfo kMethods{n}[] = {{"] + rows + ["   {}};"]
    if t.props:
        a.append(f"int FindProperty{n}(const char* name, int length) {{ "
                 f"return ::Ovrel::Gen::FindPropertyIndex(kMProps{n}, name, length); }}")
    methods = f"kMethods{n}" if t.methods else "::Ovrel::gEmptyMethodTable"
    nm, np_ = len(t.methods), len(t.props)
    inv = [f"void Invoke{n}(::Ovrel::ManagedObject* object, int index, ::Ovrel::Gen::Args* argv, "
           "::Kelvo::Ref<::Ovrel::Any>* result) {",
           "   *result = nullptr;",
           f"   auto* self = ::Ovrel::Gen::NarrowObject<{q(t.cxx)}>(object);",
           f"   ::Ovrel::Gen::CheckInvoke({methods}, {nm}, {np_}, index, *argv);"]
    if nm + np_:
        inv += ["   const ::Ovrel::Gen::Args& args = *argv;", "   (void)args;", "   switch (index) {"]
        calls = [(m.op, m.params, cxx.result_form(m.result, m.flags & 1)) for m in t.methods]
        calls += [(cxx.getter(p.name), [], cxx.result_form(p)) for p in t.props]
        for k, (op, params, form) in enumerate(calls):
            u = unbox(params)
            if form[0] == "value":
                inv.append(f"      case {k}: ::Ovrel::Gen::BoxResult(*result, self->{op}({u})); break;")
            elif form[0] == "out":
                sep = ", " if u else ""
                inv.append(f"      case {k}: {{ ::Kelvo::Ref<{form[1]}> r; self->{op}({u}{sep}r); "
                           "::Ovrel::Gen::BoxResult(*result, r); break; }")
            else:
                inv.append(f"      case {k}: self->{op}({u}); break;")
        inv.append("   }")
    else:
        inv += ["   (void)self;", "   (void)argv;"]
    inv.append("}")
    a += inv
    a.append(f"::Ovrel::Stub* CreateStub{n}(::Ovrel::MoRef* ref, ::Ovrel::StubAdapter* adapter, "
             f"::Ovrel::RequestContext* context) {{ return new {q(t.cxx)}Stub(ref, adapter, context); }}")
    return a


def managed_bodies(t, n):
    c, stub = t.cxx, t.cxx + "Stub"
    sname = t.simple + "Stub"
    table = f"g{cxx.flat(c)}MethodObjects"
    b = [f"::Ovrel::Type* {c}::_GetType() const {{ return ::Ovrel::GetMoType<{q(c)}>(); }}",
         f"{stub}::{sname}(::Ovrel::MoRef* ref, ::Ovrel::StubAdapter* adapter, ::Ovrel::RequestContext* context)",
         f"   : {base_stub(t)}(ref, adapter, context) {{}}",
         f"{stub}::~{sname}() = default;",
         f"::Ovrel::Type* {stub}::_GetType() const {{ return ::Ovrel::GetMoType<{q(c)}>(); }}"]
    cb = ["const ::Ovrel::InvokeCallback& callback", "::Kelvo::Ref<::Kelvo::System::ScheduledItem>& item"]
    ops = [(m.op, m.params, cxx.result_form(m.result, m.flags & 1), bool(m.flags & 1), k)
           for k, m in enumerate(t.methods)]
    ops += [(cxx.getter(p.name), [], cxx.result_form(p), False, len(t.methods) + k) for k, p in enumerate(t.props)]
    for op, params, form, task, slot in ops:
        args = ", ".join(p.member for p in params)
        b.append(f"{cxx.returns(form)} {stub}::{op}({cxx.signature(params, form)}) {{")
        b.append(f"   auto args = ::Ovrel::Gen::MakeArgs({args});")
        if form[0] == "void":
            b.append(f"   _Invoke_Task({table}[{slot}], args);")
        else:
            b += ["   ::Kelvo::Ref<::Ovrel::Any> r;", f"   _Invoke_Task({table}[{slot}], args, r);"]
            if task:
                b.append("   ::Ovrel::Gen::StoreTask(result, r);")
            elif form[0] == "out":
                b.append("   ::Ovrel::Gen::StoreResult(result, r);")
            else:
                b.append(f"   return ::Ovrel::Gen::ResultAs<{form[1]}>(r);")
        b.append("}")
        b.append(f"void {stub}::{op}({cxx.signature(params, ('void', None), cb)}) {{")
        b.append(f"   auto args = ::Ovrel::Gen::MakeArgs({args});")
        b.append(f"   _StartInvoke_Task({table}[{slot}], args, callback, item);")
        b.append("}")
    b.append("")
    return b
