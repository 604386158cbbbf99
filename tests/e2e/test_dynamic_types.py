"""Dynamic types in the real daemon: the Python program's dynamic-type
manager queried at Start for the configured names, the imported types used
by a call through the adapter server, imports from Python, and the bundled
management program offering its dynamic type."""
import json
import os
import time
import unittest

import daemon

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

PROGRAM = r'''
import json, os, sys
import _ZeltaMgmtServer as S
import PyCppOvrel as P

R = "ostra.reflect.DynamicTypeManager."
report = {"queries": []}

def outcome(f, *args):
    try:
        value = f(*args)
        return ["ok", value if isinstance(value, (str, int, list, type(None))) else repr(value)]
    except P.Fault as fault:
        return ["fault", fault.faultType, fault.msg]
    except Exception as error:
        return ["error", type(error).__name__, str(error)]

def obj(kind, **props):
    return P.DataObject(R + kind, **props)

def prop(name, type, optional=False):
    return obj("PropertyTypeInfo", name=name, type=type, optional=optional)

LEVEL = obj("EnumTypeInfo", name="zelta.dyn.Level", value=["low", "high"])
NOTE = obj("DataTypeInfo", name="zelta.dyn.Note",
           propertyTypeInfo=[prop("text", "string"), prop("level", "zelta.dyn.Level", True)])
BOARD = obj("ManagedTypeInfo", name="other.dyn.Board", methodTypeInfo=[
    obj("MethodTypeInfo", name="post", paramTypeInfo=[prop("note", "zelta.dyn.Note")], returnType="string")])

class Manager(P.ManagedObject):
    def QueryTypeInfo(self, filterSpec):
        wanted = getattr(filterSpec, "typeSubstr", None) if filterSpec is not None else None
        report["queries"].append(wanted)
        if wanted == "boom":
            raise P.Fault("ostra.fault.SystemError", "manager down")
        pick = lambda infos: [i for i in infos if not wanted or wanted in i.name]
        return obj("AllTypeInfo", enumTypeInfo=pick([LEVEL]), dataTypeInfo=pick([NOTE]), managedTypeInfo=pick([BOARD]))

class Board(P.ManagedObject):
    def post(self, note):
        return "%s:%s:%s" % (note._GetTypeName(), note.text, getattr(note, "level", "-"))

Manager("ostra.reflect.DynamicTypeManager", "ha-dynamic-type-manager-python")
S.Init("zelta")
S.RegisterValidator(lambda moRef, method, args: None)
report["start"] = outcome(S.Start)
S.RegisterObject(Board("other.dyn.Board", "board-1"))
note = P.DataObject("zelta.dyn.Note", text="hi", level="high")
report["post"] = outcome(P.InvokeThroughAdapterServer, "other.dyn.Board", "board-1", "post", [note], "session-1",
                                   os.environ["OWN_CERT"])
report["post_bad_level"] = outcome(P.InvokeThroughAdapterServer, "other.dyn.Board", "board-1", "post",
                                   [P.DataObject("zelta.dyn.Note", text="hi", level="loud")], "session-1",
                                   os.environ["OWN_CERT"])
tag = obj("DataTypeInfo", name="extra.dyn.Tag", propertyTypeInfo=[prop("note", "zelta.dyn.Note")])
report["import_mixed"] = outcome(S.ImportDynamicTypes, obj("AllTypeInfo", dataTypeInfo=[NOTE, tag]))
report["import_again"] = outcome(S.ImportDynamicTypes, obj("AllTypeInfo", dataTypeInfo=[NOTE, tag]))
report["import_not_a_description"] = outcome(S.ImportDynamicTypes, ["zelta.dynamic.Type"])
bad = obj("DataTypeInfo", name="extra.dyn.Bad", propertyTypeInfo=[prop("p", "no.such.Type")])
report["import_unknown_property_type"] = outcome(S.ImportDynamicTypes, obj("AllTypeInfo", dataTypeInfo=[bad]))
with open(os.environ["REPORT"], "w") as f:
    json.dump(report, f)
sys.stdout.flush()
sys.stderr.flush()
S.Stop()
S.Exit()
'''


