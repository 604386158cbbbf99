// Data-object properties by name: lookup, set state, generic set and diff.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ovrel/InProcessStubAdapter.h"

namespace TypeLibraryTest {

// A data object's property by name: the type level that declares it and its
// index there (no level where the object has no such property).
struct PropertySlot {
   const Ovrel::DataTypeInfo* info;
   int index;
};

inline PropertySlot FindProperty(const Ovrel::Any* object, const char* name) {
   auto* type = static_cast<Ovrel::DataObjectType*>(object->_GetType());
   const Ovrel::DataObjectType* level = nullptr;
   int index = -1;
   EXPECT_TRUE(type->FindProperty(name, &level, &index)) << name;
   return {level ? level->GetInfo() : nullptr, index};
}

inline bool IsSet(const Ovrel::Any* object, const char* name) {
   PropertySlot p = FindProperty(object, name);
   return p.info && p.info->isPropertySet(object, p.index);
}

// Sets a property through the type's generic setter, taking `value` over.
inline void SetProperty(Ovrel::Any* object, const char* name, Ovrel::Any* value) {
   PropertySlot p = FindProperty(object, name);
   ASSERT_NE(p.info, nullptr) << name;
   Kelvo::Ref<Ovrel::Any> held(value);
   p.info->setProperty(object, p.index, &held);
}

// The paths (under "x") in which two data objects differ.
inline std::vector<std::string> Diff(const Ovrel::Any* a, const Ovrel::Any* b) {
   Ovrel::PropertyDiffSet diffs;
   a->_DiffProperties(b, "x", diffs);
   return diffs.GetPaths();
}

}  // namespace TypeLibraryTest
