// Walks every generated type of every type library against the description
// the generator wrote beside it: identities, bases, flags, versions, property
// and method tables, method-object tables, enum values, factories and stubs.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Ovrel/Ovrel.h"

namespace {

using rapidjson::Value;

// Splits the ZELTA_DESCRIPTIONS list at each ';' and drops empty pieces, so "a.json;;b.json;"
// yields two paths; each path becomes one instance of the Library suite below.
std::vector<std::string> DescriptionFiles() {
   std::vector<std::string> files;
   std::stringstream list(ZELTA_DESCRIPTIONS);
   std::string f;
   while (std::getline(list, f, ';'))
      if (!f.empty()) files.push_back(f);
   return files;
}

// Null JSON values and null C strings both become "<null>", so a null in the description compares
// equal to a null pointer in the type tables, and EXPECT_EQ is never handed a null char pointer.
std::string Str(const Value& v) { return v.IsNull() ? std::string("<null>") : std::string(v.GetString()); }
std::string Str(const char* s) { return s ? std::string(s) : std::string("<null>"); }
std::string TypeName(const Ovrel::OstraTypeInfo* id) { return id ? std::string(id->name) : std::string("<null>"); }

// Compares one property row field by field; `where` names the owning type and property so a
// failing EXPECT points at the exact row.
void CheckProperty(const Value& want, const Ovrel::PropertyTypeInfo& got, const std::string& where) {
   EXPECT_EQ(Str(want["name"]), Str(got.name)) << where;
   EXPECT_EQ(Str(want["type"]), TypeName(got.type)) << where;
   EXPECT_EQ(want["flags"].GetUint(), got.flags) << where;
   EXPECT_EQ(Str(want["privilege"]), Str(got.privilege)) << where;
   EXPECT_EQ(Str(want["version"]), Str(got.version)) << where;
}

// The generated table has no length: it ends at the first entry whose type is null, so it is
// counted first. The ASSERT on the count returns from this function before any index past the
// description's array is read.
void CheckProperties(const Value& want, const Ovrel::PropertyTypeInfo* got, const std::string& where) {
   size_t n = 0;
   while (got[n].type) ++n;
   ASSERT_EQ(want.Size(), n) << where;
   for (size_t i = 0; i < n; ++i) CheckProperty(want[i], got[i], where + "." + Str(want[i]["name"]));
}

// Fixture parameterised by one description file. SetUpTestSuite registers the static types once,
// before any test of the suite runs; SetUp reads and parses the file into doc, and an ASSERT
// failure there skips the test body.
class Library : public ::testing::TestWithParam<std::string> {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }
   void SetUp() override {
      std::ifstream in(GetParam());
      ASSERT_TRUE(in) << GetParam();
      std::stringstream text;
      text << in.rdbuf();
      doc.Parse(text.str().c_str());
      ASSERT_FALSE(doc.HasParseError()) << GetParam();
   }
   rapidjson::Document doc;
};

// Looks up the library's version record by the description's library name and checks its
// dependencies, four integer fields, version rows and parent pairs in order. Each counted array is
// sized with ASSERT first, so a length mismatch stops the test before indexing.
TEST_P(Library, VersionsRecordMatches) {
   const auto* record = Ovrel::VersionMap::Get().GetRecord(doc["library"].GetString());
   ASSERT_NE(record, nullptr);
   ASSERT_EQ(record->dependencyCount, static_cast<int>(doc["dependencies"].Size()));
   for (int i = 0; i < record->dependencyCount; ++i)
      EXPECT_EQ(Str(record->dependencies[i]), Str(doc["dependencies"][i]));
   const Value& ints = doc["ints"];
   EXPECT_EQ(std::vector<int>({record->value4, record->value5, record->value6, record->value7}),
             std::vector<int>({ints[0].GetInt(), ints[1].GetInt(), ints[2].GetInt(), ints[3].GetInt()}));
   const Value& rows = doc["versions"];
   ASSERT_EQ(record->versionCount, static_cast<int>(rows.Size()));
   for (int i = 0; i < record->versionCount; ++i) {
      const auto& row = record->versions[i];
      EXPECT_EQ(Str(row.name), Str(rows[i]["name"]));
      EXPECT_EQ(Str(row.wireId), Str(rows[i]["wireId"]));
      EXPECT_EQ(row.kind, rows[i]["kind"].GetInt());
      EXPECT_EQ(Str(row.taskType), Str(rows[i]["taskType"]));
      EXPECT_EQ(Str(row.ns2), Str(rows[i]["ns2"]));
      // Each version row must also be reachable by name through VersionMap::Find and report the
      // same wire id as the record row.
      auto* v = Ovrel::VersionMap::Get().Find(row.name);
      ASSERT_NE(v, nullptr) << row.name;
      EXPECT_EQ(v->GetWireId(), Str(row.wireId));
   }
   const Value& pairs = doc["parents"];
   ASSERT_EQ(record->parentCount, static_cast<int>(pairs.Size()));
   for (int i = 0; i < record->parentCount; ++i) {
      EXPECT_EQ(Str(record->parents[i].version), Str(pairs[i][0]));
      EXPECT_EQ(Str(record->parents[i].parent), Str(pairs[i][1]));
   }
   // Only requires a non-negative namespace id; no particular value is expected.
   EXPECT_GE(*record->namespaceId, 0);
}

