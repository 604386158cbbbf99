// Generated data objects: defaults, deep copies, equality and differences.
#include "TestSupport.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;

class DataObjectTest : public Registered {};

// Pins the default of each member kind: required strings empty, optionals unset, required scalars
// zero, enums at their first tag, dates at year 1970 month 1 day 1, and references and arrays
// null.
TEST_F(DataObjectTest, DefaultsAreEmptyUnsetZeroedOrNull) {
   Ovt::Holder h;
   EXPECT_EQ(h.name, "");
   EXPECT_FALSE(h.note.IsSet());
   EXPECT_FALSE(h.kind.IsSet());
   EXPECT_FALSE(h.flag);
   // The optional bool keeps its state in one byte, with -1 meaning unset, so GetByte shows the
   // unset marker directly.
   EXPECT_EQ(h.maybe.GetByte(), -1);
   EXPECT_EQ(h.count, 0);
   EXPECT_FALSE(h.limit.IsSet());
   EXPECT_EQ(h.big, 0);
   EXPECT_EQ(h.color, Ovt::Color::red);
   EXPECT_FALSE(h.colorOpt.IsSet());
   EXPECT_EQ(h.when.year, 1970);
   EXPECT_EQ(h.when.month, 1);
   EXPECT_EQ(h.when.day, 1);
   EXPECT_FALSE(h.whenOpt.IsSet());
   // An unset optional still holds a default value, so GetValue is readable and returns that
   // default.
   EXPECT_EQ(h.whenOpt.GetValue().year, 1970);
   EXPECT_EQ(h.child, nullptr);
   EXPECT_EQ(h.names, nullptr);
   // An object no Ref has taken holds count 0, which is why the clone wrapped in a Ref further
   // down starts at exactly 1.
   EXPECT_EQ(h.GetRefCount(), 0);
   // keyword-named properties live in escaped members
   h.namespace_ = "ns";
   // operator is optional, so its escaped member is set through SetValue, unlike the required
   // namespace_ above.
   h.operator_.SetValue("op");
   EXPECT_EQ(h.namespace_, "ns");
}

// The value constructor takes inherited properties before the class's own, so Middle takes its
// Leaf label first, then weight and tag.
TEST_F(DataObjectTest, ValueConstructorTakesBasePropertiesFirst) {
   Ovt::Deep::Middle m("label", Optional<int32_t>(3), Optional<std::string>("tag"));
   EXPECT_EQ(m.label, "label");
   EXPECT_EQ(m.weight.GetValue(), 3);
   EXPECT_EQ(m.tag.GetValue(), "tag");
   Ref<Ovt::Leaf> leaf = MakeLeaf("x");
   // A required reference can still be constructed null; the constructor does not reject it.
   Ovt::Required r("id", nullptr);
   EXPECT_EQ(r.inner, nullptr);
   // Nested types such as Holder::Inner get the same value constructor; default_ is the escaped
   // tag for the keyword default.
   Ovt::Holder::Inner inner(4, Ovt::Holder::Shade::default_);
   EXPECT_EQ(inner.shade, Ovt::Holder::Shade::default_);
}

// _Clone copies the whole tree: the child, each array and each data element inside an array are
// new objects, and so is the single target MoRef, yet the MoRef elements of the refs array stay
// the same pointers.
TEST_F(DataObjectTest, CopyIsDeepAndSharesOnlyManagedObjectReferenceElements) {
   Ref<Ovt::Holder> h(new Ovt::Holder());
   h->child = MakeLeaf("child");
   h->GetNames()->Append("a");
   h->GetLeaves()->Append(MakeLeaf("element").get());
   Ref<Ovrel::MoRef> moref(new Ovrel::MoRef("ovt.Service", "svc-1"));
   h->target = moref;
   h->GetRefs()->Append(moref.get());
   h->anything = new Ovrel::Primitive<std::string>("boxed");

   Ref<Ovt::Holder> copy(static_cast<Ovt::Holder*>(h->_Clone()));
   // _Clone returns an object with count 0, so wrapping it in this Ref makes the count exactly 1.
   EXPECT_EQ(copy->GetRefCount(), 1);
   EXPECT_TRUE(copy->_IsEqual(h.get(), false));
   EXPECT_NE(copy->child.get(), h->child.get());
   EXPECT_NE(copy->names.get(), h->names.get());
   EXPECT_NE(copy->leaves.get(), h->leaves.get());
   EXPECT_NE(copy->leaves->Get(0), h->leaves->Get(0));
   EXPECT_NE(copy->target.get(), h->target.get());
   EXPECT_NE(copy->refs.get(), h->refs.get());
   EXPECT_EQ(copy->refs->Get(0), h->refs->Get(0));
   EXPECT_EQ(copy->anything.get(), h->anything.get());  // boxed values are shared

   // Changing the copy, including replacing its names array, must leave the original untouched,
   // which shows no mutable part was shared.
   copy->child->label = "changed";
   copy->names = new Ovrel::Array<std::string>(2);
   EXPECT_EQ(h->child->label, "child");
   EXPECT_EQ(h->names->GetCollectionLength(), 1u);
}

