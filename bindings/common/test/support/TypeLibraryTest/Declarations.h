// What a library declares: versions-record rows, types per module, method
// tables and fault lists.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "Ovrel/InProcessStubAdapter.h"

namespace TypeLibraryTest {

// One row of a library's versions record.
struct VersionRow {
   int index;
   const char* name;
   const char* wire;
   int kind;
};

inline void ExpectVersionRows(const Ovrel::OstraVersions& record, const std::vector<VersionRow>& rows) {
   for (const auto& row : rows) {
      EXPECT_STREQ(record.versions[row.index].name, row.name) << row.index;
      EXPECT_STREQ(record.versions[row.index].wireId, row.wire) << row.index;
      EXPECT_EQ(record.versions[row.index].kind, row.kind) << row.index;
   }
}

// A type's module is its name up to the first part that starts with an
// upper-case letter.
inline std::string ModuleOf(const std::string& name) {
   std::string ns;
   size_t start = 0;
   while (start < name.size() && !isupper(static_cast<unsigned char>(name[start]))) {
      size_t dot = name.find('.', start);
      ns = name.substr(0, dot);
      start = dot + 1;
   }
   return ns;
}

struct TypeCount {
   int data, enums, managed;
};

// Checks the data (with faults), enum and managed types of every module whose
// name starts with `prefix` against `modules`; answers the total found.
inline int ExpectModuleTypeCounts(const std::string& prefix, const std::map<std::string, TypeCount>& modules) {
   std::map<std::string, TypeCount> found;
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes()) {
      if (t->GetName().rfind(prefix, 0) != 0 || t->GetKind() == Ovrel::kKindArray) continue;
      TypeCount& c = found[ModuleOf(t->GetName())];
      switch (t->GetKind()) {
         case Ovrel::kKindData:
         case Ovrel::kKindFault: ++c.data; break;
         case Ovrel::kKindEnum: ++c.enums; break;
         case Ovrel::kKindManaged: ++c.managed; break;
      }
   }
   EXPECT_EQ(found.size(), modules.size());
   int total = 0;
   for (const auto& [ns, want] : modules) {
      const TypeCount& got = found[ns];
      EXPECT_EQ(got.data, want.data) << ns;
      EXPECT_EQ(got.enums, want.enums) << ns;
      EXPECT_EQ(got.managed, want.managed) << ns;
      total += got.data + got.enums + got.managed;
   }
   return total;
}

inline Ovrel::ManagedObjectType* Managed(const std::string& name) {
   return dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::GetType(name));
}

// Every method of the managed types named `prefix`... as "interface.method"
// with its descriptor.
inline std::map<std::string, const Ovrel::MethodTypeInfo*> AllMethods(const std::string& prefix) {
   std::map<std::string, const Ovrel::MethodTypeInfo*> out;
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes()) {
      auto* mt = dynamic_cast<Ovrel::ManagedObjectType*>(t);
      if (!mt || t->GetName().rfind(prefix, 0) != 0) continue;
      for (auto* m = mt->GetInfo()->methods; m->name; ++m) out[t->GetName() + "." + m->name] = m;
   }
   return out;
}

// The size of each interface's method-object table (its methods, its property
// getters and the final null); answers how many methods they have together.
inline int ExpectMethodTableSizes(const std::map<std::string, int>& sizes) {
   int methods = 0;
   for (const auto& [name, n] : sizes) {
      auto* mt = Managed(name);
      if (!mt) {
         ADD_FAILURE() << "no managed type " << name;
         continue;
      }
      EXPECT_EQ(mt->GetMethodCount() + mt->GetPropertyCount() + 1, n) << name;
      methods += mt->GetMethodCount();
   }
   return methods;
}

// The names of the faults a method declares, in order.
inline std::vector<std::string> Faults(const Ovrel::MethodTypeInfo* m) {
   std::vector<std::string> out;
   for (auto* f = m->faults; *f; ++f) out.push_back((*f)->name);
   return out;
}

}  // namespace TypeLibraryTest
