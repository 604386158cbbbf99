// Walks the generator's description of libqor-types and checks every type the
// runtime registered from the library against it: identity records (found by
// their exported names), type-table order, bases, property, method, parameter
// and fault tables, enum values, method-object tables and the versions record.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Qor/Types.h"

namespace {

const rapidjson::Document& Description() {
   static rapidjson::Document doc = [] {
      std::ifstream in(QOR_DESCRIPTION);
      std::stringstream text;
      text << in.rdbuf();
      rapidjson::Document d;
      d.Parse(text.str().c_str());
      return d;
   }();
   return doc;
}

std::string Str(const rapidjson::Value& v) { return v.IsNull() ? std::string("<null>") : v.GetString(); }
std::string Str(const char* s) { return s ? s : "<null>"; }

// The description names basic types by their schema alias.
std::string TypeName(const rapidjson::Value& v) {
   std::string s = Str(v);
   return s == "any" ? "anyType" : s;
}

void* Symbol(const std::string& name) { return dlsym(RTLD_DEFAULT, name.c_str()); }

class QorConformance : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }

   static void CheckProperty(const rapidjson::Value& want, const Ovrel::PropertyTypeInfo& got, const std::string& where) {
      SCOPED_TRACE(where);
      EXPECT_EQ(Str(got.name), Str(want["name"]));
      EXPECT_EQ(got.type ? Str(got.type->name) : "<null>", TypeName(want["type"]));
      EXPECT_EQ(got.flags, want["flags"].GetUint());
      EXPECT_EQ(Str(got.privilege), Str(want["privilege"]));
      EXPECT_EQ(Str(got.version), Str(want["version"]));
   }

   static void CheckPropertyTable(const rapidjson::Value& want, const Ovrel::PropertyTypeInfo* table,
                                  const std::string& where) {
      ASSERT_NE(table, nullptr) << where;
      rapidjson::SizeType n = 0;
      for (; table[n].type != nullptr; ++n) {
         ASSERT_LT(n, want.Size()) << where << ": more entries than described";
         CheckProperty(want[n], table[n], where + "." + Str(table[n].name));
      }
      EXPECT_EQ(n, want.Size()) << where;
   }

   static void CheckData(const rapidjson::Value& t, Ovrel::Type* type, const std::string& name) {
      auto* dt = dynamic_cast<Ovrel::DataObjectType*>(type);
      ASSERT_NE(dt, nullptr) << name;
      const Ovrel::DataTypeInfo* info = dt->GetInfo();
      CheckPropertyTable(t["properties"], info->properties, name);
      bool hasProps = t["properties"].Size() > 0;
      EXPECT_EQ(info->getProperty != nullptr, hasProps) << name;
      EXPECT_EQ(info->setProperty != nullptr, hasProps) << name;
      EXPECT_EQ(info->getPropertyAddress != nullptr, hasProps) << name;
      EXPECT_EQ(info->swapProperty != nullptr, hasProps) << name;
      EXPECT_NE(info->isPropertySet, nullptr) << name;
      EXPECT_EQ(info->resetProperty != nullptr, t["hasReset"].GetBool()) << name;
      EXPECT_EQ(info->reserved, nullptr) << name;
      // The factories make an object and an array of this very type.
      Kelvo::Ref<Ovrel::Any> object(dt->CreateInstance());
      ASSERT_NE(object, nullptr) << name;
      EXPECT_EQ(object->_GetType(), type) << name;
      Kelvo::Ref<Ovrel::Any> array(dt->CreateArray());
      ASSERT_NE(array, nullptr) << name;
      EXPECT_EQ(array->_GetType(), type->GetArrayType()) << name;
      Kelvo::Ref<Ovrel::Any> copy(object->_Clone());
      EXPECT_TRUE(copy->_IsEqual(object.get(), false)) << name;
   }

   static void CheckEnum(const rapidjson::Value& t, Ovrel::Type* type, const std::string& name) {
      auto* et = dynamic_cast<Ovrel::EnumType*>(type);
      ASSERT_NE(et, nullptr) << name;
      const auto& values = t["values"];
      ASSERT_EQ(et->GetValueCount(), static_cast<int>(values.Size())) << name;
      for (rapidjson::SizeType i = 0; i < values.Size(); ++i) {
         EXPECT_EQ(et->GetTag(static_cast<int>(i)), values[i].GetString()) << name;
         EXPECT_EQ(et->GetValue(values[i].GetString()), static_cast<int>(i)) << name;
      }
   }

   static void CheckManaged(const rapidjson::Value& t, Ovrel::Type* type, const std::string& name) {
      auto* mt = dynamic_cast<Ovrel::ManagedObjectType*>(type);
      ASSERT_NE(mt, nullptr) << name;
      const Ovrel::ManagedTypeInfo* info = mt->GetInfo();
      CheckPropertyTable(t["properties"], info->properties, name);
      EXPECT_EQ(info->findPropertyIndex != nullptr, t["properties"].Size() > 0) << name;
      const auto& methods = t["methods"];
      rapidjson::SizeType n = 0;
      for (; info->methods[n].name != nullptr; ++n) {
         ASSERT_LT(n, methods.Size()) << name;
         const auto& want = methods[n];
         const Ovrel::MethodTypeInfo& got = info->methods[n];
         std::string where = name + "." + got.name;
         EXPECT_EQ(Str(got.name), Str(want["name"])) << where;
         EXPECT_EQ(Str(got.wsdlName), Str(want["wsdlName"])) << where;
         EXPECT_EQ(Str(got.privilege), Str(want["privilege"])) << where;
         EXPECT_EQ(got.reserved, nullptr) << where;
         EXPECT_EQ(got.flags, want["flags"].GetUint()) << where;
         EXPECT_EQ(Str(got.version), Str(want["version"])) << where;
         CheckProperty(want["result"], got.result, where + ".result");
         CheckPropertyTable(want["params"], got.params, where);
         std::vector<std::string> faults;
         for (auto* f = got.faults; f && *f; ++f) faults.push_back((*f)->name);
         std::vector<std::string> wantFaults;
         for (const auto& f : want["faults"].GetArray()) wantFaults.push_back(f.GetString());
         EXPECT_EQ(faults, wantFaults) << where;
         // the exported name constant holds "<interface>.<method>"
         EXPECT_EQ(Str(want["constant"]), name + "." + got.name) << where;
      }
      EXPECT_EQ(n, methods.Size()) << name;
      // Method-object table: one slot per method, then per property, then a
      // null; the runtime filled all but the last.
      std::string flat = t["cxx"].GetString();
      for (auto p = flat.find("::"); p != std::string::npos; p = flat.find("::")) flat.erase(p, 2);
      auto** table = static_cast<Ovrel::ManagedMethod**>(Symbol("g" + flat + "MethodObjects"));
      ASSERT_NE(table, nullptr) << name;
      EXPECT_EQ(info->methodObjects, table) << name;
      int slots = t["methodObjects"].GetInt();
      EXPECT_EQ(mt->GetMethodCount() + mt->GetPropertyCount() + 1, slots) << name;
      for (int i = 0; i + 1 < slots; ++i) {
         ASSERT_NE(table[i], nullptr) << name << " slot " << i;
         EXPECT_EQ(table[i]->GetIndex(), i) << name;
         EXPECT_EQ(table[i]->IsProperty(), i >= mt->GetMethodCount()) << name;
      }
      EXPECT_EQ(table[slots - 1], nullptr) << name;
   }
};

