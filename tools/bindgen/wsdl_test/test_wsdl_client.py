"""The generated WSDL of the test library, loaded by a standard SOAP client
(zeep): it parses, lists the operations and builds requests whose body has
the runtime's wire shape."""

import os
import sys
import tempfile
import unittest

import zeep  # a missing client fails the test, it is not skipped
import zeep.helpers
from lxml import etree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "bindgen"))

from bindgen.main import main  # noqa: E402

SCHEMAS = [os.path.join(ROOT, "bindings", "common", "test", "schema"),
           os.path.join(ROOT, "platform", "zun-types", "schema")]
ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"
OVT = "urn:ovt"


class GeneratedWsdlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        args = [a for d in SCHEMAS for a in ("--schema", d)]
        if main(args + ["--emit", "ovt", "--wsdl", cls.tmp.name]) != 0:
            raise AssertionError("bindgen --wsdl failed")
        cls.client = zeep.Client(os.path.join(cls.tmp.name, "ovt.wsdl"))
        cls.moref = cls.client.get_type("{urn:ostra}ManagedObjectReference")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def body(self, operation, **params):
        envelope = self.client.create_message(self.client.service, operation,
                                              _this=self.moref("svc-1", type="OvtService"), **params)
        body = envelope.find(f"{{{ENVELOPE}}}Body")
        self.assertEqual(len(body), 1)
        return body[0]

    def test_files_written(self):
        self.assertEqual(sorted(os.listdir(self.tmp.name)),
                         ["ostra-types.xsd", "ovt-types.xsd", "ovt.wsdl", "zun-types.xsd"])
        for name in os.listdir(self.tmp.name):
            etree.parse(os.path.join(self.tmp.name, name))  # well-formed

    def test_operations_are_the_methods_wire_names(self):
        operations = set(self.client.service._binding._operations)
        self.assertEqual(operations, {
            "OvtPing", "OvtPong", "OvtEcho", "OvtEchoOpt", "OvtToggle", "OvtCount", "OvtBig", "OvtPaint",
            "OvtStore", "OvtList", "OvtLeaves", "OvtRefer", "OvtNothing", "OvtFail", "OvtStart_Task",
            "OvtStartWith_Task", "OvtWhen", "OvtAnyOf", "OvtDeny"})
        for name in operations:
            self.assertEqual(self.client.service._binding._operations[name].soapaction, "urn:ovt/2.0")

    def test_request_body_shape(self):
        cases = [
            ("OvtEcho", {"text": "hi"}, [("text", "hi")]),
            ("OvtList", {"names": ["a", "b"]}, [("names", "a"), ("names", "b")]),   # one element per item
            ("OvtCount", {"n": 3}, [("n", "3")]),                                     # unset parameter left out
            ("OvtNothing", {}, []),
        ]
        for operation, params, children in cases:
            with self.subTest(operation=operation):
                wire = self.body(operation, **params)
                self.assertEqual(wire.tag, f"{{{OVT}}}{operation}")
                this, rest = wire[0], list(wire)[1:]
                self.assertEqual(etree.QName(this).localname, "_this")
                self.assertEqual((this.get("type"), this.text), ("OvtService", "svc-1"))
                self.assertEqual([(etree.QName(e).localname, e.text) for e in rest], children)
                self.assertTrue(all(etree.QName(e).namespace == OVT for e in wire))

    def test_reference_and_data_parameters(self):
        target = self.body("OvtRefer", target=self.moref("host-9", type="OvtProvider"))[1]
        self.assertEqual((etree.QName(target).localname, target.get("type"), target.text),
                         ("target", "OvtProvider", "host-9"))
        leaves = self.body("OvtLeaves", leaves=[{"label": "x"}, {"label": "y", "weight": 2}])[1:]
        self.assertEqual([[(etree.QName(c).localname, c.text) for c in leaf] for leaf in leaves],
                         [[("label", "x")], [("label", "y"), ("weight", "2")]])

    def test_responses_in_the_writers_shape_parse(self):
        envelope = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope'
                    ' xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:soapenv="' + ENVELOPE + '"'
                    ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
                    ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>'
                    '<{0}Response xmlns="urn:ovt">{1}</{0}Response></soapenv:Body></soapenv:Envelope>')
        cases = [
            ("OvtEcho", "<returnval>hi</returnval>", "hi"),
            # an array result is one ArrayOf wrapper whose items carry their xsi:type
            ("OvtList", '<returnval xsi:type="ostra:ArrayOfString" xmlns:ostra="urn:ostra">'
             '<string xsi:type="xsd:string">a</string><string xsi:type="xsd:string">b</string></returnval>',
             ["a", "b"]),
            ("OvtLeaves", '<returnval xsi:type="ArrayOfOvtLeaf"><OvtLeaf xsi:type="OvtLeaf"><label>x</label>'
             '<weight>2</weight></OvtLeaf></returnval>', [{"label": "x", "weight": 2}]),
            ("OvtRefer", '<returnval type="OvtProvider">p-1</returnval>',
             {"_value_1": "p-1", "type": "OvtProvider", "serverGuid": None}),
            ("OvtAnyOf", '<returnval xsi:type="ostra:ArrayOfString" xmlns:ostra="urn:ostra">'
             '<string xsi:type="xsd:string">a</string><string xsi:type="xsd:string">b</string></returnval>',
             ["a", "b"]),
            ("OvtAnyOf", '<returnval xsi:type="zun:KeyValue" xmlns:zun="urn:zun"><key xmlns="urn:zun">k</key>'
             '<value xmlns="urn:zun">v</value></returnval>', {"key": "k", "value": "v"}),
            ("OvtNothing", "", None),
            # a task method answers its task's reference, also where it
            # declares no result or another one, with or without xsi:type
            ("OvtStart_Task", '<returnval type="OvtTask" xmlns:ostra="urn:ostra"'
             ' xsi:type="ostra:ManagedObjectReference">task-3</returnval>',
             {"_value_1": "task-3", "type": "OvtTask", "serverGuid": None}),
            ("OvtStartWith_Task", '<returnval type="OvtTask">task-4</returnval>',
             {"_value_1": "task-4", "type": "OvtTask", "serverGuid": None}),
        ]
        for operation, body, expected in cases:
            with self.subTest(operation=operation, body=body):
                reply = etree.fromstring(envelope.format(operation, body).encode())
                result = self.client.service._binding._operations[operation].process_reply(reply)
                if hasattr(result, "_value_1") and operation == "OvtAnyOf":
                    result = list(result._value_1)
                self.assertEqual(zeep.helpers.serialize_object(result, dict), expected)

    def test_response_and_fault_elements(self):
        operation = self.client.service._binding._operations["OvtEcho"]
        self.assertEqual([name for name, _ in operation.output.body.type.elements], ["returnval"])
        self.assertEqual(operation.output.body.qname, etree.QName(OVT, "OvtEchoResponse"))
        faults = self.client.service._binding._operations["OvtFail"].faults
        self.assertEqual(sorted(faults), ["OvtBadFault", "OvtWorseFault"])
        self.client.get_element("{urn:ovt}OvtBadFault")


if __name__ == "__main__":
    unittest.main()
