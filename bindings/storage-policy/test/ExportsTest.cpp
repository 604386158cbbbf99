// What the common conformance walk (bindings/common/conformance) does not
// check for libqor-types: that every identity record and method-object table
// is exported under the name the rule gives ("g", the class path without
// separators, "TypeInfo" or "MethodObjects"), and that the types register in
// module load order and, within a module, in type-table order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Qor/Types.h"

namespace {

const rapidjson::Document& Description() {
   static rapidjson::Document doc = [] {
      std::ifstream in(ZELTA_TYPES_DESCRIPTION);
      std::stringstream text;
      text << in.rdbuf();
      rapidjson::Document d;
      d.Parse(text.str().c_str());
      return d;
   }();
   return doc;
}

std::string Flat(std::string cxx) {
   for (auto p = cxx.find("::"); p != std::string::npos; p = cxx.find("::")) cxx.erase(p, 2);
   return cxx;
}

class QorExports : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      Ovrel::InitializeStaticTypes();
      ASSERT_TRUE(Description().IsObject()) << ZELTA_TYPES_DESCRIPTION;
   }
};

TEST_F(QorExports, IdentitiesAndMethodObjectTablesCarryTheirNames) {
   const auto& types = Description()["types"];
   ASSERT_EQ(types.Size(), 160u);
   for (const auto& t : types.GetArray()) {
      std::string name = t["name"].GetString();
      std::string flat = Flat(t["cxx"].GetString());
      EXPECT_EQ(t["identity"].GetString(), "g" + flat + "TypeInfo") << name;
      auto* identity = static_cast<const Ovrel::OstraTypeInfo*>(dlsym(RTLD_DEFAULT, ("g" + flat + "TypeInfo").c_str()));
      ASSERT_NE(identity, nullptr) << name << ": identity not exported";
      EXPECT_STREQ(identity->name, name.c_str());
      Ovrel::Type* type = Ovrel::GetType(name);
      ASSERT_NE(type, nullptr) << name;
      EXPECT_EQ(type->GetIdentity(), identity) << name;
      if (identity->kind != Ovrel::kKindManaged) continue;
      auto** table = static_cast<Ovrel::ManagedMethod**>(dlsym(RTLD_DEFAULT, ("g" + flat + "MethodObjects").c_str()));
      ASSERT_NE(table, nullptr) << name << ": method-object table not exported";
      EXPECT_EQ(static_cast<Ovrel::ManagedObjectType*>(type)->GetInfo()->methodObjects, table) << name;
   }
}

TEST_F(QorExports, TypesRegisterInModuleAndTypeTableOrder) {
   std::vector<std::string> described;
   for (const auto& t : Description()["types"].GetArray()) described.push_back(t["name"].GetString());
   std::vector<std::string> registered;
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes()) {
      const std::string& n = t->GetName();
      if (n.rfind("qor.", 0) == 0 && t->GetKind() != Ovrel::kKindArray) registered.push_back(n);
   }
   EXPECT_EQ(registered, described);
   // The description's modules are the load order of the library.
   std::vector<std::string> modules;
   for (const auto& m : Description()["modules"].GetArray()) modules.push_back(m.GetString());
   EXPECT_EQ(modules, (std::vector<std::string>{
                         "Qor", "Qor::Association", "Qor::Association::Provider", "Qor::Auth", "Qor::Capability",
                         "Qor::Capability::Provider", "Qor::Capability::Types", "Qor::Compliance",
                         "Qor::Compliance::Provider", "Qor::Fault", "Qor::Placement", "Qor::Profile",
                         "Qor::Profile::Provider", "Qor::Provider", "Qor::Replication"}));
}

}  // namespace