TEST_F(QorConformance, DescriptionIsReadable) {
   ASSERT_TRUE(Description().IsObject()) << QOR_DESCRIPTION;
   EXPECT_STREQ(Description()["library"].GetString(), "qor");
}

TEST_F(QorConformance, EveryTypeMatchesItsDescription) {
   const auto& types = Description()["types"];
   ASSERT_GT(types.Size(), 0u);
   for (const auto& t : types.GetArray()) {
      std::string name = t["name"].GetString();
      SCOPED_TRACE(name);
      Ovrel::Type* type = Ovrel::GetType(name);
      ASSERT_NE(type, nullptr);
      auto* identity = static_cast<const Ovrel::OstraTypeInfo*>(Symbol(t["identity"].GetString()));
      ASSERT_NE(identity, nullptr) << "identity record not exported";
      EXPECT_EQ(type->GetIdentity(), identity);
      EXPECT_EQ(identity->kind, t["kind"].GetUint());
      EXPECT_EQ(Str(identity->name), name);
      EXPECT_EQ(Str(identity->wsdlName), Str(t["wsdlName"]));
      EXPECT_EQ(Str(identity->version), Str(t["version"]));
      if (t.HasMember("base")) {
         ASSERT_NE(type->GetBase(), nullptr);
         EXPECT_EQ(type->GetBase()->GetName(), t["base"].GetString());
      }
      switch (identity->kind) {
         case Ovrel::kKindData:
         case Ovrel::kKindFault: CheckData(t, type, name); break;
         case Ovrel::kKindEnum: CheckEnum(t, type, name); break;
         case Ovrel::kKindManaged: CheckManaged(t, type, name); break;
         default: ADD_FAILURE() << "unexpected kind " << identity->kind;
      }
   }
}

