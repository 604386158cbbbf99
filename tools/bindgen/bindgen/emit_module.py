"""One source file per module, piece by piece: identities, records (tables,
dispatchers, stub factories), type creation, class bodies, the module
initialiser and the type getters."""

from . import fields, names
from .cpp import array_init, cstr, file_note, file_text, name_or
from .emit_bodies import class_bodies
from .names import q

VOID_RESULT = '{nullptr, 0, "result", nullptr, "ostra.version.version0"}'


def emit_module(lib, mod):
    return ModuleEmitter(lib, mod).text()


class FaultLists:
    """Fault lists shared by the methods that declare the same faults; each is
    declared before the first records that use it."""

    def __init__(self):
        self.names = {}
        self.pending = []

    def name(self, m):
        if not m.faults:
            return names.EMPTY_FAULTS
        key = tuple(f.target.identity for f in m.faults)
        if key not in self.names:
            self.names[key] = names.fault_list(len(self.names))
            self.pending.append(f"const ::Ovrel::OstraTypeInfo* const {self.names[key]}[] = {{"
                                + ", ".join(f"&{q(i)}" for i in key) + ", nullptr};")
        return self.names[key]

    def take_new(self):
        new, self.pending = self.pending, []
        return new


def prop_row(p):
    return f"{{&{q(p.type.target.identity)}, {p.flags}, {cstr(p.name)}, {cstr(p.privilege)}, {cstr(p.since)}}}"


def prop_table(name, props):
    if not props:
        return []
    return array_init(f"const ::Ovrel::PropertyTypeInfo {name}[]", [prop_row(p) for p in props], "{}")


