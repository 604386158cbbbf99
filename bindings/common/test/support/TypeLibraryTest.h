// Fixtures shared by the tests of the generated type libraries: stubs over a
// recording adapter, round trips through the in-process adapter, faults caught
// through their bases, versions-record rows and declaration tables.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Ovrel/InProcessStubAdapter.h"

namespace TypeLibraryTest {

using Args = std::vector<Kelvo::Ref<Ovrel::Any>>;

// Registers the static types of every loaded library once per suite.
class Registered : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }
};

// Records every call and answers with a preset value.
class RecordingAdapter : public Ovrel::StubAdapter, public Kelvo::ObjectImpl {
public:
   Ovrel::ManagedMethod* method = nullptr;
   Args args;
   Kelvo::Ref<Ovrel::Any> answer;
   int calls = 0;

   void Invoke(Ovrel::MoRef*, Ovrel::ManagedMethod* m, Args& a, Kelvo::Ref<Ovrel::Any>& result,
               Ovrel::RequestContext*) override {
      Record(m, a);
      result = answer;
   }
   void StartInvoke(Ovrel::MoRef*, Ovrel::ManagedMethod* m, const Args& a, Ovrel::RequestContext*,
                    const Ovrel::InvokeCallback& callback, Kelvo::Ref<Kelvo::System::ScheduledItem>&) override {
      Record(m, a);
      callback(nullptr, nullptr, answer.get());
   }

private:
   void Record(Ovrel::ManagedMethod* m, const Args& a) {
      method = m;
      args = a;
      ++calls;
   }
};

// A client stub of type S for the object "obj" of `type` over `adapter`.
template <class S>
Kelvo::Ref<S> MakeStub(const char* type, RecordingAdapter* adapter) {
   Kelvo::Ref<Ovrel::MoRef> ref(new Ovrel::MoRef(type, "obj"));
   return Kelvo::Ref<S>(new S(ref.get(), adapter, nullptr));
}

// A call through a stub, the method-object slot it must hand the runtime and
// how many arguments.
struct SlotCase {
   const char* what;
   std::function<void()> call;
   Ovrel::ManagedMethod* slot;
   size_t args;
};

// A call whose answer, of the wrong class or missing, the stub must refuse.
struct RefusedAnswer {
   const char* what;
   Kelvo::Ref<Ovrel::Any> answer;
   std::function<void()> call;
};

// A fresh recording adapter for every test.
class RecordingStubs : public Registered {
protected:
   void SetUp() override { adapter = new RecordingAdapter(); }

   // Each call starts with no recorded method and no answer (a call may set one).
   void ExpectSlots(const std::vector<SlotCase>& cases) {
      for (const auto& c : cases) {
         adapter->method = nullptr;
         adapter->answer = nullptr;
         c.call();
         ASSERT_NE(c.slot, nullptr) << c.what;
         EXPECT_EQ(adapter->method, c.slot) << c.what;
         EXPECT_EQ(adapter->args.size(), c.args) << c.what;
      }
   }

   void ExpectRefused(const std::vector<RefusedAnswer>& cases) {
      for (const auto& r : cases) {
         adapter->answer = r.answer;
         EXPECT_THROW(r.call(), Kelvo::TypeMismatchException) << r.what;
      }
   }

   Kelvo::Ref<RecordingAdapter> adapter;
};

// Stubs whose calls go through the in-process adapter to the dispatcher of
// a registered implementation; Base is the library's own fixture.
template <class Base = Registered>
class InProcessRoundTrip : public Base {
protected:
   void SetUp() override { adapter = new Ovrel::InProcessStubAdapter(); }
   // Registers the implementation (under its own id unless `id` is given)
   // and answers a stub of interface I for it.
   template <class I>
   Kelvo::Ref<I> Serve(Ovrel::ManagedObjectImpl* impl) {
      return Serve<I>(impl, impl->_GetRef()->GetId());
   }
   template <class I>
   Kelvo::Ref<I> Serve(Ovrel::ManagedObjectImpl* impl, const std::string& id) {
      adapter->Register(id, impl);
      Kelvo::Ref<Ovrel::Stub> made;
      Ovrel::GetMoType<I>()->CreateStub(impl->_GetRef(), adapter.get(), nullptr, made);
      Kelvo::Ref<I> stub(dynamic_cast<I*>(made.get()));
      EXPECT_NE(stub, nullptr);
      return stub;
   }
   Kelvo::Ref<Ovrel::InProcessStubAdapter> adapter;
};

inline Kelvo::Ref<Ovrel::Any> Str(const std::string& s) {
   return Kelvo::Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(s));
}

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
