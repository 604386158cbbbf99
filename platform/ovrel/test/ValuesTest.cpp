// Boxed values, value arrays, data-object arrays and the comparison helpers.
#include <gtest/gtest.h>

#include "Ovrel/Ovrel.h"

namespace {

using Kelvo::Ref;
using Ovrel::Any;

// Two unrelated enums with int32 values; their enum types are null below, and the array tests use
// them only for their numbers.
enum class Fruit : int32_t { apple, pear, plum };
enum class Tone : int32_t { low, high, mid };

class ValuesTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }
};

Ref<Any> Str(const std::string& s) { return Ref<Any>(new Ovrel::Primitive<std::string>(s)); }
Ref<Any> Int(int32_t v) { return Ref<Any>(new Ovrel::Primitive<int32_t>(v)); }
// Fills the array's int32 storage directly, so enum arrays are built from plain numbers.
template <class T>
Ref<Ovrel::Array<T>> Values(std::vector<int32_t> v) {
   Ref<Ovrel::Array<T>> a(new Ovrel::Array<T>());
   a->GetValues() = std::move(v);
   return a;
}

TEST_F(ValuesTest, BoxedValuesAreSharedAndComparedStrictly) {
   Ref<Any> s = Str("x");
   // Cloning a boxed value returns the same object and adds no reference, so the count stays 1.
   EXPECT_EQ(s->_Clone(), s.get());
   EXPECT_EQ(s->GetRefCount(), 1);
   EXPECT_TRUE(s->_IsEqual(Str("x").get(), false));
   EXPECT_FALSE(s->_IsEqual(Str("y").get(), false));
   // Boxed values compare strictly: int against string, string against a string array and int
   // against an enum each throw TypeMismatchException.
   EXPECT_THROW(Int(1)->_IsEqual(s.get(), false), Kelvo::TypeMismatchException);
   Ref<Any> strings(new Ovrel::Array<std::string>());
   EXPECT_THROW(s->_IsEqual(strings.get(), false), Kelvo::TypeMismatchException);
   Ovrel::Primitive<Fruit> fruit(Fruit::pear);
   EXPECT_THROW(Int(1)->_IsEqual(&fruit, false), Kelvo::TypeMismatchException);

   Ovrel::PropertyDiffSet diffs;
   // A diff adds its path only on a mismatch, so the equal value leaves the set empty and "z" adds
   // "p.q".
   s->_DiffProperties(Str("x").get(), "p.q", diffs);
   EXPECT_TRUE(diffs.IsEmpty());
   s->_DiffProperties(Str("z").get(), "p.q", diffs);
   EXPECT_EQ(diffs.GetPaths(), std::vector<std::string>{"p.q"});
   EXPECT_EQ(s->_GetType(), Ovrel::GetNoType<std::string>());
   EXPECT_EQ(Ovrel::Primitive<bool>::Get(true)->_GetType()->GetName(), "boolean");
}

// Unlike boxed values, arrays never throw: a null or another class answers false, and int and enum
// arrays compare only their numbers.
TEST_F(ValuesTest, IntAndEnumArraysCompareTheirNumbers) {
   struct Case {
      const char* what;
      Ref<Any> a, b;
      bool equal;
   } cases[] = {
      {"two empty int arrays", Values<int>({}), Values<int>({}), true},
      {"empty and non-empty", Values<int>({}), Values<int>({1}), false},
      {"enum and int array", Values<Fruit>({0, 2}), Values<int>({0, 2}), true},
      {"arrays of two enums", Values<Fruit>({0, 2}), Values<Tone>({0, 2}), true},
      {"different order", Values<int>({2, 0}), Values<int>({0, 2}), false},
      {"int array and null", Values<int>({1}), nullptr, false},
      {"int array and string", Values<int>({1}), Str("1"), false},
      {"string arrays in another order", nullptr, nullptr, false},
   };
   Ref<Ovrel::Array<std::string>> ab(new Ovrel::Array<std::string>()), ba(new Ovrel::Array<std::string>());
   ab->Append("a"), ab->Append("b"), ba->Append("b"), ba->Append("a");
   // The string-array case is filled in after the table, since its arrays need Append first.
   cases[7].a = ab, cases[7].b = ba;
   for (const auto& c : cases) EXPECT_EQ(c.a->_IsEqual(c.b.get(), false), c.equal) << c.what;
   Ref<Ovrel::Array<int64_t>> longs(new Ovrel::Array<int64_t>()), longs2(new Ovrel::Array<int64_t>());
   longs->Append(int64_t(1) << 40);
   longs2->Append(int64_t(1) << 40);
   EXPECT_TRUE(longs->_IsEqual(longs2.get(), false));
   // A long array and an int array answer unequal, even though both hold numbers.
   EXPECT_FALSE(longs->_IsEqual(Values<int>({0}).get(), false));
   // A long array's clone is a new object that keeps the "long[]" type.
   Ref<Any> lclone(longs->_Clone());
   EXPECT_TRUE(lclone->_IsEqual(longs.get(), false));
   EXPECT_EQ(lclone->_GetType()->GetName(), "long[]");
   EXPECT_FALSE(ab->_IsEqual(nullptr, false));
   EXPECT_FALSE(ab->_IsEqual(Str("a").get(), false));
   Ref<Any> e1(new Ovrel::Array<std::string>()), e2(new Ovrel::Array<std::string>());
   EXPECT_TRUE(e1->_IsEqual(e2.get(), false));
}