// One optional member per case: what is the property name expected after the prefix in the diff
// path, and set marks only that member as set.
struct OptionalCase {
   const char* what;
   std::function<void(Ovt::Holder&)> set;
};

class PartialMatchTest : public Registered, public ::testing::WithParamInterface<OptionalCase> {};

// Partial matching skips members the argument leaves unset, so a member set only on the receiver
// passes the partial match and fails the full one.
TEST_P(PartialMatchTest, SetHereUnsetThereMatchesOnlyPartially) {
   Ovt::Holder here, there;
   GetParam().set(here);
   EXPECT_TRUE(here._IsEqual(&there, true));
   EXPECT_FALSE(here._IsEqual(&there, false));
   // the other way round never matches
   EXPECT_FALSE(there._IsEqual(&here, true));
   EXPECT_FALSE(there._IsEqual(&here, false));
   Ovrel::PropertyDiffSet diffs;
   // The prefix is joined to the property name with a dot, giving for example h.note.
   here._DiffProperties(&there, "h", diffs);
   ASSERT_EQ(diffs.GetPaths().size(), 1u);
   EXPECT_EQ(diffs.GetPaths()[0], std::string("h.") + GetParam().what);
}

// Values such as an empty string, false, zero or one appended element still count as set, so each
// case shows that being set is tracked apart from the value; each test instance is named after
// what.
INSTANTIATE_TEST_SUITE_P(
   EveryOptionalKind, PartialMatchTest,
   ::testing::Values(
      OptionalCase{"note", [](Ovt::Holder& h) { h.note.SetValue(""); }},
      OptionalCase{"kind", [](Ovt::Holder& h) { h.kind.SetValue("ovt.Leaf"); }},
      OptionalCase{"maybe", [](Ovt::Holder& h) { h.maybe.SetValue(false); }},
      OptionalCase{"limit", [](Ovt::Holder& h) { h.limit.SetValue(0); }},
      OptionalCase{"bigOpt", [](Ovt::Holder& h) { h.bigOpt.SetValue(7); }},
      OptionalCase{"whenOpt", [](Ovt::Holder& h) { h.whenOpt.SetValue(Date(2020, 1, 1)); }},
      OptionalCase{"colorOpt", [](Ovt::Holder& h) { h.colorOpt.SetValue(Ovt::Color::green); }},
      OptionalCase{"shade", [](Ovt::Holder& h) { h.shade.SetValue(Ovt::Holder::Shade::dark); }},
      OptionalCase{"child", [](Ovt::Holder& h) { h.child = MakeLeaf("c"); }},
      OptionalCase{"names", [](Ovt::Holder& h) { h.GetNames()->Append("n"); }},
      OptionalCase{"operator", [](Ovt::Holder& h) { h.operator_.SetValue("op"); }},
      OptionalCase{"sizes", [](Ovt::Holder& h) { h.GetSizes()->Append(int64_t(1) << 40); }}),
   [](const ::testing::TestParamInfo<OptionalCase>& i) { return std::string(i.param.what); });

