// Activations, the adapter-server slot, the loopback transport, the
// invalid-type fault and the skip-unset formatter.
#include <gtest/gtest.h>

#include "Ovrel/AdapterServer.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InvalidTypeFault.h"
#include "Ovrel/LoopbackTransport.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/SkipUnsetFormatter.h"

using Kelvo::Ref;

namespace {

// Registers static types once for the suite. Make builds an activation on a fixed object
// reference, with a session only when a name is given.
class ActivationTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }
   static Ref<Ovrel::Activation> Make(const char* session) {
      Ref<Ovrel::Session> s(session ? new Ovrel::SessionImpl(session) : nullptr);
      return Ref<Ovrel::Activation>(
         new Ovrel::Activation(s.get(), new Ovrel::MoRef("t.T", "id-1"), nullptr, {}, nullptr, nullptr));
   }
};

// ActivationOnStack sets the current activation for its scope and restores the previous one on
// exit, back down to null. An activation built without a session must report an empty session id.
TEST_F(ActivationTest, CurrentActivationFollowsNestedScopes) {
   EXPECT_EQ(Ovrel::GetCurrentActivation(), nullptr);
   auto outer = Make("s1");
   auto inner = Make(nullptr);
   {
      Ovrel::ActivationOnStack a(outer.get(), nullptr);
      EXPECT_EQ(Ovrel::GetCurrentActivation(), outer.get());
      {
         Ovrel::ActivationOnStack b(inner.get(), nullptr);
         EXPECT_EQ(Ovrel::GetCurrentActivation(), inner.get());
      }
      EXPECT_EQ(Ovrel::GetCurrentActivation(), outer.get());
   }
   EXPECT_EQ(Ovrel::GetCurrentActivation(), nullptr);
   EXPECT_EQ(outer->GetSessionId(), "s1");
   EXPECT_EQ(inner->GetSessionId(), "");
}

// Span fields set on a request context read back unchanged; a fresh context and a null one both
// give an empty span.
TEST_F(ActivationTest, SpanContextTravelsInTheRequestContext) {
   Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
   EXPECT_TRUE(Ovrel::GetSpanContext(context.get()).IsEmpty());
   EXPECT_TRUE(Ovrel::GetSpanContext(nullptr).IsEmpty());
   Kelvo::SpanContext carried;
   carried.fields = {{"trace-id", "abc"}, {"span-id", "42"}};
   Ovrel::SetSpanContext(*context, carried);
   EXPECT_EQ(Ovrel::GetSpanContext(context.get()).fields, carried.fields);
}

// Invoke_Task throws a SystemError fault when the session is named refuse; otherwise it sends a
// string result and then a null one. Every other override does nothing or accepts.
class RefusingServer : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   void Invoke(Ovrel::Activation*) override {}
   void Invoke_Task(Ovrel::Activation* a) override {
      if (a->GetSessionId() == "refuse") {
         Ref<Ovrel::Fault::SystemError> f(new Ovrel::Fault::SystemError("full"));
         f->Throw();
      }
      Ref<Ovrel::Any> value(new Ovrel::Primitive<std::string>("answer"));
      a->GetResponse()->SendResult(value.get());
      a->GetResponse()->SendResult(nullptr);
   }
   bool Validate(Ovrel::Activation*) override { return true; }
   void FilterResponse(Ovrel::Activation*, Ovrel::Any* v, Ref<Ovrel::Any>& r) override { r = v; }
   void AddValidator(Ovrel::ActivationValidator*) override {}
   void AddResponseFilter(Ovrel::ActivationResponseFilter*) override {}
   void LookupObject(Ovrel::MoRef*, Ref<Ovrel::ManagedObject>&) override {}
   void RegisterObject(Ovrel::ManagedObject*) override {}
   void UnregisterObject(Ovrel::ManagedObject*) override {}
};