// The four property accessors must exist exactly when the description lists properties: a type
// with zero properties has none of them. resetProperty follows hasReset on its own, and
// isPropertySet must always be present.
void CheckDataType(const Value& want, Ovrel::DataObjectType* type) {
   const std::string name = type->GetName();
   const Ovrel::DataTypeInfo* info = type->GetInfo();
   CheckProperties(want["properties"], info->properties, name);
   bool hasProps = want["properties"].Size() > 0;
   EXPECT_EQ(info->getProperty != nullptr, hasProps) << name;
   EXPECT_EQ(info->getPropertyAddress != nullptr, hasProps) << name;
   EXPECT_EQ(info->setProperty != nullptr, hasProps) << name;
   EXPECT_EQ(info->swapProperty != nullptr, hasProps) << name;
   EXPECT_EQ(info->resetProperty != nullptr, want["hasReset"].GetBool()) << name;
   EXPECT_NE(info->isPropertySet, nullptr) << name;
   EXPECT_EQ(info->reserved, nullptr) << name;

   // A fresh instance is held only by this Ref, hence a count of 1. Its clone must be a different
   // object that compares equal and yields no property diffs.
   Kelvo::Ref<Ovrel::Any> obj(type->CreateInstance());
   ASSERT_NE(obj, nullptr) << name;
   EXPECT_EQ(obj->_GetType(), type) << name;
   EXPECT_EQ(obj->GetRefCount(), 1) << name;
   Kelvo::Ref<Ovrel::Any> copy(obj->_Clone());
   EXPECT_NE(copy.get(), obj.get()) << name;
   EXPECT_TRUE(copy->_IsEqual(obj.get(), false)) << name;
   Ovrel::PropertyDiffSet diffs;
   copy->_DiffProperties(obj.get(), "x", diffs);
   EXPECT_TRUE(diffs.IsEmpty()) << name;
   EXPECT_FALSE(obj->ToString().empty());

   // The array made by the type must be a DataArrayBase whose item type is this type and whose own
   // type is the type's array type.
   Kelvo::Ref<Ovrel::Any> array(type->CreateArray());
   auto* a = dynamic_cast<Ovrel::DataArrayBase*>(array.get());
   ASSERT_NE(a, nullptr) << name;
   EXPECT_EQ(a->_GetItemType(), type) << name;
   EXPECT_EQ(a->_GetType(), type->GetArrayType()) << name;
}

// Tag i and value i must map both ways, e.g. values ["off","on"] give GetTag(1)=="on" and
// GetValue("on")==1. Boxing i and unboxing must give i back; then all tags go through fromStrings
// and toStrings and must come back equal.
void CheckEnumType(const Value& want, Ovrel::EnumType* type) {
   const Value& values = want["values"];
   ASSERT_EQ(type->GetValueCount(), static_cast<int>(values.Size())) << type->GetName();
   Kelvo::Ref<Ovrel::Array<std::string>> tags(new Ovrel::Array<std::string>());
   const auto& f = type->GetFuncs();
   for (int i = 0; i < type->GetValueCount(); ++i) {
      EXPECT_EQ(type->GetTag(i), Str(values[i]));
      EXPECT_EQ(type->GetValue(values[i].GetString()), i);
      Kelvo::Ref<Ovrel::Any> boxed(f.box(i));
      EXPECT_EQ(boxed->_GetType(), type);
      EXPECT_EQ(f.toInt(boxed.get()), i);
      tags->Append(values[i].GetString());
   }
   Kelvo::Ref<Ovrel::Any> array(f.fromStrings(tags.get(), type));
   EXPECT_EQ(array->_GetType(), type->GetArrayType());
   Kelvo::Ref<Ovrel::Any> back;
   f.toStrings(array.get(), type, back);
   EXPECT_TRUE(back->_IsEqual(tags.get(), false)) << type->GetName();
   // An array from createArray must start empty.
   Kelvo::Ref<Ovrel::Any> empty(f.createArray());
   EXPECT_EQ(dynamic_cast<Ovrel::Collection*>(empty.get())->GetCollectionLength(), 0u);
}

