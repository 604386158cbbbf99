"""Schemas the generator must refuse, each with the reason it gives."""

import atexit
import os
import shutil
import tempfile
import textwrap
import unittest

from bindgen.emit_wsdl import emit_wsdl_files
from bindgen.main import generate, load
from bindgen.model import SchemaError

LIBRARY = """\
library t cxx=T deps=ostra
ints 0 0 0 -1
version version1 wire=1.0 kind=release
parents version1 : ostra.version.version2
modules T
"""

MODULE = """\
module T design=t
data A wire=TA since=version1
  p name string
"""


# The schemas' directories (build serves other test modules too), removed at exit.
WORK = tempfile.mkdtemp(prefix="bindgen-schemas-")
atexit.register(shutil.rmtree, WORK, True)


def build(library=LIBRARY, modules=(MODULE,)):
    d = tempfile.mkdtemp(dir=WORK)
    with open(os.path.join(d, "library.schema"), "w") as f:
        f.write(textwrap.dedent(library))
    for i, text in enumerate(modules):
        with open(os.path.join(d, f"m{i}.schema"), "w") as f:
            f.write(textwrap.dedent(text))
    return d


CASES = [
    ("count differs", LIBRARY + "expect types=2\n", [MODULE], "expected types=2, the schema has 1"),
    ("unknown count", LIBRARY + "expect widgets=2\n", [MODULE], "unknown count 'widgets'"),
    ("module slot count", LIBRARY, [MODULE + "expect slots=3\n"], "expected 3 types, found 1"),
    ("module data count", LIBRARY, [MODULE + "expect data=2\n"], "expected 2 data, found 1"),
    ("module method count", LIBRARY, [MODULE + "expect methods=1\n"], "expected 1 methods, found 0"),
    ("unknown type", LIBRARY, [MODULE + "  p other t.Missing\n"], "unknown type 't.Missing'"),
    ("unknown own version", LIBRARY, [MODULE.replace("since=version1", "since=version9")],
     "version t.version.version9 is not a row of t"),
    ("version of a namespace not depended on", LIBRARY, [MODULE + "  p x string since=qor.version.version1\n"],
     "belongs to no dependency"),
    ("result version differs", LIBRARY,
     [MODULE + "managed M wire=TM since=version1\n  m get wire=TGet priv=P since=version1\n"
      "    r t.A since=ostra.version.version0\n"], "result of get carries t.version.version1"),
    ("declared twice", LIBRARY, [MODULE + "data A wire=TA2 since=version1\n"], "A is declared twice"),
    ("data derives from a fault", LIBRARY, [MODULE + "data B wire=TB since=version1 base=MethodFault\n"],
     "base of data t.B is a fault"),
    ("array of booleans", LIBRARY, [MODULE + "  p flags boolean[]\n"], "arrays of boolean are not supported"),
    ("array of date-times", LIBRARY, [MODULE + "  p when dateTime[]\n"], "arrays of dateTime are not supported"),
    ("typetable out of kind order", LIBRARY,
     [MODULE + "enum E wire=TE since=version1 values=a,b\ntypetable E A\n"], "typetable must list data"),
    ("typetable misses a type", LIBRARY,
     [MODULE + "enum E wire=TE since=version1 values=a,b\ntypetable A\n"], "every type of the module once"),
    ("member override is a keyword", LIBRARY, [MODULE + "  p x string member=class\n"],
     "'class' is not a usable C++ member name"),
    ("enum values collide in C++", LIBRARY, [MODULE + "enum E wire=TE since=version1 values=a-b,a_b\n"],
     "two values of t.E give one C++ name"),
    ("module not listed", LIBRARY, [MODULE, "module T::Other design=t.other\n"], "unlisted modules: ['T::Other']"),
    ("listed module missing", LIBRARY.replace("modules T", "modules T T::Gone"), [MODULE],
     "missing files: ['T::Gone']"),
    ("parents of no row", LIBRARY + "parents version7 : version1\n", [MODULE], "parents of t.version.version7"),
    ("method flags beyond 16 bits", LIBRARY,
     [MODULE + "managed M wire=TM since=version1\n  m go wire=TGo priv=P since=version1 flags=70000\n"],
     "flags must fit 16 bits"),
    ("property outside a type", LIBRARY, ["module T design=t\np x string\n"], "belongs to a data, fault or managed"),
    ("managed property without privilege", LIBRARY,
     [MODULE + "managed M wire=TM since=version1\n  p content t.A\n"], "needs priv="),
    ("fault list names a data type", LIBRARY,
     [MODULE + "managed M wire=TM since=version1\n  m go wire=TGo priv=P since=version1\n    f t.A\n"],
     "t.A is not a fault"),
    ("unknown keyword", LIBRARY, [MODULE + "widget W\n"], "unknown keyword 'widget'"),
    ("unknown option", LIBRARY, [MODULE + "data B wire=TB since=version1 colour=red\n"], "unknown option 'colour'"),
    ("nested managed type", LIBRARY, [MODULE + "managed A.M wire=TM since=version1\n"],
     "managed types cannot be nested"),
    ("nested in an undeclared type", LIBRARY, [MODULE + "data B.C wire=TC since=version1\n"],
     "nested in B, which the module does not declare"),
    ("nested in an enumeration", LIBRARY,
     [MODULE + "enum E wire=TE since=version1 values=a\ndata E.C wire=TC since=version1\n"],
     "t.E.C is nested in an enumeration"),
    ("module listed twice", LIBRARY.replace("modules T", "modules T T"), [MODULE], "names a module twice"),
    ("two files for one module", LIBRARY, [MODULE, "module T design=t\n"], "a second module file for T"),
    ("class nesting in a cycle", LIBRARY,
     [MODULE + "data B wire=TB since=version1\n  p c t.B.C.D\ndata B.C wire=TC since=version1 base=t.B\n"
      "data B.C.D wire=TD since=version1\n"], "depend on each other in a cycle"),
]