TEST_F(QorConformance, TypesRegisterInModuleAndTypeTableOrder) {
   std::vector<std::string> described;
   for (const auto& t : Description()["types"].GetArray()) described.push_back(t["name"].GetString());
   std::vector<std::string> registered;
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes()) {
      const std::string& n = t->GetName();
      if (n.rfind("qor.", 0) == 0 && t->GetKind() != Ovrel::kKindArray) registered.push_back(n);
   }
   EXPECT_EQ(registered, described);
}

TEST_F(QorConformance, VersionsRecordMatchesItsDescription) {
   const auto& d = Description();
   const Ovrel::OstraVersions& r = Qor::ostraVersions;
   EXPECT_STREQ(r.ns, "qor");
   EXPECT_EQ(r.namespaceId, &Qor::ostraNamespaceId);
   ASSERT_EQ(r.dependencyCount, static_cast<int>(d["dependencies"].Size()));
   for (int i = 0; i < r.dependencyCount; ++i) EXPECT_STREQ(r.dependencies[i], d["dependencies"][i].GetString());
   const auto& rows = d["versions"];
   ASSERT_EQ(r.versionCount, static_cast<int>(rows.Size()));
   for (int i = 0; i < r.versionCount; ++i) {
      const auto& w = rows[i];
      EXPECT_STREQ(r.versions[i].name, w["name"].GetString());
      EXPECT_STREQ(r.versions[i].wireId, w["wireId"].GetString());
      EXPECT_EQ(r.versions[i].kind, w["kind"].GetInt());
      EXPECT_STREQ(r.versions[i].taskType, w["taskType"].GetString());
      EXPECT_STREQ(r.versions[i].ns, "qor");
      EXPECT_STREQ(r.versions[i].ns2, w["ns2"].GetString());
   }
   const auto& pairs = d["parents"];
   ASSERT_EQ(r.parentCount, static_cast<int>(pairs.Size()));
   for (int i = 0; i < r.parentCount; ++i) {
      EXPECT_STREQ(r.parents[i].version, pairs[i][0].GetString());
      EXPECT_STREQ(r.parents[i].parent, pairs[i][1].GetString());
   }
   const auto& ints = d["ints"];
   EXPECT_EQ(std::vector<int>({r.value4, r.value5, r.value6, r.value7}),
             std::vector<int>({ints[0].GetInt(), ints[1].GetInt(), ints[2].GetInt(), ints[3].GetInt()}));
}

}  // namespace