class ModuleEmitter:
    def __init__(self, lib, mod):
        self.lib, self.mod = lib, mod
        self.order = mod.slot_order()
        self.local = {t: names.local(n) for n, t in enumerate(mod.types)}
        self.faults = FaultLists()

    def text(self):
        return file_text(self.preamble() + self.identities() + ["namespace {", ""] + self.records()
                         + self.type_creation() + ["", "}  // namespace", ""] + class_bodies(self.order, self.local)
                         + self.initialiser() + self.type_getters())

    def of_kind(self, *kinds):
        return [t for t in self.order if t.kind in kinds]

    def preamble(self):
        return [file_note(self.lib), f'#include "{names.header_include(self.lib)}"', "", "#include <new>", ""]

    # ---- identities and exported constants ----
    def identities(self):
        out = [f"const ::Ovrel::OstraTypeInfo {t.identity} = {{{t.code}, {cstr(t.design)}, "
               f"{cstr(t.wire)}, {cstr(t.since)}}};" for t in self.order]
        for t in self.order:
            if t.kind == "enum":
                out += [f"const char {names.scope(t.cxx)}::{names.enum_constant(t.simple, v)}[] = {cstr(v)};"
                        for v in t.values]
            if t.kind == "managed":
                out.append(f"::Ovrel::ManagedMethod* {names.method_objects(t)}[{t.method_object_count}] = {{}};")
                out += [f"const char {t.cxx}::{names.method_constant(m)}[] = {cstr(t.design + '.' + m.name)};"
                        for m in t.methods]
        return out + [""]

    # ---- records ----
    def records(self):
        out = []
        for t in self.order:
            if t.kind in ("data", "fault"):
                out += self.data_tables(t, self.local[t])
            elif t.kind == "enum":
                out += self.enum_record(t, self.local[t])
            else:
                tables = self.managed_tables(t, self.local[t])
                out += self.faults.take_new() + tables
        data = [self.data_record(t) for t in self.of_kind("data", "fault")]
        if data:
            out += array_init(f"const ::Ovrel::DataTypeInfo {names.DATA_RECORDS}[]", data)
        managed = [self.managed_record(t) for t in self.of_kind("managed")]
        if managed:
            out += array_init(f"const ::Ovrel::ManagedTypeInfo {names.MANAGED_RECORDS}[]", managed)
        return out

    def data_tables(self, t, local):
        out = prop_table(local.props, t.props)
        if t.props:
            members = ", ".join(f"&{q(t.cxx)}::{p.member}" for p in t.props)
            out.append(f"using {local.fields} = ::Ovrel::Gen::Fields<{q(t.cxx)}, {members}>;")
        return out

    def data_record(self, t):
        local = self.local[t]
        if t.props:
            f = local.fields
            reset = f"&{f}::Reset" if t.has_reset else "nullptr"
            callbacks = f"&{f}::Get, &{f}::Addr, &{f}::Set, &{f}::Swap, &{f}::IsSet, {reset}"
        else:
            callbacks = "nullptr, nullptr, nullptr, nullptr, &::Ovrel::Gen::AlwaysSet, nullptr"
        props = name_or(local.props, t.props, names.EMPTY_PROPERTIES)
        return (f"{{&{q(t.identity)}, &{q(t.base_def().identity)}, {props}, {callbacks}, "
                f"&::Ovrel::Gen::CreateInstance<{q(t.cxx)}>, &::Ovrel::Gen::CreateArray<{q(t.cxx)}>, nullptr}}")

    def enum_record(self, t, local):
        values = ", ".join(f"{q(names.scope(t.cxx))}::{names.enum_constant(t.simple, v)}" for v in t.values)
        return [f"const char* const {local.values}[] = {{{values}, nullptr}};",
                f"const ::Ovrel::EnumTypeInfo {local.enum} = {{&{q(t.identity)}, {local.values}}};"]

    def managed_tables(self, t, local):
        out = prop_table(local.managed_props, t.props)
        rows = []
        for k, m in enumerate(t.methods):
            out += prop_table(names.params_table(local.n, k), m.params)
            params = name_or(names.params_table(local.n, k), m.params, names.EMPTY_PROPERTIES)
            result = prop_row(m.result) if m.result else VOID_RESULT
            rows.append(f"{{{cstr(m.name)}, {cstr(m.wire)}, {cstr(m.privilege)}, nullptr, {result}, {params}, "
                        f"{self.faults.name(m)}, {m.flags}, {cstr(m.since)}}}")
        if rows:
            out += array_init(f"const ::Ovrel::MethodTypeInfo {local.methods}[]", rows, "{}")
        if t.props:
            out.append(f"int {local.find}(const char* name, int length) {{ "
                       f"return ::Ovrel::Gen::FindPropertyIndex({local.managed_props}, name, length); }}")
        out += self.dispatcher(t, local)
        out.append(f"::Ovrel::Stub* {local.create_stub}(::Ovrel::MoRef* ref, ::Ovrel::StubAdapter* adapter, "
                   f"::Ovrel::RequestContext* context) {{ return new {q(names.stub(t.cxx))}(ref, adapter, context); }}")
        return out

    def dispatcher(self, t, local):
        """Invoke<n>: unboxes the arguments of operation `index` and boxes its result."""
        methods = name_or(local.methods, t.methods, names.EMPTY_METHODS)
        out = [f"void {local.invoke}(::Ovrel::ManagedObject* object, int index, ::Ovrel::Gen::Args* argv, "
               "::Kelvo::Ref<::Ovrel::Any>* result) {",
               "   *result = nullptr;",
               f"   auto* self = ::Ovrel::Gen::NarrowObject<{q(t.cxx)}>(object);",
               f"   ::Ovrel::Gen::CheckInvoke({methods}, {len(t.methods)}, {len(t.props)}, index, *argv);"]
        if not t.operations:
            return out + ["   (void)self;", "   (void)argv;", "}"]
        out += ["   const ::Ovrel::Gen::Args& args = *argv;", "   (void)args;", "   switch (index) {"]
        out += [f"      case {op.slot}: {dispatch_case(op)}" for op in t.operations]
        return out + ["   }", "}"]

    def managed_record(self, t):
        local = self.local[t]
        props = name_or(local.managed_props, t.props, names.EMPTY_PROPERTIES)
        methods = name_or(local.methods, t.methods, names.EMPTY_METHODS)
        find = name_or(f"&{local.find}", t.props, "nullptr")
        return (f"{{&{q(t.identity)}, &{q(t.base_def().identity)}, {props}, {methods}, {find}, "
                f"&{local.invoke}, &{local.create_stub}, {names.method_objects(t)}}}")

    # ---- type creation ----
    def type_creation(self):
        table = names.TYPE_TABLE
        out = [f"::Ovrel::Type* {table}[{max(1, len(self.order))}];",
               f"::Ovrel::Type* const* {names.CREATE_TYPES}(int& count) {{", "   int n = 0;"]
        if self.of_kind("data", "fault"):
            out.append(f"   for (const auto& rec : {names.DATA_RECORDS}) "
                       f"{table}[n++] = ::Ovrel::CreateDataObjectType(&rec);")
        for t in self.of_kind("enum"):
            out += ["   {",
                    f"      ::Ovrel::EnumFuncs funcs = ::Ovrel::Gen::EnumFns<{q(t.cxx)}>::kFuncs;",
                    f"      {table}[n++] = new ::Ovrel::EnumType(&{self.local[t].enum}, funcs);",
                    "   }"]
        if self.of_kind("managed"):
            out.append(f"   for (const auto& rec : {names.MANAGED_RECORDS}) "
                       f"{table}[n++] = ::Ovrel::CreateManagedObjectType(&rec);")
        out += ["   count = n;", f"   return {table};", "}",
                f"alignas(::Ovrel::TypeInfoLoader) unsigned char {names.LOADER}[sizeof(::Ovrel::TypeInfoLoader)];"]
        return out

    def initialiser(self):
        out = [f"void {self.mod.cxx}::InitTypeInfo() {{"]
        if self.mod is self.lib.ordered_modules()[0]:
            out.append(f"   {q(self.lib.cxx)}::ostraNamespaceId = -1;")
        return out + [f"   new ({names.LOADER}) ::Ovrel::TypeInfoLoader(&{q(self.lib.cxx)}::ostraVersions, "
                      f"&{names.CREATE_TYPES});", "}", ""]

    # ---- type getters ----
    def type_getters(self):
        out = ["namespace Ovrel {"]
        for slot, t in enumerate(self.order):
            cls, fn = names.type_getter(t)
            out.append(f"template <> {cls}* {fn}<{q(t.cxx)}>() "
                       f"{{ return static_cast<{cls}*>({names.TYPE_TABLE}[{slot}]); }}")
        return out + ["}  // namespace Ovrel"]


def dispatch_case(op):
    """One case of a dispatcher: the call and the boxing of its result."""
    args = ", ".join(f"::Ovrel::Gen::Unbox<{fields.value_type(p)}>(args, {i})" for i, p in enumerate(op.params))
    form = fields.operation_form(op)
    if form[0] == "value":
        return f"::Ovrel::Gen::BoxResult(*result, self->{op.name}({args})); break;"
    if form[0] == "out":
        sep = ", " if args else ""
        return (f"{{ ::Kelvo::Ref<{form[1]}> r; self->{op.name}({args}{sep}r); "
                "::Ovrel::Gen::BoxResult(*result, r); break; }")
    return f"self->{op.name}({args}); break;"