// Required members are compared even in partial mode, so each single change fails the match;
// password is compared like any other member although ToString hides it.
TEST_F(DataObjectTest, RequiredMembersCompareByValue) {
   struct Case {
      const char* path;
      std::function<void(Ovt::Holder&)> change;
   } cases[] = {
      {".name", [](Ovt::Holder& h) { h.name = "x"; }},
      {".flag", [](Ovt::Holder& h) { h.flag = true; }},
      {".count", [](Ovt::Holder& h) { h.count = -1; }},
      {".big", [](Ovt::Holder& h) { h.big = int64_t(1) << 40; }},
      {".when", [](Ovt::Holder& h) { h.when = Date(2001, 2, 3); }},
      {".color", [](Ovt::Holder& h) { h.color = Ovt::Color::blue; }},
      {".req", [](Ovt::Holder& h) { h.req = MakeLeaf("r"); }},
      {".password", [](Ovt::Holder& h) { h.password = "secret"; }},
      {".namespace", [](Ovt::Holder& h) { h.namespace_ = "x"; }},
   };
   // a and b differ only in the changed member; with an empty prefix the path is a dot plus the
   // property name, which for namespace_ is the unescaped namespace.
   for (const auto& c : cases) {
      Ovt::Holder a, b;
      c.change(a);
      EXPECT_FALSE(a._IsEqual(&b, true)) << c.path;
      Ovrel::PropertyDiffSet diffs;
      a._DiffProperties(&b, "", diffs);
      EXPECT_EQ(diffs.GetPaths(), std::vector<std::string>{c.path});
   }
}

// Equality is by value: two separate Leaf objects with the same label and two equal dates add
// nothing to the diff.
TEST_F(DataObjectTest, EqualDatesAndEqualObjectsAddNoPath) {
   Ovt::Holder a, b;
   a.when = b.when = Date(2024, 5, 6);
   a.child = MakeLeaf("same");
   b.child = MakeLeaf("same");
   EXPECT_TRUE(a._IsEqual(&b, false));
   Ovrel::PropertyDiffSet diffs;
   a._DiffProperties(&b, "p", diffs);
   EXPECT_TRUE(diffs.IsEmpty());
}

// Paths follow property order (note before child) and recurse into a differing child, so the label
// difference appears as root.child.label rather than root.child.
TEST_F(DataObjectTest, NestedDifferencesExtendThePath) {
   Ovt::Holder a, b;
   a.child = MakeLeaf("one", 1);
   b.child = MakeLeaf("two", 1);
   a.note.SetValue("n");
   Ovrel::PropertyDiffSet diffs;
   a._DiffProperties(&b, "root", diffs);
   EXPECT_EQ(diffs.GetPaths(), (std::vector<std::string>{"root.note", "root.child.label"}));
}

// Inherited properties are compared and listed before a class's own, starting at the topmost base.
TEST_F(DataObjectTest, DerivedTypesCompareBaseFirst) {
   Ovt::Derived a, b;
   a.label = "x";  // Leaf, two levels up
   a.tag.SetValue("t");  // Middle
   a.extra.SetValue("e");  // own
   EXPECT_FALSE(a._IsEqual(&b, true));
   Ovrel::PropertyDiffSet diffs;
   a._DiffProperties(&b, "", diffs);
   EXPECT_EQ(diffs.GetPaths(), (std::vector<std::string>{".label", ".tag", ".extra"}));
   // With label aligned, only tag and extra still differ, and both are unset on b, so the partial
   // match now passes.
   b.label = "x";
   EXPECT_TRUE(a._IsEqual(&b, true));
}

// Objects of different classes are unequal in either mode, a null argument is unequal, and the
// diff records the class mismatch at the prefix itself instead of descending.
TEST_F(DataObjectTest, ObjectsOfAnotherClassAreUnequal) {
   Ovt::Leaf leaf;
   Ovt::Deep::Middle middle;
   EXPECT_FALSE(leaf._IsEqual(&middle, false));
   EXPECT_FALSE(middle._IsEqual(&leaf, true));
   EXPECT_FALSE(leaf._IsEqual(nullptr, true));
   Ovrel::PropertyDiffSet diffs;
   leaf._DiffProperties(&middle, "x", diffs);
   EXPECT_EQ(diffs.GetPaths(), std::vector<std::string>{"x"});
}

