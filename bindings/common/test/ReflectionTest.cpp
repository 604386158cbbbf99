// The reflection callbacks of the data-type records, by property index.
#include "TestSupport.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;

// Helpers that fetch Holder's type record and a property index by name; Index returns -1 and fails
// the test when the name is missing, and the level reported by FindProperty is ignored.
class ReflectionTest : public Registered {
protected:
   const Ovrel::DataTypeInfo* Info(Ovrel::DataObjectType* t) { return t->GetInfo(); }
   const Ovrel::DataTypeInfo* HolderInfo() { return Info(Ovrel::GetDoType<Ovt::Holder>()); }
   int Index(const char* name) {
      const Ovrel::DataObjectType* level = nullptr;
      int index = -1;
      EXPECT_TRUE(Ovrel::GetDoType<Ovt::Holder>()->FindProperty(name, &level, &index)) << name;
      return index;
   }
};

// For a required string every callback works on the member itself: set and get copy the value, the
// address is the member, it counts as set, and swap exchanges values with the caller's string.
TEST_F(ReflectionTest, StringPropertyIsAlwaysSetAndAddressed) {
   auto* info = HolderInfo();
   Ovt::Holder h;
   int i = Index("name");
   std::string in = "abc";
   info->setProperty(&h, i, &in);
   EXPECT_EQ(h.name, "abc");
   std::string out;
   info->getProperty(&h, i, &out);
   EXPECT_EQ(out, "abc");
   EXPECT_EQ(info->getPropertyAddress(&h, i), &h.name);
   EXPECT_TRUE(info->isPropertySet(&h, i));
   std::string other = "zz";
   info->swapProperty(&h, i, &other);
   EXPECT_EQ(h.name, "zz");
   EXPECT_EQ(other, "abc");
}

// For an optional string the address is null while unset and points at the value while set; reset
// clears only the flag, so get still returns old, and swap exchanges whole Optionals, handing back
// the unset state.
TEST_F(ReflectionTest, OptionalStringResetKeepsTheValue) {
   auto* info = HolderInfo();
   Ovt::Holder h;
   int i = Index("note");
   EXPECT_FALSE(info->isPropertySet(&h, i));
   EXPECT_EQ(info->getPropertyAddress(&h, i), nullptr);
   std::string in = "old";
   info->setProperty(&h, i, &in);
   EXPECT_TRUE(info->isPropertySet(&h, i));
   EXPECT_EQ(info->getPropertyAddress(&h, i), &h.note.GetValue());
   info->resetProperty(&h, i);
   EXPECT_FALSE(info->isPropertySet(&h, i));
   std::string out;
   info->getProperty(&h, i, &out);
   EXPECT_EQ(out, "old");
   Optional<std::string> swapped("new");
   info->swapProperty(&h, i, &swapped);
   EXPECT_EQ(h.note.GetValue(), "new");
   EXPECT_FALSE(swapped.IsSet());
}

// Optional bools travel through set and get as an int8_t: 0 is false, and reset stores -1, which
// also makes the address null.
TEST_F(ReflectionTest, OptionalBoolIsOneByte) {
   auto* info = HolderInfo();
   Ovt::Holder h;
   int i = Index("maybe");
   int8_t byte = 0;
   info->setProperty(&h, i, &byte);
   EXPECT_TRUE(info->isPropertySet(&h, i));
   EXPECT_NE(info->getPropertyAddress(&h, i), nullptr);
   int8_t out = 5;
   info->getProperty(&h, i, &out);
   EXPECT_EQ(out, 0);
   info->resetProperty(&h, i);
   EXPECT_EQ(h.maybe.GetByte(), -1);
   EXPECT_EQ(info->getPropertyAddress(&h, i), nullptr);
}

// Scalar callbacks take a pointer to the raw type: int32_t for ints and enums (2 gives blue),
// int64_t for longs and Date for dates; writing an optional scalar makes it set, and swap on an
// optional exchanges whole Optionals.
TEST_F(ReflectionTest, ScalarsAndOptionalScalars) {
   auto* info = HolderInfo();
   Ovt::Holder h;
   int32_t n = 42;
   info->setProperty(&h, Index("count"), &n);
   EXPECT_EQ(h.count, 42);
   EXPECT_TRUE(info->isPropertySet(&h, Index("count")));
   int64_t big = int64_t(1) << 40;
   info->setProperty(&h, Index("bigOpt"), &big);
   EXPECT_TRUE(h.bigOpt.IsSet());
   EXPECT_EQ(h.bigOpt.GetValue(), big);
   int32_t color = 2;
   info->setProperty(&h, Index("colorOpt"), &color);
   EXPECT_EQ(h.colorOpt.GetValue(), Ovt::Color::blue);
   auto date = Date(1999, 12, 31);
   info->setProperty(&h, Index("when"), &date);
   EXPECT_EQ(h.when.year, 1999);
   info->resetProperty(&h, Index("limit"));
   EXPECT_FALSE(h.limit.IsSet());
   Optional<int32_t> limit(9);
   info->swapProperty(&h, Index("limit"), &limit);
   EXPECT_EQ(h.limit.GetValue(), 9);
   EXPECT_FALSE(limit.IsSet());
}