// Unlike boxed values, an array clone is a new object holding one reference.
TEST_F(ValuesTest, ArrayClonesAreIndependentCopies) {
   auto fruits = Values<Fruit>({0, 1, 2});
   Ref<Any> clone(fruits->_Clone());
   EXPECT_NE(clone.get(), fruits.get());
   EXPECT_EQ(clone->GetRefCount(), 1);
   auto* typed = dynamic_cast<Ovrel::Array<Fruit>*>(clone.get());
   ASSERT_NE(typed, nullptr);
   EXPECT_EQ(typed->GetCollectionLength(), 3u);
   EXPECT_TRUE(typed->_IsEqual(fruits.get(), false));

   Ref<Ovrel::Array<std::string>> strings(new Ovrel::Array<std::string>(2));
   strings->Set(0, "a");
   Ref<Any> sclone(strings->_Clone());
   // Set after the clone does not reach it: the clone keeps slot 1 unset while the original holds
   // "b", so they differ.
   strings->Set(1, "b");
   EXPECT_FALSE(sclone->_IsEqual(strings.get(), false));
}

// Cloning a data-object array clones each element, while a MoRef array shares its elements, so
// Get(0) differs for the first and matches for the second.
TEST_F(ValuesTest, DataArrayCloneClonesElementsButSharesReferences) {
   Ref<Ovrel::DataArray<Ovrel::KeyAnyValue>> pairs(new Ovrel::DataArray<Ovrel::KeyAnyValue>());
   pairs->Append(new Ovrel::KeyAnyValue("k", Str("v").get()));
   Ref<Any> pclone(pairs->_Clone());
   auto* typed = dynamic_cast<Ovrel::DataArray<Ovrel::KeyAnyValue>*>(pclone.get());
   ASSERT_NE(typed, nullptr);
   EXPECT_NE(typed->Get(0), pairs->Get(0));
   EXPECT_TRUE(typed->_IsEqual(pairs.get(), false));
   EXPECT_EQ(typed->_GetItemType(), Ovrel::GetDoType<Ovrel::KeyAnyValue>());

   Ref<Ovrel::DataArray<Ovrel::MoRef>> refs(new Ovrel::DataArray<Ovrel::MoRef>());
   refs->Append(new Ovrel::MoRef("t", "1"));
   Ref<Any> rclone(refs->_Clone());
   auto* rtyped = dynamic_cast<Ovrel::DataArray<Ovrel::MoRef>*>(rclone.get());
   ASSERT_NE(rtyped, nullptr);
   EXPECT_NE(rtyped, refs.get());
   EXPECT_EQ(rtyped->Get(0), refs->Get(0));
   // The array's type is the one GetArrayType gives for MoRef.
   EXPECT_EQ(rtyped->_GetType(), Ovrel::GetNoType<Ovrel::MoRef>()->GetArrayType());
}

