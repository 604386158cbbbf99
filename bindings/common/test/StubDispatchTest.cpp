// Client stubs (argument boxing, result narrowing) and server dispatchers
// (argument unboxing, call checks, result boxing), alone and through the
// in-process stub adapter.
#include "TestSupport.h"
#include "Ovrel/PooledInvoke.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using TypeLibraryTest::Args;
using TypeLibraryTest::RecordingAdapter;

// Puts a Service stub over a RecordingAdapter; tests preset adapter->answer as the call result and
// read back adapter->method and adapter->args.
class StubTest : public Registered {
protected:
   void SetUp() override {
      adapter = new RecordingAdapter();
      ref = new Ovrel::MoRef("ovt.Service", "svc");
      stub = new Ovt::ServiceStub(ref.get(), adapter.get(), nullptr);
   }
   const std::string& MethodName() { return adapter->method->GetName(); }
   // Casts the i-th recorded argument; at throws when fewer were recorded, and an argument of
   // another class gives null.
   template <class T>
   T* Arg(size_t i) { return dynamic_cast<T*>(adapter->args.at(i).get()); }

   Ref<RecordingAdapter> adapter;
   Ref<Ovrel::MoRef> ref;
   Ref<Ovt::ServiceStub> stub;
};

// Each argument kind is boxed: strings, ints and longs in new Primitives, bools as the shared
// sTrue and sFalse objects, and enums as a Primitive of the enum; an unset optional or a null
// object takes a null slot rather than being left out.
TEST_F(StubTest, ArgumentsAreBoxedByKind) {
   adapter->answer = new Ovrel::Primitive<std::string>("r");
   stub->Echo("hi");
   EXPECT_EQ(MethodName(), "echo");
   ASSERT_EQ(adapter->args.size(), 1u);
   EXPECT_EQ(Arg<Ovrel::Primitive<std::string>>(0)->GetValue(), "hi");

   adapter->answer = nullptr;
   stub->EchoOpt(Optional<std::string>());
   EXPECT_EQ(adapter->args.at(0), nullptr);

   adapter->answer = Ovrel::Primitive<bool>::Get(true);
   stub->Toggle(true, Optional<bool>(false));
   EXPECT_EQ(adapter->args.at(0).get(), Ovrel::Primitive<bool>::Factory::sTrue);
   EXPECT_EQ(adapter->args.at(1).get(), Ovrel::Primitive<bool>::Factory::sFalse);
   stub->Toggle(false, Optional<bool>());
   EXPECT_EQ(adapter->args.at(0).get(), Ovrel::Primitive<bool>::Factory::sFalse);
   EXPECT_EQ(adapter->args.at(1), nullptr);

   adapter->answer = new Ovrel::Primitive<int32_t>(1);
   stub->Count(5, Optional<int32_t>(6));
   EXPECT_EQ(Arg<Ovrel::Primitive<int32_t>>(0)->GetValue(), 5);
   EXPECT_EQ(Arg<Ovrel::Primitive<int32_t>>(1)->GetValue(), 6);

   adapter->answer = new Ovrel::Primitive<int64_t>(1);
   stub->Big(1, Optional<int64_t>(int64_t(1) << 50));
   EXPECT_EQ(Arg<Ovrel::Primitive<int64_t>>(1)->GetValue(), int64_t(1) << 50);

   adapter->answer = new Ovrel::Primitive<Ovt::Color>(Ovt::Color::green);
   EXPECT_EQ(stub->Paint(Ovt::Color::blue), Ovt::Color::green);
   EXPECT_EQ(Arg<Ovrel::Primitive<Ovt::Color>>(0)->GetValue(), Ovt::Color::blue);

   adapter->answer = nullptr;
   Ref<Ovt::Holder> out;
   // A null object argument still takes its slot in the vector.
   stub->Store(nullptr, out);
   ASSERT_EQ(adapter->args.size(), 1u);
   EXPECT_EQ(adapter->args[0], nullptr);

   // A method without parameters sends an empty vector.
   stub->Nothing();
   EXPECT_TRUE(adapter->args.empty());
}

