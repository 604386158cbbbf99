// Faults and their exceptions: catching by any base, the carried fault's
// lifetime, copies and comparison.
#include "TestSupport.h"

namespace {

using Kelvo::Ref;

class FaultTest : public Registered {};

// Which handler of a chain catches a thrown fault.
template <class Handler>
bool CaughtBy(const Ovrel::MethodFault* fault) {
   // The outer catch-all swallows whatever Handler does not match, so a miss returns false instead
   // of escaping the test.
   try {
      try {
         fault->Throw();
      } catch (Handler&) {
         return true;
      }
   } catch (...) {
   }
   return false;
}

// Throw raises the exception class of the fault's runtime type, catchable as any ancestor's
// Exception up to Kelvo::Exception, but not as a sibling such as Denied or as RuntimeFault.
TEST_F(FaultTest, ThrowRaisesTheMostDerivedException) {
   Ref<Ovrel::MethodFault> worse(new Ovt::Fault::Worse());
   EXPECT_TRUE(CaughtBy<Ovt::Fault::Worse::Exception>(worse.get()));
   EXPECT_TRUE(CaughtBy<Ovt::Fault::Bad::Exception>(worse.get()));
   EXPECT_TRUE(CaughtBy<Ovrel::MethodFault::Exception>(worse.get()));
   EXPECT_TRUE(CaughtBy<Kelvo::Exception>(worse.get()));
   EXPECT_FALSE(CaughtBy<Ovt::Fault::Denied::Exception>(worse.get()));
   EXPECT_FALSE(CaughtBy<Ovrel::RuntimeFault::Exception>(worse.get()));

   // Denied's exception is also catchable as NoPermission and SecurityError, bases that come from
   // other namespaces.
   Ref<Ovrel::MethodFault> denied(new Ovt::Fault::Denied());
   EXPECT_TRUE(CaughtBy<Zun::Fault::NoPermission::Exception>(denied.get()));
   EXPECT_TRUE(CaughtBy<Ovrel::Fault::SecurityError::Exception>(denied.get()));
   Ref<Ovrel::MethodFault> invalid(new Ovt::Fault::Invalid());
   EXPECT_TRUE(CaughtBy<Ovrel::Fault::InvalidArgument::Exception>(invalid.get()));
}

// what() reads "Fault cause: " plus the fault type name and a newline, and a backtrace is captured
// when the exception is thrown.
TEST_F(FaultTest, MessageNamesTheFaultType) {
   Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   try {
      worse->Throw();
   } catch (Kelvo::Exception& e) {
      EXPECT_STREQ(e.what(), "Fault cause: ovt.fault.Worse\n");
      EXPECT_FALSE(e.GetBacktrace().empty());
   }
}

// Each exception holds one reference to its fault: CreateException and Clone each add one and
// deleting either releases one, so the count walks 1, 2, 3, 2, 1.
TEST_F(FaultTest, ExceptionsShareTheFault) {
   Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad());
   EXPECT_EQ(bad->GetRefCount(), 1);
   // CreateException returns a raw pointer that the caller owns and must delete.
   Ovrel::MethodFault::Exception* created = bad->CreateException();
   EXPECT_EQ(bad->GetRefCount(), 2);
   EXPECT_NE(dynamic_cast<Ovt::Fault::Bad::Exception*>(created), nullptr);
   std::unique_ptr<Kelvo::Throwable> clone(created->Clone());
   EXPECT_EQ(bad->GetRefCount(), 3);
   EXPECT_NE(dynamic_cast<Ovt::Fault::Bad::Exception*>(clone.get()), nullptr);
   delete created;
   EXPECT_EQ(bad->GetRefCount(), 2);
   clone.reset();
   EXPECT_EQ(bad->GetRefCount(), 1);
}

// A cloned exception keeps the fault alive after its last Ref leaves scope; the clone then holds
// the only reference, and rethrowing it carries the same fault object.
TEST_F(FaultTest, FaultOutlivesItsCreatorWhileAnExceptionCarriesIt) {
   std::unique_ptr<Kelvo::Throwable> kept;
   Ovrel::MethodFault* raw = nullptr;
   {
      Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad());
      bad->reason = "kept";
      raw = bad.get();
      try {
         bad->Throw();
      } catch (Ovrel::MethodFault::Exception& e) {
         kept.reset(e.Clone());
      }
   }
   auto* e = dynamic_cast<Ovt::Fault::Bad::Exception*>(kept.get());
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(e->GetFault(), raw);
   EXPECT_EQ(static_cast<Ovt::Fault::Bad*>(e->GetFault())->reason, "kept");
   EXPECT_EQ(raw->GetRefCount(), 1);
   try {
      kept->Throw();
   } catch (Ovt::Fault::Bad::Exception& again) {
      EXPECT_EQ(again.GetFault(), raw);
   }
}

