"""The one header of a generated library, piece by piece: includes, exported
records, the library's namespace, forward declarations per module, classes,
type getters."""

from . import fields, names
from .cpp import file_note, file_text, in_namespace
from .names import q


def emit_header(lib):
    return file_text(includes(lib) + exported_records(lib) + library_namespace(lib) + forward_declarations(lib)
                     + class_definitions(lib) + type_getters(lib))


def includes(lib):
    out = [file_note(lib), "#pragma once", "", "#include <cstdint>", "#include <string>", "",
           '#include "Ovrel/Ovrel.h"']
    out += [f'#include "{names.header_include(dep)}"' for dep in lib.dep_libraries]
    return out + [""]


def exported_records(lib):
    types = lib.all_types()
    out = [f"extern const ::Ovrel::OstraTypeInfo {t.identity};" for t in types]
    out += [f"extern ::Ovrel::ManagedMethod* {names.method_objects(t)}[{t.method_object_count}];"
            for t in types if t.kind == "managed"]
    return out + [""]


def library_namespace(lib):
    return in_namespace(lib.cxx, [
        "extern int32_t ostraNamespaceId;",
        f"extern ::Ovrel::Version* ostraNsPublicVersions[{lib.version_slots}];",
        f"extern ::Ovrel::Version* ostraNsInternalVersions[{lib.version_slots}];",
        "extern const ::Ovrel::OstraVersions ostraVersions;",
    ])


def forward_declarations(lib):
    """Per module: its initialiser, its enumerations in full, its classes by name."""
    out = []
    for m in lib.ordered_modules():
        decl = ["void InitTypeInfo();"]
        for t in m.types:
            if t.outer is not None:
                continue
            if t.kind == "enum":
                decl.append(f"enum class {t.simple} : int32_t {{ {enumerators(t)} }};")
                decl += [f"extern const char {names.enum_constant(t.simple, v)}[];" for v in t.values]
            else:
                decl.append(f"class {t.simple};")
                if t.kind == "managed":
                    decl.append(f"class {names.stub(t.simple)};")
        out += in_namespace(m.cxx, decl)
    return out + [""]


def class_definitions(lib):
    out = []
    for t in lib.class_order:
        out += managed_class(t) + stub_class(t) if t.kind == "managed" else data_class(t)
        nested = t.nested + [n for inner in t.inner_classes for n in inner.nested]
        out += [f"enum class {n.cxx} : int32_t {{ {enumerators(n)} }};" for n in nested if n.kind == "enum"]
        out.append("")
    return out


def type_getters(lib):
    getters = []
    for t in lib.all_types():
        cls, fn = names.type_getter(t)
        getters.append(f"template <> {cls}* {fn}<{q(t.cxx)}>();")
    return in_namespace("Ovrel", getters)


# ---- classes ----
def enumerators(t):
    return ", ".join(names.enumerator(v) for v in t.values)


def class_block(head, members):
    return [f"{head} {{", "public:"] + ["   " + l for l in members] + ["};"]


def nested_declarations(t):
    lines = []
    for n in t.nested:
        if n.kind == "enum":
            lines.append(f"enum class {n.simple} : int32_t;")
            lines += [f"static const char {names.enum_constant(n.simple, v)}[];" for v in n.values]
        else:
            lines.append(f"class {n.simple};")
    return lines


def explicit(params):
    return "explicit " if len(params) == 1 else ""


def fault_exception(t):
    lines = [f"explicit Exception({t.simple}* fault);"]
    params = fields.exception_params(t)
    if params is not None:
        lines += ["// Carries a new fault built from the values.",
                  f"{explicit(params)}Exception({', '.join(params)});"]
    lines += ["Exception* Clone() const override;", "[[noreturn]] void Throw() const override;"]
    return class_block(f"class Exception : public {names.base_class(t)}::Exception", lines)


def data_class(t, inside=False):
    """The class of a data or fault type; `inside` an interface's body it has its simple name."""
    name = t.simple
    body = nested_declarations(t) + (fault_exception(t) if t.kind == "fault" else [])
    body += [f"{name}();", f"{name}(const {name}& other);"]
    params = fields.value_ctor_params(t)
    if params:
        body.append(f"{explicit(params)}{name}({', '.join(params)});")
    body.append(f"~{name}() override;")
    body += [f"{fields.member_type(p)} {p.member}{fields.member_init(p)};" for p in t.props]
    body += [f"{fields.held_class(p)}* {names.getter(p.name)}();" for p in t.props if p.type.array]
    body += ["::Ovrel::Type* _GetType() const override;",
             "::Ovrel::DataObjectType* _GetDataType() const override;",
             "::Ovrel::Any* _Clone() const override;",
             "bool _IsEqual(const ::Ovrel::Any* other, bool partialMatch) const override;"]
    if t.kind == "data":
        body.append("void _DiffProperties(const ::Ovrel::Any* other, const std::string& prefix, "
                    "::Ovrel::PropertyDiffSet& diffs) const override;")
    else:
        body += ["[[noreturn]] void ThrowInternal() const override;",
                 "::Ovrel::MethodFault::Exception* CreateException() const override;"]
    return class_block(f"class {name if inside else t.cxx} : public {names.base_class(t)}", body)


def declared_operations(t):
    """Operations as the interface declares them: getters, then methods."""
    return [o for o in t.operations if o.getter] + [o for o in t.operations if not o.getter]


def managed_class(t):
    body = nested_declarations(t) + [l for inner in t.inner_classes for l in data_class(inner, inside=True)]
    body += [f"static const char {names.method_constant(m)}[];" for m in t.methods]
    body.append("::Ovrel::Type* _GetType() const override;")
    for op in declared_operations(t):
        form = fields.operation_form(op)
        body.append(f"virtual {fields.returns(form)} {op.name}({fields.signature(op.params, form)}) = 0;")
    return class_block(f"class {t.cxx} : public virtual {names.base_class(t)}", body)


def stub_class(t):
    stub = names.stub(t.simple)
    body = [f"{stub}(::Ovrel::MoRef* ref, ::Ovrel::StubAdapter* adapter, ::Ovrel::RequestContext* context);",
            f"~{stub}() override;",
            "::Ovrel::Type* _GetType() const override;"]
    for op in declared_operations(t):
        form = fields.operation_form(op)
        body += [f"{fields.returns(form)} {op.name}({fields.signature(op.params, form)}) override;",
                 f"void {op.name}({fields.async_signature(op.params)});"]
    return class_block(f"class {names.stub(t.cxx)} : public virtual {q(t.cxx)}, public {names.base_stub(t)}", body)