// An element of another class makes the arrays unequal; array differences are reported at the
// array path, not per element.
TEST_F(DataObjectTest, ArrayElementsOfAnotherClassAreUnequalAndDifferAsTheArray) {
   Ovt::Holder a, b;
   a.GetLeaves()->Append(MakeLeaf("x").get());
   b.GetLeaves()->Append(new Ovt::Deep::Middle("x", {}, {}));
   EXPECT_FALSE(a._IsEqual(&b, false));
   EXPECT_FALSE(b._IsEqual(&a, true));
   Ovrel::PropertyDiffSet diffs;
   a._DiffProperties(&b, "h", diffs);
   EXPECT_EQ(diffs.GetPaths(), std::vector<std::string>{"h.leaves"});
   b.leaves = new Ovrel::DataArray<Ovt::Leaf>();
   b.leaves->Append(MakeLeaf("x").get());
   EXPECT_TRUE(a._IsEqual(&b, false));
   // Even a same-class element that differs only in one member is reported as h.leaves, without an
   // element path.
   b.leaves->Get(0)->label = "y";
   Ovrel::PropertyDiffSet elementDiffs;
   a._DiffProperties(&b, "h", elementDiffs);
   EXPECT_EQ(elementDiffs.GetPaths(), std::vector<std::string>{"h.leaves"});
}

// A class without properties has nothing to compare, so two instances are equal and give an empty
// diff.
TEST_F(DataObjectTest, ClassWithoutPropertiesEqualsEveryObjectOfItsClass) {
   Ovt::Empty a, b;
   EXPECT_TRUE(a._IsEqual(&b, false));
   Ovrel::PropertyDiffSet diffs;
   a._DiffProperties(&b, "", diffs);
   EXPECT_TRUE(diffs.IsEmpty());
}

// GetNames creates the array on its first call and returns that same pointer afterwards; only an
// element makes it differ from an absent array.
TEST_F(DataObjectTest, ArrayGetterCreatesOnceAndEmptyCountsAsUnset) {
   Ovt::Holder a, b;
   auto* names = a.GetNames();
   ASSERT_NE(names, nullptr);
   EXPECT_EQ(a.GetNames(), names);
   EXPECT_EQ(names->GetCollectionLength(), 0u);
   EXPECT_TRUE(a._IsEqual(&b, false));  // empty array and none are the same
   names->Append("x");
   EXPECT_FALSE(a._IsEqual(&b, false));
}

// Eight threads race on the first GetLeaves; all must receive the same array, and the stored array
// must end with count 1. Twenty rounds give the race several chances to interleave.
TEST_F(DataObjectTest, ConcurrentFirstGetterCallsAgreeOnOneArray) {
   for (int round = 0; round < 20; ++round) {
      Ovt::Holder h;
      std::vector<Ovrel::DataArray<Ovt::Leaf>*> seen(8);
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = h.GetLeaves(); });
      for (auto& t : threads) t.join();
      for (auto* s : seen) EXPECT_EQ(s, seen[0]);
      EXPECT_EQ(h.leaves->GetRefCount(), 1);
   }
}

// Appending the same leaf twice takes two references, so the count is 3 with the local Ref;
// destroying the array releases both and returns it to 1.
TEST_F(DataObjectTest, ReleasingAnArrayReleasesEachElementOnce) {
   Ref<Ovt::Leaf> leaf = MakeLeaf("kept");
   {
      Ref<Ovrel::DataArray<Ovt::Leaf>> array(new Ovrel::DataArray<Ovt::Leaf>());
      array->Append(leaf.get());
      array->Append(leaf.get());
      EXPECT_EQ(leaf->GetRefCount(), 3);
   }
   EXPECT_EQ(leaf->GetRefCount(), 1);
}

// ToString prints the password property as the placeholder <secret> instead of its value, while
// ordinary strings appear as they are.
TEST_F(DataObjectTest, SecretsAreNotFormatted) {
   Ovt::Holder h;
   h.password = "hunter2";
   h.name = "visible";
   std::string text = h.ToString();
   EXPECT_EQ(text.find("hunter2"), std::string::npos);
   EXPECT_NE(text.find("visible"), std::string::npos);
   EXPECT_NE(text.find("password = <secret>"), std::string::npos);
}

}  // namespace