// Methods map to gOvtServiceMethodObjects by index: Service has 17 methods, Nothing sits at 10,
// the content property takes slot 17 after them, and slot 18 is null.
TEST_F(StubTest, EveryOperationUsesItsMethodObjectSlot) {
   auto* type = Ovrel::GetMoType<Ovt::Service>();
   EXPECT_EQ(type->GetMethodCount(), 17);
   stub->Nothing();
   EXPECT_EQ(adapter->method, gOvtServiceMethodObjects[10]);
   EXPECT_EQ(adapter->method->GetIndex(), 10);
   Ref<Ovt::Holder> content;
   stub->GetContent(content);
   EXPECT_EQ(adapter->method, gOvtServiceMethodObjects[17]);
   EXPECT_TRUE(adapter->method->IsProperty());
   EXPECT_EQ(gOvtServiceMethodObjects[18], nullptr);
}

TEST_F(StubTest, ResultsAreNarrowedToTheDeclaredClass) {
   // null array answers become empty arrays
   Ref<Ovrel::Array<std::string>> names;
   stub->List(nullptr, names);
   ASSERT_NE(names, nullptr);
   EXPECT_EQ(names->GetCollectionLength(), 0u);
   Ref<Ovrel::DataArray<Ovt::Leaf>> leaves;
   stub->Leaves(nullptr, leaves);
   ASSERT_NE(leaves, nullptr);

   // a null object answer clears the out-parameter and releases what it held
   Ref<Ovt::Holder> held(new Ovt::Holder());
   Ref<Ovt::Holder> out = held;
   EXPECT_EQ(held->GetRefCount(), 2);
   stub->Store(nullptr, out);
   EXPECT_EQ(out, nullptr);
   EXPECT_EQ(held->GetRefCount(), 1);

   // an answer of another class raises and leaves the out-parameter as it was
   out = held;
   adapter->answer = new Ovt::Leaf();
   EXPECT_THROW(stub->Store(nullptr, out), Kelvo::TypeMismatchException);
   EXPECT_EQ(out, held);

   // For an optional result a null answer means unset, while an empty string still counts as set.
   adapter->answer = nullptr;
   EXPECT_FALSE(stub->EchoOpt(Optional<std::string>("x")).IsSet());
   adapter->answer = new Ovrel::Primitive<std::string>("");
   auto set = stub->EchoOpt(Optional<std::string>("x"));
   EXPECT_TRUE(set.IsSet());
   EXPECT_EQ(set.GetValue(), "");

   // a required value the runtime did not deliver is an error, not a default
   adapter->answer = nullptr;
   EXPECT_THROW(stub->Echo("x"), Kelvo::TypeMismatchException);
   // A primitive of the wrong class for a required result also throws instead of being converted.
   adapter->answer = new Ovrel::Primitive<int32_t>(3);
   EXPECT_THROW(stub->Echo("x"), Kelvo::TypeMismatchException);
}

// Task-returning methods narrow the answer to a MoRef, and an answer that is not a reference
// throws.
TEST_F(StubTest, TaskMethodsAnswerWithTheTaskReference) {
   adapter->answer = new Ovrel::MoRef("ovt.Task", "t-1");
   Ref<Ovrel::MoRef> task;
   stub->Start(1, task);
   ASSERT_NE(task, nullptr);
   EXPECT_EQ(task->GetId(), "t-1");
   stub->StartWith(2, task);
   EXPECT_EQ(task->GetId(), "t-1");
   adapter->answer = new Ovrel::Primitive<std::string>("no task");
   EXPECT_THROW(stub->StartWith(2, task), Kelvo::TypeMismatchException);
}

// The callback form hands the raw Any result to the callback unconverted; seen starts non-null, so
// reading null afterwards shows the callback actually ran.
TEST_F(StubTest, CallbackFormConvertsNothing) {
   Ovrel::Any* seen = reinterpret_cast<Ovrel::Any*>(1);
   Ref<Kelvo::System::ScheduledItem> item;
   stub->List(nullptr, [&](Kelvo::System::ScheduledItem*, Kelvo::Exception*, Ovrel::Any* r) { seen = r; }, item);
   EXPECT_EQ(seen, nullptr);
   EXPECT_EQ(MethodName(), "list");
}