// _Clone on a fault deep-copies faultCause, keeping its runtime class, copies the faultMessage
// array and optional values, and the copy still compares equal.
TEST_F(FaultTest, CopyClonesCauseAndMessages) {
   Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->faultCause = new Ovt::Fault::Bad();
   worse->GetFaultMessage()->Append(new Ovrel::LocalizableMessage());
   worse->level.SetValue(3);
   Ref<Ovt::Fault::Worse> copy(static_cast<Ovt::Fault::Worse*>(worse->_Clone()));
   ASSERT_NE(copy->faultCause, nullptr);
   EXPECT_NE(copy->faultCause.get(), worse->faultCause.get());
   EXPECT_NE(dynamic_cast<Ovt::Fault::Bad*>(copy->faultCause.get()), nullptr);
   EXPECT_NE(copy->faultMessage.get(), worse->faultMessage.get());
   EXPECT_EQ(copy->level.GetValue(), 3);
   EXPECT_TRUE(copy->_IsEqual(worse.get(), false));
}

// The inherited members msg and reason decide before Worse's own; level set only on a passes the
// partial match but fails the full one, and a plain Bad never equals a Worse.
TEST_F(FaultTest, EqualityIsBaseFirstThenOwnProperties) {
   Ovt::Fault::Worse a, b;
   EXPECT_TRUE(a._IsEqual(&b, false));
   a.msg = "differs in the base";
   EXPECT_FALSE(a._IsEqual(&b, true));
   a.msg = b.msg;
   a.reason = "bad level";
   EXPECT_FALSE(a._IsEqual(&b, true));
   a.reason = b.reason;
   a.level.SetValue(1);
   EXPECT_TRUE(a._IsEqual(&b, true));
   EXPECT_FALSE(a._IsEqual(&b, false));
   Ovt::Fault::Bad plain;
   EXPECT_FALSE(plain._IsEqual(&a, false));
}

// Diff paths follow the same base-first order; a cause set on one side only is reported at
// f.faultCause without descending into it.
TEST_F(FaultTest, DifferencesGoThroughTheGenericWalker) {
   Ovt::Fault::Worse a, b;
   a.msg = "m";
   a.reason = "r";
   a.level.SetValue(2);
   a.faultCause = new Ovt::Fault::Bad();
   Ovrel::PropertyDiffSet diffs;
   a._DiffProperties(&b, "f", diffs);
   EXPECT_EQ(diffs.GetPaths(), (std::vector<std::string>{"f.msg", "f.faultCause", "f.reason", "f.level"}));

   Ovt::Fault::Denied d1, d2;
   d1.privilegeId = "p";
   d1.who.SetValue("w");
   Ovrel::PropertyDiffSet more;
   d1._DiffProperties(&d2, "", more);
   EXPECT_EQ(more.GetPaths(), (std::vector<std::string>{".privilegeId", ".who"}));
}

}  // namespace

namespace {

// The exception constructor takes the fault's values and builds the fault itself, holding its only
// reference; the fault keeps the same entity MoRef, not a copy.
TEST_F(FaultTest, FaultsBuildFromTheirValuesAndSoDoTheirExceptions) {
   Ref<Ovrel::MoRef> entity(new Ovrel::MoRef("zun.ServiceInstance", "si"));
   Zun::Fault::InvalidName::Exception e("bad name", entity.get());
   auto* fault = dynamic_cast<Zun::Fault::InvalidName*>(e.GetFault());
   ASSERT_NE(fault, nullptr);
   EXPECT_EQ(fault->name, "bad name");
   EXPECT_EQ(fault->entity.get(), entity.get());
   EXPECT_EQ(fault->GetRefCount(), 1);

   // NotAuthenticated takes entity, privilege id and missing privilege in that order, and its
   // exception is caught as a SecurityError.
   Ref<Zun::Fault::NotAuthenticated> na(new Zun::Fault::NotAuthenticated(entity.get(), "System.View", nullptr));
   EXPECT_EQ(na->privilegeId, "System.View");
   EXPECT_EQ(na->missingPrivilege, nullptr);
   EXPECT_TRUE(CaughtBy<Ovrel::Fault::SecurityError::Exception>(na.get()));
}

}  // namespace
