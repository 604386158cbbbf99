// What a session's collector state keeps and reads: the change index holds a
// filter's objects only while its last full snapshot stands (a filter whose
// next snapshot is full records nothing), and a failed read ends the read of
// a snapshot or of owed objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/PropertyCollectorState.h"
#include "Ovrel/ManagedInvoke.h"
#include "CollectorTestSupport.h"

using namespace CollectorTest;
using Ovrel::PropcollDetail::ChangeIndex;
using Ovrel::PropcollDetail::CollectorState;
using Ovrel::PropcollDetail::FilterPlan;
using Ovrel::PropcollDetail::FilterSnapshot;
using Ovrel::PropcollDetail::PropertyRead;

namespace {

class CollectorStateTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      std::vector<Ref<MoRef>> refs;
      for (int i = 0; i < 20; ++i) {
         Ref<TestView> view(new TestView("view-n" + std::to_string(i)));
         _server->Add(view.get());
         refs.push_back(view->_GetRef());
      }
      _list = new TestView("view-a");
      _server->Add(_list.get());
      _list->Set(refs);
   }
   Ovrel::PropcollDetail::LookupFn Lookup() {
      return [this](MoRef* ref) {
         Ref<Ovrel::ManagedObject> object;
         try {
            _server->LookupObject(ref, object);
         } catch (Kelvo::Exception&) {
         }
         return object;
      };
   }
   // Reads the property (failing from the failAt-th read on); counts the reads.
   Ovrel::PropcollDetail::ReadFn Reader(int failAt = 0) {
      return [this, failAt](Ovrel::ManagedObject* object, MoRef*, Ovrel::ManagedMethod* property) {
         PropertyRead read;
         if (failAt && ++_reads >= failAt) {
            read.kind = PropertyRead::Kind::kFailed;
            read.failure = "busy";
            return read;
         }
         if (!failAt) ++_reads;
         std::vector<Ref<Ovrel::Any>> args;
         Ovrel::InvokeManagedMethod(object, property, args, read.value);
         read.kind = PropertyRead::Kind::kValue;
         return read;
      };
   }
   FilterSnapshot Full(const std::string& id, int failAt = 0) {
      return Ovrel::PropcollDetail::TakeSnapshot(id, _spec.get(), Lookup(), Reader(failAt));
   }

   Ref<MapAdapterServer> _server{new MapAdapterServer()};
   Ref<TestView> _list;
   Ref<PropertyCollector::FilterSpec> _spec;
   int _reads = 0;
};

TEST_F(CollectorStateTest, TheIndexHoldsAFiltersObjectsOnlyWhileItsSnapshotStands) {
   _spec = ViewFilter(_list->_GetRef(), true);
   ChangeIndex index;
   const int owner = 0;
   CollectorState state(&index, &owner);
   state.AddFilter("f1", _spec);
   // no snapshot yet: its first one reads everything, no change is recorded
   EXPECT_TRUE(index.OwnersReaching("view-n3").empty());
   state.Commit({Full("f1")});
   EXPECT_EQ(index.OwnersReaching("view-n3"), std::vector<ChangeIndex::Owner>{&owner});
   EXPECT_EQ(index.OwnersReaching("view-a"), std::vector<ChangeIndex::Owner>{&owner});
   EXPECT_EQ(index.GetObjectCount(), 21u);

   struct Case {
      const char* name;
      void (*unsnapshot)(CollectorState&);
   };
   const Case cases[] = {{"stale after a failed read", [](CollectorState& s) { s.MarkStale("f1"); }},
                         {"restarted", [](CollectorState& s) { s.Restart(); }},
                         {"removed", [](CollectorState& s) { s.RemoveFilter("f1"); }},
                         {"its session ended", [](CollectorState& s) { s.Detach(); }}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (state.GetFilterCount() == 0) state.AddFilter("f1", _spec);
      state.Commit({Full("f1")});
      ASSERT_EQ(index.GetFilterCount(), 1u);
      c.unsnapshot(state);
      EXPECT_EQ(index.GetFilterCount(), 0u);
      EXPECT_TRUE(index.OwnersReaching("view-n3").empty());
   }
}

TEST_F(CollectorStateTest, AFailedReadEndsTheRead) {
   _spec = ViewFilter(_list->_GetRef(), true);
   // a full snapshot of 21 objects whose second read fails
   FilterSnapshot failed = Full("f1", 2);
   EXPECT_TRUE(failed.failed);
   EXPECT_EQ(failed.failure, "busy");
   EXPECT_EQ(_reads, 2);

   // owed objects read whole: the first failure ends the read
   CollectorState state;
   state.AddFilter("f1", _spec);
   FilterSnapshot first = Full("f1");
   Ref<PropertyCollector::UpdateSet> updates = state.Diff({first});
   Ovrel::PropcollDetail::SentUpdates sent;
   ASSERT_TRUE(Ovrel::PropcollDetail::TruncateUpdates(updates.get(), 1, sent));
   state.Commit({first}, &sent);
   ASSERT_TRUE(state.HasOwed());
   size_t budget = Ovrel::PropcollDetail::kAnyOwed;
   FilterPlan plan = state.Plan("f1", {}, budget);
   EXPECT_EQ(plan.kind, FilterPlan::Kind::kReread);
   EXPECT_EQ(plan.owed.size(), 19u);
   _reads = 0;
   FilterSnapshot owed = Ovrel::PropcollDetail::ReadPlan("f1", _spec.get(), plan, Lookup(), Reader(1));
   EXPECT_TRUE(owed.failed);
   EXPECT_EQ(_reads, 1);
}

}  // namespace