// A SubProvider stub sends inherited operations with the Provider method objects and its own ones
// with the SubProvider table, and reports the SubProvider type even through a base pointer.
TEST_F(StubTest, DerivedProviderStubUsesTheBaseTableForBaseOperations) {
   Ref<Ovt::SubProviderStub> sub(new Ovt::SubProviderStub(ref.get(), adapter.get(), nullptr));
   adapter->answer = new Ovrel::Primitive<std::string>("pong");
   EXPECT_EQ(sub->Ping(), "pong");
   EXPECT_EQ(adapter->method, gOvtProviderMethodObjects[0]);
   adapter->answer = new Ovrel::Primitive<int32_t>(4);
   EXPECT_EQ(sub->Pong(), 4);
   EXPECT_EQ(adapter->method, gOvtSubProviderMethodObjects[0]);
   Ovt::Provider* asBase = sub.get();
   EXPECT_EQ(asBase->_GetType(), Ovrel::GetMoType<Ovt::SubProvider>());
}

// CreateStub returns a stub of the interface bound to the given reference and adapter.
TEST_F(StubTest, TypeCreatesItsStub) {
   Ref<Ovrel::Stub> made;
   Ovrel::GetMoType<Ovt::Service>()->CreateStub(ref.get(), adapter.get(), nullptr, made);
   auto* service = dynamic_cast<Ovt::Service*>(made.get());
   ASSERT_NE(service, nullptr);
   EXPECT_EQ(service->_GetRef(), ref.get());
   EXPECT_EQ(made->_GetStubAdapter(), adapter.get());
}

// Calls Service's Invoke directly on a ServiceImpl without a stub, so argument vectors can be
// malformed on purpose.
class DispatchTest : public Registered {
protected:
   void SetUp() override { impl = new ServiceImpl("svc"); }
   void Call(int index, Args args) {
      result = new Ovrel::Primitive<int32_t>(99);  // stale value the dispatcher must clear
      Ovrel::GetMoType<Ovt::Service>()->Invoke(impl.get(), index, args, result);
   }
   static Ref<Ovrel::Any> Str(const std::string& s) { return Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(s)); }
   static Ref<Ovrel::Any> Int(int32_t v) { return Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(v)); }

   Ref<ServiceImpl> impl;
   Ref<Ovrel::Any> result;
};

// Walks the dispatch indexes: echo at 0 returns a!, index 1 turns null into an unset optional but
// keeps an empty string set, index 2 returns the shared false box, 6 returns the same holder, 10
// leaves a null result, 12 gives a MoRef and 17 reads the content property.
TEST_F(DispatchTest, ArgumentsAreUnboxedAndResultsBoxed) {
   Call(0, {Str("a")});
   EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(result.get())->GetValue(), "a!");

   impl->echoOptAnswer = Optional<std::string>();
   Call(1, {nullptr});
   EXPECT_FALSE(impl->lastOptString.IsSet());
   EXPECT_EQ(result, nullptr);
   Call(1, {Str("")});
   EXPECT_TRUE(impl->lastOptString.IsSet());
   EXPECT_EQ(impl->lastOptString.GetValue(), "");

   Call(2, {Ovrel::Primitive<bool>::Get(true), Ovrel::Primitive<bool>::Get(false)});
   EXPECT_EQ(result.get(), Ovrel::Primitive<bool>::Factory::sFalse);
   EXPECT_TRUE(impl->lastOptBool.IsSet());
   EXPECT_FALSE(impl->lastOptBool.GetValue());

   Call(3, {Int(1), nullptr});
   EXPECT_FALSE(impl->lastOptInt.IsSet());
   EXPECT_EQ(static_cast<Ovrel::Primitive<int32_t>*>(result.get())->GetValue(), 2);

   Call(4, {Int(1), Ref<Ovrel::Any>(new Ovrel::Primitive<int64_t>(7))});
   EXPECT_EQ(impl->lastOptLong.GetValue(), 7);
   EXPECT_EQ(static_cast<Ovrel::Primitive<int64_t>*>(result.get())->GetValue(), int64_t(1) << 33);

   Ref<Ovt::Holder> holder(new Ovt::Holder());
   holder->name = "h";
   Call(6, {holder.get()});
   EXPECT_EQ(result.get(), holder.get());
   Call(6, {nullptr});
   EXPECT_EQ(impl->calls.back(), "Store:null");

   Call(10, {});
   EXPECT_EQ(impl->calls.back(), "Nothing");
   EXPECT_EQ(result, nullptr);

   Call(12, {Int(3)});
   ASSERT_NE(dynamic_cast<Ovrel::MoRef*>(result.get()), nullptr);

   impl->content = holder;
   Call(17, {});  // the content property, after the 17 methods
   EXPECT_EQ(result.get(), holder.get());
}