// A reference property is set from a Ref<Any> narrowed to the declared class; a wrong class throws
// TypeMismatchException and leaves the member as it was, and a null Ref clears it to unset.
TEST_F(ReflectionTest, ReferencesAreNarrowedAndNullClears) {
   auto* info = HolderInfo();
   Ovt::Holder h;
   int child = Index("child");
   Ref<Ovrel::Any> value(MakeLeaf("c").get());
   info->setProperty(&h, child, &value);
   EXPECT_EQ(h.child.get(), value.get());
   // The address of a reference property is the referenced object itself, not the Ref member.
   EXPECT_EQ(info->getPropertyAddress(&h, child), static_cast<void*>(value.get()));

   Ref<Ovrel::Any> wrong(new Zun::KeyValue());
   EXPECT_THROW(info->setProperty(&h, child, &wrong), Kelvo::TypeMismatchException);
   EXPECT_EQ(h.child.get(), value.get());

   Ref<Ovrel::Any> none;
   info->setProperty(&h, child, &none);
   EXPECT_EQ(h.child, nullptr);
   EXPECT_FALSE(info->isPropertySet(&h, child));
   // a required reference reports unset while null
   EXPECT_FALSE(info->isPropertySet(&h, Index("req")));

   // Swap on a reference uses a typed Ref<Leaf> and hands the held object to the caller, whose Ref
   // then holds its only reference.
   Ref<Ovt::Leaf> mine = MakeLeaf("m");
   h.child = MakeLeaf("held");
   Ovt::Leaf* held = h.child.get();
   info->swapProperty(&h, child, &mine);
   EXPECT_EQ(mine.get(), held);
   EXPECT_EQ(held->GetRefCount(), 1);
}

// Getting an absent array creates and stores an empty one, yet it stays unset with a null address
// until it has an element.
TEST_F(ReflectionTest, AbsentArrayIsCreatedByGetButStaysUnset) {
   auto* info = HolderInfo();
   Ovt::Holder h;
   int names = Index("names");
   Ref<Ovrel::Any> out;
   info->getProperty(&h, names, &out);
   ASSERT_NE(out, nullptr);
   EXPECT_EQ(out.get(), static_cast<Ovrel::Any*>(h.names.get()));
   EXPECT_FALSE(info->isPropertySet(&h, names));
   EXPECT_EQ(info->getPropertyAddress(&h, names), nullptr);
   h.names->Append("x");
   EXPECT_TRUE(info->isPropertySet(&h, names));
   EXPECT_NE(info->getPropertyAddress(&h, names), nullptr);

   // Arrays are checked by element type: an int array is rejected for the string names and a Color
   // array for the int numbers, while the int array fits numbers.
   Ref<Ovrel::Any> ints(new Ovrel::Array<int>());
   EXPECT_THROW(info->setProperty(&h, names, &ints), Kelvo::TypeMismatchException);
   Ref<Ovrel::Any> colors(new Ovrel::Array<Ovt::Color>());
   EXPECT_THROW(info->setProperty(&h, Index("numbers"), &colors), Kelvo::TypeMismatchException);
   info->setProperty(&h, Index("numbers"), &ints);
   EXPECT_EQ(static_cast<Ovrel::Any*>(h.numbers.get()), ints.get());
}

