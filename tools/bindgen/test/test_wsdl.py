"""Result elements of the WSDL follow the wire form: an array result is one
ArrayOf wrapper, a task method's result the task's reference, any other
result its declared type."""
import re
import unittest

from bindgen.emit_wsdl import emit_wsdl_files
from bindgen.main import load
from test.test_schema_errors import MODULE, build

METHODS = MODULE + """\
enum E wire=TE since=version1 values=a,b
managed M wire=TM since=version1
  m all wire=TAll priv=P since=version1
    r t.A[] opt
  m one wire=TOne priv=P since=version1
    r t.A
  m names wire=TNames priv=P since=version1
    r string[]
  m refs wire=TRefs priv=P since=version1
    r ManagedObject[] opt
  m tags wire=TTags priv=P since=version1
    r t.E[]
  m faults wire=TFaults priv=P since=version1
    r LocalizableMessage[]
  m startOne wire=TStartOne_Task priv=P flags=1 since=version1
    r t.A
  m startAll wire=TStartAll_Task priv=P flags=257 since=version1
    r t.A[] opt
  m startText wire=TStartText_Task priv=P flags=1 since=version1
    r string
  m startRef wire=TStartRef_Task priv=P flags=1 since=version1
    r ManagedObject
  m start wire=TStart_Task priv=P flags=1 since=version1
"""


def returnval(wsdl, method):
    start = wsdl.index('<xsd:element name="%sResponse">' % method)
    body = wsdl[start:wsdl.index("</xsd:complexType>", start)]
    return re.search(r'<xsd:element name="returnval"[^>]*/>', body).group(0)


class ResultElements(unittest.TestCase):
    def test_array_results_are_one_wrapper(self):
        files = emit_wsdl_files(load([build(modules=[METHODS])], "t"))
        wsdl = files["t.wsdl"]
        cases = [("TAll", 't:ArrayOfTA" minOccurs="0"'), ("TOne", '"t:TA"/'),
                 ("TNames", 'ostra:ArrayOfString" minOccurs="0"'),
                 ("TRefs", 'ostra:ArrayOfManagedObjectReference" minOccurs="0"'),
                 ("TTags", 'ostra:ArrayOfString" minOccurs="0"'),
                 ("TFaults", 'ostra:ArrayOfLocalizableMessage" minOccurs="0"')]
        for method, expected in cases:
            with self.subTest(method=method):
                element = returnval(wsdl, method)
                self.assertIn(expected, element)
                self.assertNotIn("maxOccurs", element)
        # every wrapper a result names is declared
        for name in set(re.findall(r'type="(?:t|ostra):(ArrayOf\w+)"', wsdl)):
            self.assertIn('<xsd:complexType name="%s">' % name, wsdl, name)

    def test_task_methods_answer_their_task(self):
        # whatever result a task method declares (or none), the call answers
        # the reference to the task, which always comes
        wsdl = emit_wsdl_files(load([build(modules=[METHODS])], "t"))["t.wsdl"]
        for method in ("TStartOne_Task", "TStartAll_Task", "TStartText_Task", "TStartRef_Task", "TStart_Task"):
            with self.subTest(method=method):
                self.assertEqual(returnval(wsdl, method),
                                 '<xsd:element name="returnval" type="ostra:ManagedObjectReference"/>')


if __name__ == "__main__":
    unittest.main()