// Structural errors, meaning an index out of range, a wrong argument count, null for a required
// primitive or arguments for a property, raise InvalidArgument before the implementation runs, and
// the stale result is cleared in each case.
TEST_F(DispatchTest, CallsOutsideTheContractFaultBeforeAnyMethodRuns) {
   struct Case {
      const char* what;
      int index;
      Args args;
   } cases[] = {
      {"index past the properties", 18, {}},
      {"negative index", -1, {}},
      {"short argument vector", 3, {Int(1)}},
      {"long argument vector", 10, {Int(1)}},
      {"missing required string", 0, {nullptr}},
      {"missing required bool", 2, {nullptr, nullptr}},
      {"arguments for a property", 17, {Int(1)}},
   };
   for (auto& c : cases) {
      // calls is cleared first so each case shows that no implementation method recorded a call.
      impl->calls.clear();
      EXPECT_THROW(Call(c.index, c.args), Ovrel::Fault::InvalidArgument::Exception) << c.what;
      EXPECT_TRUE(impl->calls.empty()) << c.what;
      EXPECT_EQ(result, nullptr) << c.what;
   }
}

// A value of the wrong class raises TypeMismatchException instead of InvalidArgument; here too no
// method runs and the result is cleared.
TEST_F(DispatchTest, WrongClassesRaiseTypeMismatch) {
   impl->calls.clear();
   EXPECT_THROW(Call(0, {Int(1)}), Kelvo::TypeMismatchException);
   EXPECT_THROW(Call(6, {Ref<Ovrel::Any>(new Ovt::Leaf())}), Kelvo::TypeMismatchException);
   EXPECT_TRUE(impl->calls.empty());
   EXPECT_EQ(result, nullptr);

   // Dispatching through a type the object does not implement is a type mismatch, while a null
   // object is an invalid argument.
   Ref<ServiceImpl> other(new ServiceImpl("x"));
   Args none;
   Ref<Ovrel::Any> r;
   EXPECT_THROW(Ovrel::GetMoType<Ovt::SubProvider>()->Invoke(other.get(), 0, none, r), Kelvo::TypeMismatchException);
   EXPECT_THROW(Ovrel::GetMoType<Ovt::Service>()->Invoke(nullptr, 0, none, r),
                Ovrel::Fault::InvalidArgument::Exception);
}

// With no methods or properties every index is out of range; the result is cleared even here, and
// the implementation's reference carries the interface's type name.
TEST_F(DispatchTest, InterfaceWithoutMethodsAcceptsNoIndex) {
   Args none;
   Ref<Ovrel::Any> r(new Ovt::Leaf());
   class NothingImpl : public Ovt::Nothing, public Ovrel::ManagedObjectImpl {
   public:
      NothingImpl() : Ovrel::ManagedObjectImpl("n") {}
   };
   Ref<NothingImpl> n(new NothingImpl());
   EXPECT_THROW(Ovrel::GetMoType<Ovt::Nothing>()->Invoke(n.get(), 0, none, r),
                Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_EQ(r, nullptr);
   EXPECT_EQ(n->_GetRef()->GetTypeName(), "ovt.Nothing");
}

// Connects a real stub to ServiceImpl through an InProcessStubAdapter that finds the
// implementation by its registered id, so calls take the full box, dispatch and unbox path.
class InProcessTest : public Registered {
protected:
   void SetUp() override {
      adapter = new Ovrel::InProcessStubAdapter();
      impl = new ServiceImpl("svc-1");
      adapter->Register("svc-1", impl.get());
      Ref<Ovrel::Stub> made;
      Ovrel::GetMoType<Ovt::Service>()->CreateStub(impl->_GetRef(), adapter.get(), nullptr, made);
      stub = dynamic_cast<Ovt::Service*>(made.get());
   }
   Ref<Ovrel::InProcessStubAdapter> adapter;
   Ref<ServiceImpl> impl;
   Ref<Ovt::Service> stub;
};

// Round trips through the whole path; List hands back the very array passed in, so in-process
// calls pass objects by reference without copying.
TEST_F(InProcessTest, StubCallsReachTheImplementation) {
   EXPECT_EQ(stub->Echo("x"), "x!");
   EXPECT_TRUE(stub->Toggle(false, Optional<bool>()));
   EXPECT_FALSE(impl->lastOptBool.IsSet());
   EXPECT_EQ(stub->Count(41, Optional<int32_t>(1)), 42);
   EXPECT_EQ(stub->Paint(Ovt::Color::red), Ovt::Color::blue);
   EXPECT_EQ(stub->When(Date(2000, 1, 2)).year, 2001);

   Ref<Ovrel::Array<std::string>> names(new Ovrel::Array<std::string>());
   names->Append("a");
   Ref<Ovrel::Array<std::string>> back;
   stub->List(names.get(), back);
   EXPECT_EQ(back.get(), names.get());

   Ref<Ovrel::Any> anyBack;
   stub->AnyOf(nullptr, anyBack);
   EXPECT_EQ(anyBack, nullptr);
   Ref<Ovrel::MoRef> task;
   stub->Start(7, task);
   EXPECT_EQ(task->GetId(), "task-7");

   bool called = false;
   Ref<Kelvo::System::ScheduledItem> item;
   // The callback form fills item with the scheduled call; the callback then receives the item, no
   // exception and the boxed result.
   dynamic_cast<Ovt::ServiceStub*>(stub.get())->Echo("cb", [&](Kelvo::System::ScheduledItem* it, Kelvo::Exception* e, Ovrel::Any* r) {
      called = true;
      EXPECT_NE(it, nullptr);
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(r)->GetValue(), "cb!");
   }, item);
   // the call runs on the thread pool; waiting runs it here when no pool thread took it yet
   dynamic_cast<Ovrel::PooledInvoke&>(*item).Wait();
   EXPECT_TRUE(called);
}

