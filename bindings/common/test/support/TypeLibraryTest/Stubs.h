// Stubs over a recording adapter and round trips through the in-process
// adapter to a registered implementation.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

}  // namespace TypeLibraryTest
