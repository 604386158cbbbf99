// Registration through loaders: any load order, identities resolved by
// address, duplicate design names refused, namespace ids and version arrays.
#include <gtest/gtest.h>

#include "Ovrel/Ovrel.h"

namespace {

using namespace Ovrel;

// All three identities name regtest.version.version1; each record points at its identity by
// address, and GetByIdentity looks types up by that same address.
const OstraTypeInfo kBaseId = {kKindData, "regtest.Base", "RegtestBase", "regtest.version.version1"};
const OstraTypeInfo kDerivedId = {kKindData, "regtest.Derived", "RegtestDerived", "regtest.version.version1"};
const OstraTypeInfo kManagedId = {kKindManaged, "regtest.Thing", "RegtestThing", "regtest.version.version1"};

const DataTypeInfo kBaseRec = {&kBaseId, &gOstraDynamicDataTypeInfo, gEmptyPropertyTable, nullptr, nullptr,
                               nullptr, nullptr, &Gen::AlwaysSet, nullptr, nullptr, nullptr, nullptr};
// Derived names &kBaseId as its base, an identity that is registered only when CreateBaseModule
// runs, later in the test.
const DataTypeInfo kDerivedRec = {&kDerivedId, &kBaseId, gEmptyPropertyTable, nullptr, nullptr, nullptr,
                                  nullptr, &Gen::AlwaysSet, nullptr, nullptr, nullptr, nullptr};
// One slot that the test expects to hold only the null terminator after registration.
ManagedMethod* gThingMethods[1];
const ManagedTypeInfo kThingRec = {&kManagedId, &gOstraManagedObjectTypeInfo, gEmptyPropertyTable,
                                   gEmptyMethodTable, nullptr, nullptr, nullptr, gThingMethods};

int32_t regtestNamespaceId = 0;
Version* regtestPublic[2];
Version* regtestInternal[2];
// Three rows: disabled, unstable and release; the pairs below chain disabled to unstable to
// version1 to ostra.version.version2, the path the last check in the first test relies on.
const OstraVersionInfo kRows[] = {
   {"regtest.version.disabled", "regtest", "", "regtest.Task", "regtest", kVersionDisabled},
   {"regtest.version.unstable", "regtest", "u00000000", "regtest.Task", "regtest", kVersionUnstable},
   {"regtest.version.version1", "regtest", "1.0", "regtest.Task", "regtest", kVersionRelease},
};
const OstraVersionParent kPairs[] = {
   {"regtest.version.version1", "ostra.version.version2"},
   {"regtest.version.unstable", "regtest.version.version1"},
   {"regtest.version.disabled", "regtest.version.unstable"},
};
const OstraVersions kVersions = {"regtest", &regtestNamespaceId, nullptr, kRows, kPairs, regtestPublic,
                                 regtestInternal, 0, 3, 3, 1, 1, 0, -1};

Type* sDerivedTable[2];
// Each factory fills a static table, sets count to its length and returns the table; the loader
// calls it when static types are next initialized.
Type* const* CreateDerivedModule(int& count) {
   sDerivedTable[0] = CreateDataObjectType(&kDerivedRec);
   sDerivedTable[1] = CreateManagedObjectType(&kThingRec);
   count = 2;
   return sDerivedTable;
}
Type* sBaseTable[1];
Type* const* CreateBaseModule(int& count) {
   sBaseTable[0] = CreateDataObjectType(&kBaseRec);
   count = 1;
   return sBaseTable;
}

TEST(Registration, ModulesRegisterInAnyOrderAndResolveByIdentity) {
   InitializeStaticTypes();
   // Making a loader only queues its module; the types appear at the next InitializeStaticTypes.
   TypeInfoLoader derivedFirst(&kVersions, &CreateDerivedModule);
   EXPECT_EQ(GetType("regtest.Derived"), nullptr);  // queued, not created
   InitializeStaticTypes();
   Type* derived = GetType("regtest.Derived");
   ASSERT_NE(derived, nullptr);
   // A base whose identity has not registered yet leaves GetBase null rather than failing the
   // derived type.
   EXPECT_EQ(derived->GetBase(), nullptr);  // its base has not registered yet
   EXPECT_GE(regtestNamespaceId, 0);

   TypeInfoLoader baseLater(&kVersions, &CreateBaseModule);
   InitializeStaticTypes();
   // The same derived pointer now has a base, so registering the base later fixes up types that
   // were already created.
   ASSERT_NE(derived->GetBase(), nullptr);
   EXPECT_EQ(derived->GetBase()->GetName(), "regtest.Base");
   EXPECT_TRUE(derived->IsA(GetDoType<DynamicData>()));
   EXPECT_EQ(TypeMap::Get().GetByIdentity(&kBaseId), derived->GetBase());

   // the managed type's method-object table holds the null terminator only
   EXPECT_EQ(gThingMethods[0], nullptr);
   EXPECT_EQ(static_cast<ManagedObjectType*>(GetType("regtest.Thing"))->GetBase(),
             TypeMap::Get().GetByIdentity(&gOstraManagedObjectTypeInfo));

   // one versions record, seen once: rows and arrays filled
   EXPECT_EQ(regtestInternal[0]->GetName(), "regtest.version.unstable");
   EXPECT_EQ(regtestInternal[1]->GetName(), "regtest.version.version1");
   EXPECT_EQ(regtestPublic[0]->GetName(), "regtest.version.version1");
   EXPECT_EQ(regtestPublic[1], nullptr);
   auto& versions = VersionMap::Get();
   EXPECT_TRUE(versions.Sees(versions.Find("regtest.version.disabled"), versions.Find("ostra.version.version0")));
}

TEST(Registration, SecondIdentityWithARegisteredNameIsRefused) {
   InitializeStaticTypes();
   // A second identity reusing the registered name ostra.KeyAnyValue; Add refuses it and the first
   // registration stays in place.
   static const OstraTypeInfo impostor = {kKindData, "ostra.KeyAnyValue", "KeyAnyValue2", "ostra.version.version0"};
   static const DataTypeInfo rec = {&impostor, &gOstraDynamicDataTypeInfo, gEmptyPropertyTable, nullptr,
                                    nullptr, nullptr, nullptr, &Gen::AlwaysSet, nullptr, nullptr, nullptr, nullptr};
   // The refused type is held by unique_ptr, so the test frees it itself.
   std::unique_ptr<DataObjectType> type(CreateDataObjectType(&rec));
   EXPECT_THROW(TypeMap::Get().Add(type.get()), Kelvo::AlreadyExistsException);
   EXPECT_EQ(GetType("ostra.KeyAnyValue"), GetDoType<KeyAnyValue>());
}

}  // namespace