TEST_F(ActivationTest, LoopbackCallsAnswerTheResponseOnceEvenWhenRefused) {
   Ref<RefusingServer> server(new RefusingServer());
   // Sets and clears the global adapter-server slot; SendCall below takes the server directly, so
   // the slot stays empty for it.
   Ovrel::SetAdapterServer(server.get());
   EXPECT_EQ(Ovrel::GetAdapterServer().get(), server.get());
   Ovrel::SetAdapterServer(nullptr);
   EXPECT_EQ(Ovrel::GetAdapterServer(), nullptr);

   struct Row {
      const char* session;
      bool fault;
      int answers;
   };
   // refuse expects a fault and one answer. accept expects no fault and two answers counted, with
   // GetResult still holding the first string even though a null result followed.
   for (const Row& row : {Row{"refuse", true, 1}, Row{"accept", false, 2}}) {
      SCOPED_TRACE(row.session);
      Ref<Ovrel::RecordingResponse> response(new Ovrel::RecordingResponse());
      Ref<Ovrel::Session> session(new Ovrel::SessionImpl(row.session));
      Ovrel::SendCall(*server, session.get(), nullptr, nullptr, {}, nullptr, response.get());
      // The test expects the call to be answered already, with no waiting, once SendCall returns.
      EXPECT_TRUE(response->WaitAnswered(0));
      EXPECT_EQ(response->HasFault(), row.fault);
      EXPECT_EQ(response->GetAnswerCount(), row.answers);
      if (!row.fault) {
         auto* first = dynamic_cast<Ovrel::Primitive<std::string>*>(response->GetResult().get());
         ASSERT_NE(first, nullptr);
         EXPECT_EQ(first->GetValue(), "answer");
      }
   }
}

// InvalidType must be registered as a subtype of InvalidArgument and caught through
// InvalidArgument's exception carrying the same fault object. Its clone compares equal until one
// field changes.
TEST_F(ActivationTest, InvalidTypeIsAnInvalidArgumentFault) {
   auto* type = Ovrel::TypeMap::Get().GetTypeNoLock("ostra.fault.InvalidType");
   ASSERT_NE(type, nullptr);
   EXPECT_TRUE(type->IsA(Ovrel::GetDoType<Ovrel::Fault::InvalidArgument>()));
   Ref<Ovrel::Fault::InvalidType> fault(new Ovrel::Fault::InvalidType("wrong"));
   EXPECT_EQ(fault->_GetType(), type);
   try {
      fault->Throw();
   } catch (Ovrel::Fault::InvalidArgument::Exception& e) {
      EXPECT_EQ(e.GetFault(), fault.get());
   }
   Ref<Ovrel::Fault::InvalidType> copy(static_cast<Ovrel::Fault::InvalidType*>(fault->_Clone()));
   EXPECT_TRUE(Ovrel::AreEqualAnys(copy.get(), fault.get()));
   copy->argument = std::string("other");
   EXPECT_FALSE(Ovrel::AreEqualAnys(copy.get(), fault.get()));
}

TEST_F(ActivationTest, SkipUnsetFormatterLeavesOutWhatIsNotSet) {
   Ref<Ovrel::Fault::SystemError> system(new Ovrel::Fault::SystemError("disk"));
   system->msg = "failed";
   Ref<Ovrel::Fault::InvalidArgument> invalid(new Ovrel::Fault::InvalidArgument());
   Ref<Ovrel::Fault::ManagedObjectNotFound> notFound(new Ovrel::Fault::ManagedObjectNotFound());
   notFound->obj = new Ovrel::MoRef("t.T", "id-1");
   Ref<Ovrel::Primitive<std::string>> text(new Ovrel::Primitive<std::string>("plain"));
   struct Row {
      Ovrel::Any* value;
      const char* text;
   };
   // Expected texts show the type name in parentheses. msg appears even as an empty string on a
   // fresh fault, fields not set are left out, a MoRef prints as quoted type:id, and null prints
   // as null.
   const Row rows[] = {
      {system.get(), "(ostra.fault.SystemError) { msg = \"failed\", reason = \"disk\" }"},
      {invalid.get(), "(ostra.fault.InvalidArgument) { msg = \"\" }"},
      {notFound.get(), "(ostra.fault.ManagedObjectNotFound) { msg = \"\", obj = 't.T:id-1' }"},
      {text.get(), "\"plain\""},
      {nullptr, "null"},
   };
   for (const Row& row : rows) EXPECT_EQ(Ovrel::SkipUnsetFormatter::Format(row.value), row.text);
}

}  // namespace
