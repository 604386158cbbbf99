// Enumeration tables (positions, tag conversions) and faults caught through
// their bases.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Ovrel/InProcessStubAdapter.h"

namespace TypeLibraryTest {

inline Ovrel::EnumType* Enum(const std::string& name) { return dynamic_cast<Ovrel::EnumType*>(Ovrel::GetType(name)); }

// An enumeration's tag at its position, and how many values it has.
struct EnumPosition {
   const char* type;
   const char* tag;
   int position;
   int count;
};

inline void ExpectEnumPositions(const std::vector<EnumPosition>& cases) {
   for (const auto& c : cases) {
      auto* e = Enum(c.type);
      ASSERT_NE(e, nullptr) << c.type;
      EXPECT_EQ(e->GetValueCount(), c.count) << c.type;
      EXPECT_EQ(e->GetValue(c.tag), c.position) << c.type;
      EXPECT_EQ(e->GetTag(c.position), c.tag) << c.type;
   }
}

// Tags converted to an enumeration's values and back through its own list.
struct EnumConversion {
   const char* type;
   std::vector<std::string> tags;
   std::vector<int> values;
};

inline void ExpectEnumConversions(const std::vector<EnumConversion>& cases) {
   for (const auto& c : cases) {
      auto* e = Enum(c.type);
      ASSERT_NE(e, nullptr) << c.type;
      Kelvo::Ref<Ovrel::Array<std::string>> strings(new Ovrel::Array<std::string>());
      for (const auto& t : c.tags) strings->Append(t);
      Kelvo::Ref<Ovrel::Any> values(e->GetFuncs().fromStrings(strings.get(), e));
      auto* ints = dynamic_cast<Ovrel::Array<int>*>(values.get());
      ASSERT_NE(ints, nullptr) << c.type;
      ASSERT_EQ(ints->GetCollectionLength(), c.values.size()) << c.type;
      for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(ints->Get(i), c.values[i]) << c.type;
      EXPECT_EQ(values->_GetType(), e->GetArrayType()) << c.type;
      Kelvo::Ref<Ovrel::Any> copy(values->_Clone());
      EXPECT_NE(copy.get(), values.get()) << c.type;
      EXPECT_TRUE(copy->_IsEqual(values.get(), false)) << c.type;
      Kelvo::Ref<Ovrel::Any> back;
      e->GetFuncs().toStrings(values.get(), e, back);
      auto* texts = dynamic_cast<Ovrel::Array<std::string>*>(back.get());
      ASSERT_NE(texts, nullptr) << c.type;
      EXPECT_EQ(texts->GetValues(), c.tags) << c.type;
   }
}

// Whether throwing `fault` is caught as E.
template <class E>
bool CaughtAs(const Ovrel::MethodFault& fault) {
   try {
      fault.Throw();
   } catch (const E&) {
      return true;
   } catch (...) {
      return false;
   }
   return false;
}

// One row of a table of faults and the bases they are (or are not) caught as.
struct FaultCase {
   const char* what;
   Kelvo::Ref<Ovrel::MethodFault> fault;
   std::function<bool(const Ovrel::MethodFault&)> catcher;
   bool caught;
};

inline void ExpectCaughtAsStated(const std::vector<FaultCase>& cases) {
   for (const auto& c : cases) EXPECT_EQ(c.catcher(*c.fault), c.caught) << c.what;
}

}  // namespace TypeLibraryTest