// A null other is equal only when the flags say optional and partial is set, a null this with a
// value never is, and an empty array counts as none under kPropArray.
TEST_F(ValuesTest, AreEqualAnysIntHonoursNullsFlagsAndPartialMatch) {
   Ref<Any> a = Str("a"), a2 = Str("a"), b = Str("b");
   Ref<Any> empty(new Ovrel::Array<std::string>());
   Ref<Any> one = Int(1);
   struct Case {
      const char* what;
      Any* x;
      Any* y;
      uint32_t flags;
      bool partial, equal;
   } cases[] = {
      {"both null", nullptr, nullptr, 0, false, true},
      {"other null, optional, partial", a.get(), nullptr, Ovrel::kPropOptional, true, true},
      {"other null, optional, strict", a.get(), nullptr, Ovrel::kPropOptional, false, false},
      {"other null, required, partial", a.get(), nullptr, 0, true, false},
      {"this null, optional, partial", nullptr, a.get(), Ovrel::kPropOptional, true, false},
      {"equal values", a.get(), a2.get(), 0, false, true},
      {"different values", a.get(), b.get(), 0, false, false},
      {"different classes answer unequal", a.get(), one.get(), 0, false, false},
      {"empty array counts as none", empty.get(), nullptr, Ovrel::kPropArray, false, true},
   };
   for (const auto& c : cases) EXPECT_EQ(Ovrel::AreEqualAnysInt(c.x, c.y, c.flags, c.partial), c.equal) << c.what;

   Ovrel::PropertyDiffSet diffs;
   // Prefix and suffix join into one path, "p" and ".x" giving "p.x"; only a against null and a
   // against b add paths.
   Ovrel::DiffAnyPropertiesInt(a.get(), nullptr, "p", ".x", 0, diffs);
   Ovrel::DiffAnyPropertiesInt(a.get(), b.get(), "p", ".y", 0, diffs);
   Ovrel::DiffAnyPropertiesInt(a.get(), a2.get(), "p", ".z", 0, diffs);
   Ovrel::DiffAnyPropertiesInt(nullptr, nullptr, "p", ".w", 0, diffs);
   EXPECT_EQ(diffs.GetPaths(), (std::vector<std::string>{"p.x", "p.y"}));
}

// An unset optional differs from one set to the empty string.
TEST_F(ValuesTest, OptionalStringRules) {
   Kelvo::Optional<std::string> unset1, unset2, empty(""), value("v");
   EXPECT_TRUE(unset1 == unset2);
   EXPECT_FALSE(unset1 == empty);
   EXPECT_FALSE(empty == value);
   Kelvo::Optional<std::string> copy = value;
   copy.Reset();
   EXPECT_EQ(copy.GetValue(), "v");
   copy.Swap(value);
   EXPECT_TRUE(copy.IsSet());
   EXPECT_FALSE(value.IsSet());
   Ovrel::PropertyDiffSet diffs;
   // Two unset values add no diff, but unset against empty adds "p.b".
   Ovrel::DiffOptionalStringProperty(unset1, unset2, "p", ".a", diffs);
   Ovrel::DiffOptionalStringProperty(unset1, empty, "p", ".b", diffs);
   Ovrel::DiffStringProperty("x", "x", "p", ".c", diffs);
   Ovrel::DiffStringProperty("x", "y", "p", ".d", diffs);
   EXPECT_EQ(diffs.GetPaths(), (std::vector<std::string>{"p.b", "p.d"}));
   Kelvo::Optional<bool> b;
   // GetByte reports -1 while unset, and setting the byte 0xFE still reads as unset.
   EXPECT_EQ(b.GetByte(), -1);
   b.SetByte(static_cast<int8_t>(0xFE));
   EXPECT_FALSE(b.IsSet());
}

TEST_F(ValuesTest, SelfAssignmentKeepsTheObject) {
   Ref<Any> s = Str("alive");
   Any* raw = s.get();
   // Assigning the pointer the Ref already holds keeps the count at 1, neither adding a reference
   // nor freeing the object.
   s = raw;
   EXPECT_EQ(s->GetRefCount(), 1);
   s = s;
   EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(s.get())->GetValue(), "alive");
}

// The lookups rely on the static types initialized once in SetUpTestSuite.
TEST_F(ValuesTest, RuntimeTypesAreRegistered) {
   struct Case {
      const char* name;
      uint32_t kind;
   } cases[] = {
      {"string", Ovrel::kKindString}, {"int", Ovrel::kKindInt},       {"long", Ovrel::kKindLong},
      {"boolean", Ovrel::kKindBool},  {"anyType", Ovrel::kKindAny},    {"ostra.DynamicData", Ovrel::kKindData},
      {"ostra.MethodFault", Ovrel::kKindFault}, {"ostra.fault.InvalidArgument", Ovrel::kKindFault},
      {"ostra.ManagedObject", Ovrel::kKindManaged}, {"ostra.KeyAnyValue", Ovrel::kKindData},
   };
   for (const auto& c : cases) {
      auto* t = Ovrel::GetType(c.name);
      ASSERT_NE(t, nullptr) << c.name;
      EXPECT_EQ(t->GetKind(), c.kind) << c.name;
   }
   EXPECT_EQ(Ovrel::GetDoType<Ovrel::Fault::InvalidArgument>()->GetBase(), Ovrel::GetDoType<Ovrel::RuntimeFault>());
   EXPECT_EQ(Ovrel::GetNoType<int32_t>()->GetArrayType()->GetName(), "int[]");
   // The array type is made once and cached, so both calls return the same pointer.
   EXPECT_EQ(Ovrel::GetNoType<int32_t>()->GetArrayType(), Ovrel::GetNoType<int32_t>()->GetArrayType());
   EXPECT_GE(Ovrel::ostraNamespaceId, 0);
}

