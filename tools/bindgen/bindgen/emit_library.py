"""The library-wide source: the versions record, the namespace id and the
module initialisers in load order."""

from . import names
from .cpp import array_init, cstr, file_note, file_text, name_or
from .names import q


def emit_library(lib):
    return file_text([file_note(lib), f'#include "{names.header_include(lib)}"', ""]
                     + versions_record(lib) + load_order(lib))


def version_tables(lib):
    out = []
    if lib.deps:
        out.append("const char* const kDependencies[] = {" + ", ".join(cstr(d) for d in lib.deps) + "};")
    if lib.versions:
        out += array_init("const ::Ovrel::OstraVersionInfo kRows[]", [
            f"{{{cstr(v.name)}, {cstr(lib.name)}, {cstr(v.wire)}, {cstr(v.task)}, {cstr(v.ns2)}, {v.code}}}"
            for v in lib.versions])
    if lib.parents:
        out += array_init("const ::Ovrel::OstraVersionParent kParents[]",
                          [f"{{{cstr(c)}, {cstr(p)}}}" for c, p, _ in lib.parents])
    return out


def versions_record(lib):
    ints = ", ".join(str(i) for i in lib.ints)
    return ([f"namespace {lib.cxx} {{", "",
             "int32_t ostraNamespaceId;",
             f"::Ovrel::Version* ostraNsPublicVersions[{lib.version_slots}];",
             f"::Ovrel::Version* ostraNsInternalVersions[{lib.version_slots}];", "", "namespace {"]
            + version_tables(lib)
            + ["}  // namespace", "",
               f"extern const ::Ovrel::OstraVersions ostraVersions = {{{cstr(lib.name)}, &ostraNamespaceId, "
               f"{name_or('kDependencies', lib.deps, 'nullptr')}, {name_or('kRows', lib.versions, 'nullptr')}, "
               f"{name_or('kParents', lib.parents, 'nullptr')}, ostraNsPublicVersions, ostraNsInternalVersions, "
               f"{len(lib.deps)}, {len(lib.versions)}, {len(lib.parents)}, {ints}}};",
               "", f"}}  // namespace {lib.cxx}", ""])


def load_order(lib):
    return (["namespace {",
             "// Registers the modules in load order when the library is loaded.",
             "struct LibraryInit {", "   LibraryInit() {"]
            + [f"      {q(m.cxx)}::InitTypeInfo();" for m in lib.ordered_modules()]
            + ["   }", "} sLibraryInit;", "}  // namespace"])