class SchemaErrorTest(unittest.TestCase):
    def test_refusals(self):
        for what, library, modules, message in CASES:
            with self.subTest(what):
                d = build(library, modules)
                with self.assertRaises(SchemaError) as cm:
                    generate([d], "t")
                self.assertIn(message, str(cm.exception))
                self.assertRegex(str(cm.exception), r"\.schema:\d+")

    def test_wsdl_refuses_a_method_wire_name_used_twice(self):
        text = (MODULE + "managed M wire=TM since=version1\n  m a wire=TGo priv=P since=version1\n"
                "managed N wire=TN since=version1\n  m b wire=TGo priv=P since=version1\n")
        lib = load([build(modules=[text])], "t")
        with self.assertRaises(SchemaError) as cm:
            emit_wsdl_files(lib)
        self.assertIn("method wire name TGo is used twice", str(cm.exception))
        self.assertRegex(str(cm.exception), r"\.schema:\d+")

    def test_a_valid_schema_passes(self):
        lib, files = generate([build()], "t")
        self.assertEqual(lib.name, "t")
        self.assertIn("src/T.cpp", files)

    def test_result_typed_by_a_later_type_carries_its_full_version(self):
        later = ("module T design=t\n"
                 "managed M wire=TM since=version1\n"
                 "  m get wire=TGet priv=P since=version1\n"
                 "    r t.Z since=version1\n"
                 "data Z wire=TZ since=version1\n")
        lib, _ = generate([build(modules=[later])], "t")
        method = next(t for m in lib.modules for t in m.types if t.design == "t.M").methods[0]
        self.assertEqual(method.result.since, "t.version.version1")

    def test_method_without_privilege_has_a_null_one(self):
        text = ("module T design=t\n"
                "managed M wire=TM since=version1\n"
                "  m open wire=TOpen since=version1\n"
                "  m shut wire=TShut priv=P since=version1\n")
        lib, files = generate([build(modules=[text])], "t")
        methods = next(t for m in lib.modules for t in m.types if t.design == "t.M").methods
        self.assertEqual([m.privilege for m in methods], [None, "P"])
        self.assertIn('{"open", "TOpen", nullptr, nullptr,', files["src/T.cpp"])

    def test_keywords_get_a_trailing_underscore(self):
        _, files = generate([build(modules=[MODULE + "  p namespace string\n  p delete int opt\n"])], "t")
        header = files["include/T/Types.h"]
        self.assertIn("std::string namespace_;", header)
        self.assertIn("::Kelvo::Optional<int32_t> delete_;", header)

    def test_lists_may_stand_on_several_lines(self):
        library = LIBRARY.replace("parents version1 : ostra.version.version2",
                                  "version version2 wire=2.0 kind=release\n"
                                  "parents version2 : version1 ostra.version.version2")
        module = MODULE + "enum E wire=TE since=version1 values=a\ndata B wire=TB since=version1\n"
        one = generate([build(library + "modules T::X\n",
                              [module + "typetable B A E\n", "module T::X design=t.x\n"])], "t")[1]
        wrapped = (library.replace("modules T", "modules\nmodules T")
                   .replace("version1 ostra.version.version2", "version1\nparents version2 : ostra.version.version2"))
        several = generate([build(wrapped + "modules T::X\n",
                                  [module + "typetable B\ntypetable A\n  typetable E\n",
                                   "module T::X design=t.x\n"])], "t")[1]
        self.assertEqual(one, several)
        self.assertIn("GetDoType<::T::A>() { return static_cast<DataObjectType*>(sTypes[1]); }", one["src/T.cpp"])
        self.assertIn('{"t.version.version2", "ostra.version.version2"}', one["src/Library.cpp"])

if __name__ == "__main__":
    unittest.main()
