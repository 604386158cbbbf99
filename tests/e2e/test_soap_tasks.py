"""Task methods over SOAP end to end: the real daemon serves a
Python-implemented storage-lifecycle object manager on its SDK endpoint, and
a standard SOAP client (zeep) built from the WSDL the daemon serves calls its
task methods. Whatever result a task method declares (an object, nothing),
the call answers the reference to the task it started, and the client reads
it as one."""
import os
import unittest

import requests
import zeep
import zeep.transports

import daemon

PYTHON_DIR = os.path.join(daemon.REPO, "python")
WSDL_DIR = daemon.WSDL_DIR
MANAGER_ID = "vsom-e2e"
USERS = {"admin": "admin-pw"}

# The bundled program with one more object: a disk manager whose task
# methods each start a (pretend) task and answer its reference.
PROGRAM_TEXT = """
import sys
sys.path.insert(0, %r)
import PyCppOvrel
import zelta_cluster_objects
import zeltamgmt_main


class DiskManager(PyCppOvrel.ManagedObject):
    def DravCreateDisk_Task(self, spec):
        return PyCppOvrel.MoRef("drav.Task", "create-%%s-%%d" %% (spec.name, spec.capacityInMB))

    def DravCreateSnapshot_Task(self, id, description):
        return PyCppOvrel.MoRef("drav.Task", "snapshot-%%s-%%s" %% (id.id, description))

    def DravExtendDisk_Task(self, id, newCapacityInMB):
        return PyCppOvrel.MoRef("drav.Task", "extend-%%s-%%d" %% (id.id, newCapacityInMB))


bundled_objects = zelta_cluster_objects.cluster_objects
zelta_cluster_objects.cluster_objects = lambda data: bundled_objects(data) + [
    ("disk manager", DiskManager("drav.vso.VStorageObjectManager", %r))]
zeltamgmt_main.main(sys.argv[1:])
""" % (PYTHON_DIR, MANAGER_ID)


class SoapTaskMethods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-soap-tasks-e2e-", {"users": USERS, "privileges": {"admin": ["*"]}})
        cls.fake = cls.env.fake
        cls.sdk_port = daemon.free_port()
        program = cls.env.file("program.py", PROGRAM_TEXT)
        cls.daemon = cls.env.start("""
  <plugins>
    <ZeltaSoapSvc><wsdlRoot>%s</wsdlRoot><sdkPort>%d</sdkPort></ZeltaSoapSvc>
  </plugins>""" % (WSDL_DIR, cls.sdk_port), program,
            ready=[("All services were started.", "start"),
                   ("Registered managed object: 'drav.vso.VStorageObjectManager:%s'" % MANAGER_ID,
                    "register the disk manager")])
        session = requests.Session()
        session.trust_env = False       # loopback: no proxies
        session.cookies.set(daemon.SESSION_COOKIE, cls.fake.login("admin", USERS["admin"]))
        # the client is built from the WSDL the daemon serves
        wsdl = "http://127.0.0.1:%d/zelta/sdk/drav/drav.wsdl" % cls.sdk_port
        cls.client = zeep.Client(wsdl, transport=zeep.transports.Transport(session=session))
        binding = next(iter(cls.client.wsdl.bindings))
        cls.service = cls.client.create_service(binding, "http://127.0.0.1:%d/zelta/sdk" % cls.sdk_port)
        moref = cls.client.get_type("{urn:ostra}ManagedObjectReference")
        cls.this = moref(MANAGER_ID, type="DravVStorageObjectManager")

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def test_the_wsdl_describes_task_answers_as_task_references(self):
        for operation in ("DravCreateDisk_Task", "DravCreateSnapshot_Task", "DravExtendDisk_Task"):
            with self.subTest(operation=operation):
                elements = dict(self.service._binding._operations[operation].output.body.type.elements)
                self.assertEqual(list(elements), ["returnval"])
                self.assertEqual(elements["returnval"].type.qname.text, "{urn:ostra}ManagedObjectReference")

    def test_task_methods_answer_their_task(self):
        cases = [
            # (what, operation, parameters, the task's id)
            ("declares a VStorageObject", "DravCreateDisk_Task",
             {"spec": {"name": "new", "capacityInMB": 1024}}, "create-new-1024"),
            ("declares an ID", "DravCreateSnapshot_Task",
             {"id": {"id": "d1"}, "description": "nightly"}, "snapshot-d1-nightly"),
            ("declares nothing", "DravExtendDisk_Task",
             {"id": {"id": "d1"}, "newCapacityInMB": 4096}, "extend-d1-4096"),
        ]
        for what, operation, params, task in cases:
            with self.subTest(what):
                answer = getattr(self.service, operation)(_this=self.this, **params)
                self.assertIsNotNone(answer, operation)
                self.assertEqual((answer.type, answer._value_1), ("DravTask", task))


if __name__ == "__main__":
    unittest.main()
