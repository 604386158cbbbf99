"""Generated text of a small library against the files in golden/expected.
Set BINDGEN_UPDATE_GOLDEN=1 to rewrite them after a deliberate change."""

import os
import unittest

from bindgen.main import generate

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = [os.path.join(HERE, "golden", "schema", d) for d in ("qor", "zun")]
EXPECTED = os.path.join(HERE, "golden", "expected")


class GoldenTest(unittest.TestCase):
    def setUp(self):
        self.lib, self.files = generate(SCHEMA, "qor")

    def test_output_matches_golden_files(self):
        if os.environ.get("BINDGEN_UPDATE_GOLDEN"):
            for rel, text in self.files.items():
                path = os.path.join(EXPECTED, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
        for rel, text in self.files.items():
            with self.subTest(file=rel):
                with open(os.path.join(EXPECTED, rel), encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)
        listed = sorted(os.path.relpath(os.path.join(r, f), EXPECTED)
                        for r, _, fs in os.walk(EXPECTED) for f in fs)
        self.assertEqual(listed, sorted(self.files))

    def test_worked_replication_module_comes_out_literally(self):
        text = self.files["src/QorReplication.cpp"]
        for line in [
            'const ::Ovrel::OstraTypeInfo gQorReplicationQueryReplicationGroupResultTypeInfo = {16, '
            '"qor.replication.QueryReplicationGroupResult", "QorQueryReplicationGroupResult", "qor.version.version11"};',
            'const ::Ovrel::OstraTypeInfo gQorReplicationReplicationManagerTypeInfo = {18, '
            '"qor.replication.ReplicationManager", "QorReplicationManager", "qor.version.version11"};',
            '{&::gQorServerObjectRefTypeInfo, 0, "object", nullptr, "qor.version.version11"},',
            '{&::gZunVmReplicationReplicationGroupIdTypeInfo, 2, "replicationGroupId", nullptr, "qor.version.version11"},',
            '{&::Ovrel::gOstraMethodFaultTypeInfo, 2, "fault", nullptr, "qor.version.version11"},',
            '{&::gQorServerObjectRefTypeInfo, 3, "entities", nullptr, "qor.version.version11"},',
            'const ::Ovrel::OstraTypeInfo* const kFaults0[] = {&::gQorFaultQORFaultTypeInfo, nullptr};',
            '{"queryReplicationGroups", "QorQueryReplicationGroups", "StorageProfile.View", nullptr, '
            '{&::gQorReplicationQueryReplicationGroupResultTypeInfo, 3, "result", nullptr, "qor.version.version11"}, '
            'kParams1_0, kFaults0, 0, "qor.version.version11"},',
            '::Ovrel::ManagedMethod* gQorReplicationReplicationManagerMethodObjects[2] = {};',
            'new (sLoader) ::Ovrel::TypeInfoLoader(&::Qor::ostraVersions, &CreateTypes);',
            'template <> DataObjectType* GetDoType<::Qor::Replication::QueryReplicationGroupResult>() '
            '{ return static_cast<DataObjectType*>(sTypes[0]); }',
            'template <> ManagedObjectType* GetMoType<::Qor::Replication::ReplicationManager>() '
            '{ return static_cast<ManagedObjectType*>(sTypes[1]); }',
        ]:
            self.assertIn(line, text)
        # all eight callbacks present: the type has optional members
        self.assertIn("&F0::Get, &F0::Addr, &F0::Set, &F0::Swap, &F0::IsSet, &F0::Reset", text)

    def test_only_the_root_module_sets_the_namespace_id(self):
        self.assertIn("::Qor::ostraNamespaceId = -1;", self.files["src/Qor.cpp"])
        self.assertNotIn("ostraNamespaceId = -1", self.files["src/QorReplication.cpp"])
        lib = self.files["src/Library.cpp"]
        order = [lib.index(f"::{m}::InitTypeInfo();") for m in ("Qor", "Qor::Fault", "Qor::Replication")]
        self.assertEqual(order, sorted(order))

    def test_names_follow_the_pattern(self):
        header = self.files["include/Qor/Types.h"]
        for text in [
            "extern const ::Ovrel::OstraTypeInfo gQorServerObjectRefObjectTypeTypeInfo;",
            "static const char OBJECTTYPE_DATASTORE[];",
            "static const char METHOD_QUERYREPLICATIONGROUPS[];",
            "virtual void QueryReplicationGroups(::Ovrel::DataArray<::Qor::ServerObjectRef>* entities, "
            "::Kelvo::Ref<::Ovrel::DataArray<::Qor::Replication::QueryReplicationGroupResult>>& result) = 0;",
            "class Qor::Replication::ReplicationManagerStub : public virtual ::Qor::Replication::ReplicationManager, "
            "public ::Ovrel::StubImpl {",
            "enum class Qor::ServerObjectRef::ObjectType : int32_t { virtualMachine, datastore };",
        ]:
            self.assertIn(text, header)
        self.assertIn('const char Qor::Replication::ReplicationManager::METHOD_QUERYREPLICATIONGROUPS[] = '
                      '"qor.replication.ReplicationManager.queryReplicationGroups";',
                      self.files["src/QorReplication.cpp"])


if __name__ == "__main__":
    unittest.main()