TEST_F(ValuesTest, RuntimeFaultsCarryTheirProperties) {
   try {
      // Throws RuntimeFault::Exception carrying an InvalidArgument fault; what() is "Fault cause:
      // ", the fault's type name and a newline.
      Ovrel::Fault::ThrowInvalidArgument("name");
      FAIL();
   } catch (Ovrel::RuntimeFault::Exception& e) {
      auto* f = dynamic_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault());
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->invalidProperty.GetValue(), "name");
      EXPECT_STREQ(e.what(), "Fault cause: ostra.fault.InvalidArgument\n");
   }
   Ovrel::Fault::SystemError a("disk"), b("net");
   EXPECT_FALSE(a._IsEqual(&b, false));
   Ovrel::PropertyDiffSet diffs;
   a._DiffProperties(&b, "", diffs);
   // With an empty prefix the only differing property yields the path ".reason".
   EXPECT_EQ(diffs.GetPaths(), std::vector<std::string>{".reason"});
}

}  // namespace

namespace Ovrel {
// Both enums get a null enum type.
template <>
EnumType* GetEnumType<Fruit>() { return nullptr; }
template <>
EnumType* GetEnumType<Tone>() { return nullptr; }
}  // namespace Ovrel

namespace {

TEST(RuntimeFaultConstructors, NotImplementedExceptionCarriesANewFault) {
   Ovrel::InitializeStaticTypes();
   // A default-constructed exception owns a new fault holding one reference, and Throw raises it
   // as the RuntimeFault::Exception base.
   Ovrel::Fault::NotImplemented::Exception e;
   ASSERT_NE(dynamic_cast<Ovrel::Fault::NotImplemented*>(e.GetFault()), nullptr);
   EXPECT_EQ(e.GetFault()->GetRefCount(), 1);
   EXPECT_STREQ(e.what(), "Fault cause: ostra.fault.NotImplemented\n");
   EXPECT_THROW(e.Throw(), Ovrel::RuntimeFault::Exception);
}

// Date-times are one instant whatever offset their fields are written in.
TEST_F(ValuesTest, DateTimesCompareByTheirInstant) {
   using Kelvo::System::DateTime;
   using Boxed = Ovrel::Primitive<DateTime>;
   Ref<Any> utc(new Boxed(DateTime(2015, 3, 18, 15, 50, 50.0, 0)));
   // 17:20 written with offset 90 is 17:20 minus 90 minutes, i.e. 15:50 with offset 0, the same
   // instant, so it compares equal; half a second later does not.
   Ref<Any> east(new Boxed(DateTime(2015, 3, 18, 17, 20, 50.0, 90)));
   Ref<Any> later(new Boxed(DateTime(2015, 3, 18, 15, 50, 50.5, 0)));
   EXPECT_TRUE(utc->_IsEqual(east.get(), false));
   EXPECT_FALSE(utc->_IsEqual(later.get(), false));
   EXPECT_TRUE(Ovrel::AreEqualAnys(utc.get(), east.get()));
}

TEST_F(ValuesTest, NarrowToMoRefKeepsNullAndChecksTheClass) {
   // Null passes through as null, a MoRef comes back as the same pointer, and a boxed int throws
   // TypeMismatchException.
   EXPECT_EQ(Ovrel::NarrowToMoRef(nullptr), nullptr);
   Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("ClusterComputeResource", "cluster-8"));
   EXPECT_EQ(Ovrel::NarrowToMoRef(ref.get()), ref.get());
   EXPECT_THROW(Ovrel::NarrowToMoRef(Int(5).get()), Kelvo::TypeMismatchException);
}

}  // namespace