// A fault thrown by the implementation reaches the caller as the exception of its runtime type,
// carrying the same fault object, and is catchable by bases defined in other namespaces.
TEST_F(InProcessTest, FaultsArriveAsTheirExceptionClassesAcrossLibraries) {
   Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->reason = "r";
   impl->toThrow = worse;
   try {
      stub->Fail(1);
      FAIL() << "no fault";
   } catch (Ovt::Fault::Bad::Exception& e) {
      EXPECT_EQ(e.GetFault(), worse.get());
      EXPECT_NE(dynamic_cast<Ovt::Fault::Worse::Exception*>(&e), nullptr);
   }

   Ref<Ovt::Fault::Denied> denied(new Ovt::Fault::Denied());
   denied->privilegeId = "System.View";
   impl->toThrow = denied;
   EXPECT_THROW(stub->Deny(), Zun::Fault::NoPermission::Exception);
   EXPECT_THROW(stub->Deny(), Ovrel::Fault::SecurityError::Exception);
   EXPECT_THROW(stub->Deny(), Ovrel::RuntimeFault::Exception);

   // In the callback form the fault arrives as the exception argument instead of being thrown.
   bool sawFault = false;
   Ref<Kelvo::System::ScheduledItem> item;
   dynamic_cast<Ovt::ServiceStub*>(stub.get())->Deny([&](Kelvo::System::ScheduledItem*, Kelvo::Exception* e, Ovrel::Any*) {
      sawFault = dynamic_cast<Ovt::Fault::Denied::Exception*>(e) != nullptr;
   }, item);
   dynamic_cast<Ovrel::PooledInvoke&>(*item).Wait();
   EXPECT_TRUE(sawFault);
}

// An unregistered id raises ManagedObjectNotFound naming that id, a stub of an interface the
// object does not implement gets InvalidArgument, and unregistering makes a working stub fail like
// the unknown one.
TEST_F(InProcessTest, UnknownObjectsAndForeignMethodsAreRejected) {
   Ref<Ovrel::MoRef> missing(new Ovrel::MoRef("ovt.Service", "gone"));
   Ref<Ovt::ServiceStub> lost(new Ovt::ServiceStub(missing.get(), adapter.get(), nullptr));
   try {
      lost->Nothing();
      FAIL() << "no fault";
   } catch (Ovrel::Fault::ManagedObjectNotFound::Exception& e) {
      auto* f = static_cast<Ovrel::Fault::ManagedObjectNotFound*>(e.GetFault());
      EXPECT_EQ(f->obj->GetId(), "gone");
   }
   Ref<Ovt::SubProviderStub> wrong(new Ovt::SubProviderStub(impl->_GetRef(), adapter.get(), nullptr));
   EXPECT_THROW(wrong->Pong(), Ovrel::Fault::InvalidArgument::Exception);
   adapter->Unregister("svc-1");
   EXPECT_THROW(stub->Nothing(), Ovrel::Fault::ManagedObjectNotFound::Exception);
}

}  // namespace