def config(log_dir, names, ssl):
    types = "".join("<dynamicType>%s</dynamicType>" % n for n in names)
    return ("<config><log><level>verbose</level><outputToConsole>false</outputToConsole></log>"
            "<ZeltaMgmtServer><dynamicTypes>%s</dynamicTypes>%s</ZeltaMgmtServer></config>" % (types, ssl))


class DynamicTypes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = daemon.Workdir()
        cls.log_dir = cls.dir.join("logs")
        report_path = cls.dir.join("report.json")
        crt, key = daemon.make_certificate(cls.dir.path)
        cfg = cls.dir.file("cfg.xml", config(cls.log_dir, ["zelta.", "", "boom"], daemon.ssl_config(crt, key)))
        program = cls.dir.file("program.py", PROGRAM)
        # the calls come as over TLS with the daemon's own certificate
        cls.proc = daemon.run(["-c", cfg, "-l", cls.log_dir, program], env={"REPORT": report_path, "OWN_CERT": crt},
                              timeout=120)
        cls.report = json.loads(daemon.read(report_path)) if os.path.exists(report_path) else {}
        cls.log = daemon.log_lines(cls.log_dir)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def lines(self, text):
        return [l for l in self.log if text in l]

    def test_start_loads_the_configured_names_in_order(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertEqual(self.report.get("start"), ["ok", None], self.proc.stderr)
        self.assertEqual(self.report["queries"], ["zelta.", None, "boom"])
        added = [l.split("Added dynamic type ")[1] for l in self.lines("Added dynamic type ")]
        # "zelta." brings the enumeration and the data type, "" only the rest
        self.assertEqual(added[:3], ["zelta.dyn.Level", "zelta.dyn.Note", "other.dyn.Board"])
        failed = self.lines("Failed to load dynamic types: ")
        self.assertEqual(len(failed), 1, failed)
        self.assertIn("ostra.fault.SystemError", failed[0])
        self.assertTrue(self.lines("All services were started."))

    def test_imported_types_carry_a_call_through_the_adapter_server(self):
        self.assertEqual(self.report["post"], ["ok", "zelta.dyn.Note:hi:high"])
        # an unlisted enumeration value is refused before the call
        self.assertEqual(self.report["post_bad_level"][:2], ["fault", "ostra.fault.InvalidArgument"])

    def test_imports_from_python(self):
        r = self.report
        self.assertEqual(r["import_mixed"], ["ok", None])
        self.assertEqual(r["import_again"], ["ok", None])
        added = [l.split("Added dynamic type ")[1] for l in self.lines("Added dynamic type ")]
        self.assertEqual(added[3:], ["extra.dyn.Tag"])
        self.assertEqual(r["import_not_a_description"][:2], ["fault", "ostra.RuntimeFault"])
        self.assertIn("Expected type", r["import_not_a_description"][2])
        self.assertEqual(r["import_unknown_property_type"][:2], ["fault", "ostra.RuntimeFault"])
        self.assertIn("Unknown type no.such.Type of extra.dyn.Bad.p", r["import_unknown_property_type"][2])


class BundledProgram(unittest.TestCase):
    def test_offers_its_dynamic_type_and_the_server_imports_it(self):
        work = daemon.Workdir()
        try:
            log_dir = work.join("logs")
            cfg = work.file("cfg.xml", "<config><log><level>verbose</level><outputToConsole>false</outputToConsole>"
                                       "</log></config>")
            with daemon.Daemon(["-c", cfg, "-l", log_dir, os.path.join(REPO, "python", "zeltamgmt_main.py")],
                               log_dir) as server:
                server.wait_for_log("All services were started.", "start the server")
                time.sleep(0.2)
                self.assertEqual(server.count("Added dynamic type zelta.dynamic.Note"), 1, server.log())
                self.assertEqual(server.count("Failed to load dynamic types"), 0, server.log())
                self.assertEqual(server.stop(), 0, server.stderr)
        finally:
            work.cleanup()


if __name__ == "__main__":
    unittest.main()