// Indexes are checked against the class's own properties; 32 and -1 both fall outside and raise
// InvalidArgument.
TEST_F(ReflectionTest, IndexOutsideTheOwnPropertiesIsRejected) {
   auto* info = HolderInfo();
   Ovt::Holder h;
   std::string s;
   EXPECT_THROW(info->getProperty(&h, 32, &s), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(info->isPropertySet(&h, -1), Ovrel::Fault::InvalidArgument::Exception);
}

// Each case states which callbacks a type record carries: Required and WithArray have get and set
// but no reset, while Empty and Invalid have neither; every record here has isPropertySet and
// createInstance and a null reserved slot.
TEST_F(ReflectionTest, CallbackPresenceFollowsTheProperties) {
   struct Case {
      const char* type;
      bool accessors;
      bool reset;
   } cases[] = {
      {"ovt.Holder", true, true},     {"ovt.Empty", false, false},
      {"ovt.Required", true, false},  {"ovt.fault.WithArray", true, false},
      {"ovt.fault.Worse", true, true}, {"ovt.fault.Invalid", false, false},
   };
   for (const auto& c : cases) {
      auto* t = dynamic_cast<Ovrel::DataObjectType*>(Ovrel::GetType(c.type));
      ASSERT_NE(t, nullptr) << c.type;
      auto* info = t->GetInfo();
      EXPECT_EQ(info->getProperty != nullptr, c.accessors) << c.type;
      EXPECT_EQ(info->setProperty != nullptr, c.accessors) << c.type;
      EXPECT_EQ(info->resetProperty != nullptr, c.reset) << c.type;
      EXPECT_NE(info->isPropertySet, nullptr);
      EXPECT_NE(info->createInstance, nullptr);
      EXPECT_EQ(info->reserved, nullptr);
   }
   // Without properties, isPropertySet answers true for any index, even 17, instead of rejecting
   // it as Holder does.
   Ovt::Empty empty;
   auto* info = Ovrel::GetDoType<Ovt::Empty>()->GetInfo();
   EXPECT_TRUE(info->isPropertySet(&empty, 0));
   EXPECT_TRUE(info->isPropertySet(&empty, 17));
}

// createInstance builds an object whose _GetType is this same record, and CreateArray builds a
// DataArray of that class typed with the record's array type.
TEST_F(ReflectionTest, FactoriesBuildTheClassAndItsArray) {
   auto* type = Ovrel::GetDoType<Ovt::Holder>();
   Ref<Ovrel::Any> obj(type->CreateInstance());
   ASSERT_NE(dynamic_cast<Ovt::Holder*>(obj.get()), nullptr);
   EXPECT_EQ(obj->_GetType(), type);
   Ref<Ovrel::Any> array(type->CreateArray());
   auto* typed = dynamic_cast<Ovrel::DataArray<Ovt::Holder>*>(array.get());
   ASSERT_NE(typed, nullptr);
   EXPECT_EQ(typed->_GetItemType(), type);
   EXPECT_EQ(typed->_GetType(), type->GetArrayType());
}

// Managed-object property lookup must match the whole name: a prefix, a longer name, a case change
// and the empty string each miss with -1, and an interface without properties has no lookup
// callback at all.
TEST_F(ReflectionTest, ManagedPropertyLookupComparesLengthAndCharacters) {
   auto* t = Ovrel::GetMoType<Ovt::Service>();
   EXPECT_EQ(t->FindPropertyIndex("content"), 0);
   for (const char* miss : {"conten", "contents", "contenT", ""}) EXPECT_EQ(t->FindPropertyIndex(miss), -1) << miss;
   EXPECT_EQ(Ovrel::GetMoType<Ovt::Nothing>()->GetInfo()->findPropertyIndex, nullptr);
}

// The enum function table boxes ints, unboxes only its own enum so another enum's box throws, and
// converts tags to values in order light, dark, default giving 0, 1, 2, and back again.
TEST_F(ReflectionTest, EnumFunctionsConvertBothWays) {
   auto* e = Ovrel::GetEnumType<Ovt::Holder::Shade>();
   const auto& f = e->GetFuncs();
   Ref<Ovrel::Any> boxed(f.box(2));
   EXPECT_EQ(f.toInt(boxed.get()), 2);
   Ovrel::Primitive<Ovt::Color> otherEnum(Ovt::Color::red);
   EXPECT_THROW(f.toInt(&otherEnum), Kelvo::TypeMismatchException);

   Ref<Ovrel::Array<std::string>> tags(new Ovrel::Array<std::string>());
   for (const char* t : {"light", "dark", "default"}) tags->Append(t);
   Ref<Ovrel::Any> values(f.fromStrings(tags.get(), e));
   auto* arr = dynamic_cast<Ovrel::Array<Ovt::Holder::Shade>*>(values.get());
   ASSERT_NE(arr, nullptr);
   EXPECT_EQ(arr->GetValues(), (std::vector<int32_t>{0, 1, 2}));
   Ref<Ovrel::Any> back;
   f.toStrings(values.get(), e, back);
   EXPECT_TRUE(back->_IsEqual(tags.get(), false));

   // An empty enum array converts to an empty string array, not to null.
   Ref<Ovrel::Any> empty(f.createArray());
   Ref<Ovrel::Any> noStrings;
   f.toStrings(empty.get(), e, noStrings);
   EXPECT_EQ(static_cast<Ovrel::Array<std::string>*>(noStrings.get())->GetCollectionLength(), 0u);

   // Values outside 0 to 2 and unknown tags raise InvalidArgument, as does GetTag(3).
   EXPECT_THROW(f.box(3), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(f.box(-1), Ovrel::Fault::InvalidArgument::Exception);
   tags->Append("unlisted");
   EXPECT_THROW(f.fromStrings(tags.get(), e), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(e->GetTag(3), Ovrel::Fault::InvalidArgument::Exception);
   // Tag constants sit in the enum's enclosing scope and hold the tag text.
   EXPECT_EQ(Ovt::Holder::SHADE_DEFAULT, std::string("default"));
   EXPECT_EQ(Ovt::COLOR_GREEN, std::string("green"));
}

}  // namespace