// The method table ends at the first entry with a null name, and each method's fault list ends at
// a null pointer. Each method's result, parameters and faults are checked against its description.
void CheckManagedType(const Value& want, Ovrel::ManagedObjectType* type) {
   const std::string name = type->GetName();
   const Ovrel::ManagedTypeInfo* info = type->GetInfo();
   CheckProperties(want["properties"], info->properties, name);
   const Value& methods = want["methods"];
   size_t n = 0;
   while (info->methods[n].name) ++n;
   ASSERT_EQ(methods.Size(), n) << name;
   for (size_t i = 0; i < n; ++i) {
      const auto& m = info->methods[i];
      const Value& w = methods[i];
      const std::string where = name + "." + Str(w["name"]);
      EXPECT_EQ(Str(m.name), Str(w["name"])) << where;
      EXPECT_EQ(Str(m.wsdlName), Str(w["wsdlName"])) << where;
      EXPECT_EQ(Str(m.privilege), Str(w["privilege"])) << where;
      EXPECT_EQ(m.reserved, nullptr) << where;
      EXPECT_EQ(m.flags, w["flags"].GetUint()) << where;
      EXPECT_EQ(Str(m.version), Str(w["version"])) << where;
      CheckProperty(w["result"], m.result, where + ".result");
      CheckProperties(w["params"], m.params, where);
      size_t nf = 0;
      while (m.faults[nf]) ++nf;
      ASSERT_EQ(w["faults"].Size(), nf) << where;
      for (size_t k = 0; k < nf; ++k) EXPECT_EQ(TypeName(m.faults[k]), Str(w["faults"][k])) << where;
   }
   // methodObjects holds one slot per method and per property plus a null terminator. For 3
   // methods and 2 properties the description says 6: slots 0 to 4 must be non-null and match
   // GetMethodAt(i), and slot 5 must be null.
   int slots = want["methodObjects"].GetInt();
   EXPECT_EQ(type->GetMethodCount() + type->GetPropertyCount() + 1, slots) << name;
   for (int i = 0; i < slots - 1; ++i) {
      ASSERT_NE(info->methodObjects[i], nullptr) << name << " slot " << i;
      EXPECT_EQ(info->methodObjects[i], type->GetMethodAt(i)) << name;
   }
   EXPECT_EQ(info->methodObjects[slots - 1], nullptr) << name;
   EXPECT_EQ(info->findPropertyIndex != nullptr, want["properties"].Size() > 0) << name;
   // FindPropertyIndex must return each property's position in the description's order.
   for (rapidjson::SizeType p = 0; p < want["properties"].Size(); ++p)
      EXPECT_EQ(type->FindPropertyIndex(want["properties"][p]["name"].GetString()), static_cast<int>(p));
   EXPECT_NE(info->invokeMethod, nullptr) << name;

   // A stub made for a reference to this type must report the type and hand back that same
   // reference.
   Kelvo::Ref<Ovrel::MoRef> ref(new Ovrel::MoRef(name, "conformance"));
   Kelvo::Ref<Ovrel::Stub> stub;
   type->CreateStub(ref.get(), nullptr, nullptr, stub);
   ASSERT_NE(stub, nullptr) << name;
   EXPECT_EQ(stub->_GetType(), type) << name;
   EXPECT_EQ(stub->_GetRef(), ref.get()) << name;
}

// For each described type: it must be registered under its name, its identity must look it up
// again, and its base must match when one is described. The type is then checked according to its
// class, and any other class fails; SCOPED_TRACE tags every failure with the type's name.
TEST_P(Library, EveryTypeMatchesItsDescription) {
   const Value& types = doc["types"];
   for (const auto& want : types.GetArray()) {
      const std::string name = want["name"].GetString();
      SCOPED_TRACE(name);
      Ovrel::Type* type = Ovrel::GetType(name);
      ASSERT_NE(type, nullptr) << name << " is not registered";
      EXPECT_EQ(type->GetKind(), want["kind"].GetUint());
      EXPECT_EQ(type->GetWsdlName(), Str(want["wsdlName"]));
      EXPECT_EQ(type->GetVersionName(), Str(want["version"]));
      EXPECT_EQ(Ovrel::TypeMap::Get().GetByIdentity(type->GetIdentity()), type);
      if (want.HasMember("base")) {
         ASSERT_NE(type->GetBase(), nullptr) << name;
         EXPECT_EQ(type->GetBase()->GetName(), Str(want["base"]));
      }
      if (auto* d = dynamic_cast<Ovrel::DataObjectType*>(type)) CheckDataType(want, d);
      else if (auto* e = dynamic_cast<Ovrel::EnumType*>(type)) CheckEnumType(want, e);
      else if (auto* m = dynamic_cast<Ovrel::ManagedObjectType*>(type)) CheckManagedType(want, m);
      else ADD_FAILURE() << name << " has an unexpected type class";
   }
}

// Each instance is named from its file: the part after the last '/', cut at the first '-'. For
// "/out/core-types.json" that gives "core"; a path without '/' keeps its whole name up to the
// first '-'.
INSTANTIATE_TEST_SUITE_P(Generated, Library, ::testing::ValuesIn(DescriptionFiles()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                            std::string base = i.param.substr(i.param.find_last_of('/') + 1);
                            base = base.substr(0, base.find('-'));
                            return base;
                         });

}  // namespace
