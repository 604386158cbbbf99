"""Records nested in an interface whose operations name their nested types,
and methods without a privilege."""

import json
import unittest

from bindgen.main import generate
from test.test_schema_errors import LIBRARY, build

MODULE = """\
module T design=t
data M.Op wire=TOp since=version1
  p result t.M.Op.Result
data M.Op.Spec wire=TOpSpec since=version1
  p name string
data M.Op.Result wire=TOpResult since=version1
  p id string
data M.Plain wire=TPlain since=version1
managed M wire=TM since=version1
  m run wire=Run since=version1
    a spec t.M.Op.Spec
    r t.M.Op since=version1
  m look wire=Look priv=System.View since=version1
    a plain t.M.Plain
"""


class NestedInInterfaceTest(unittest.TestCase):
    def setUp(self):
        _, self.files = generate([build(modules=[MODULE])], "t")
        self.header = self.files["include/T/Types.h"]

    def test_a_record_whose_nested_types_the_interface_names_is_defined_inside_it(self):
        interface = self.header.index("class T::M : public virtual ::Ovrel::ManagedObject {")
        inner = self.header.index("class Op : public ::Ovrel::DynamicData {", interface)
        operation = self.header.index("virtual void Run(::T::M::Op::Spec* spec", interface)
        self.assertLess(inner, operation)
        self.assertGreater(self.header.index("class T::M::Op::Spec : public ::Ovrel::DynamicData {"), interface)
        # a nested record the operations name directly stays outside
        self.assertIn("class T::M::Plain : public ::Ovrel::DynamicData {", self.header)

    def test_a_method_without_privilege_has_none(self):
        description = json.loads(self.files["t-description.json"])
        methods = {m["name"]: m for t in description["types"] for m in t.get("methods", [])}
        self.assertIsNone(methods["run"]["privilege"])
        self.assertEqual(methods["look"]["privilege"], "System.View")
        self.assertIn('{"run", "Run", nullptr, nullptr,', self.files["src/T.cpp"])


if __name__ == "__main__":
    unittest.main()
