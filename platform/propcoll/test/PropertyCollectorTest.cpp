// The runtime's property collector on a small in-test adapter server: list
// views as the watched objects (their "view" property names other objects),
// filters with and without traversal, long-poll waits, time-outs, cancel and
// the end of waits when the collector is unregistered.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/PropertyCollector.h"
#include "Ovrel/Type.h"

using Kelvo::Ref;
using Ovrel::DataArray;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;
using Kind = PropertyCollector::ObjectUpdate::Kind;

namespace {

class TestView : public Zun::View::ListView, public Ovrel::ManagedObjectImpl {
public:
   explicit TestView(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void Destroy() override {}
   void GetView(Ref<DataArray<MoRef>>& result) override {
      std::lock_guard<std::mutex> g(_mutex);
      result = new DataArray<MoRef>();
      for (const auto& ref : _refs) result->Append(ref.get());
   }
   void Modify(DataArray<MoRef>*, DataArray<MoRef>*, Ref<DataArray<MoRef>>&) override {}
   // Changes the list under the write lock and records the assignment.
   void Set(std::vector<Ref<MoRef>> refs) {
      Kelvo::System::WriteGuard guard(*this);
      {
         std::lock_guard<std::mutex> g(_mutex);
         _refs = std::move(refs);
      }
      _RecordAssign("view");
   }

private:
   std::mutex _mutex;
   std::vector<Ref<MoRef>> _refs;
};

class MapAdapterServer : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   void Add(Ovrel::ManagedObject* object) {
      std::lock_guard<std::mutex> g(_mutex);
      _objects[object->_GetRef()->GetId()] = object;
   }
   void Remove(const std::string& id) {
      std::lock_guard<std::mutex> g(_mutex);
      _objects.erase(id);
   }
   void Invoke(Ovrel::Activation*) override {}
   void Invoke_Task(Ovrel::Activation*) override {}
   bool Validate(Ovrel::Activation*) override { return true; }
   void FilterResponse(Ovrel::Activation*, Ovrel::Any*, Ref<Ovrel::Any>&) override {}
   void AddValidator(Ovrel::ActivationValidator*) override {}
   void AddResponseFilter(Ovrel::ActivationResponseFilter*) override {}
   void LookupObject(MoRef* ref, Ref<Ovrel::ManagedObject>& out) override {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _objects.find(ref->GetId());
      if (it == _objects.end()) throw Kelvo::NotFoundException("Object not found");
      out = it->second;
   }
   void RegisterObject(Ovrel::ManagedObject* object) override { Add(object); }
   void UnregisterObject(Ovrel::ManagedObject* object) override {
      Remove(object->_GetRef()->GetId());
      object->_Unregistered();
   }

private:
   std::mutex _mutex;
   std::map<std::string, Ref<Ovrel::ManagedObject>> _objects;
};

std::string ListViewType() { return Ovrel::GetMoType<Zun::View::ListView>()->GetName(); }

Ref<PropertyCollector::FilterSpec> ViewFilter(MoRef* view, bool traverse) {
   Ref<PropertyCollector::PropertySpec> property(new PropertyCollector::PropertySpec());
   property->type = ListViewType();
   property->GetPathSet()->Append("view");
   Ref<PropertyCollector::ObjectSpec> object(new PropertyCollector::ObjectSpec());
   object->obj = view;
   if (traverse) {
      Ref<PropertyCollector::TraversalSpec> traversal(new PropertyCollector::TraversalSpec());
      traversal->name = std::string("zelta.views");
      traversal->type = ListViewType();
      traversal->path = "view";
      traversal->skip = false;
      object->skip = true;
      object->GetSelectSet()->Append(traversal.get());
   }
   Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   spec->GetPropSet()->Append(property.get());
   spec->GetObjectSet()->Append(object.get());
   return spec;
}

// "kind id path=count" per object update of every filter, in order.
std::vector<std::string> Describe(PropertyCollector::UpdateSet* set) {
   std::vector<std::string> out;
   if (!set || !set->filterSet) return out;
   for (const auto& fu : set->filterSet->GetElements()) {
      auto* filterUpdate = static_cast<PropertyCollector::FilterUpdate*>(fu.get());
      for (const auto& ou : filterUpdate->GetObjectSet()->GetElements()) {
         auto* update = static_cast<PropertyCollector::ObjectUpdate*>(ou.get());
         static const char* kinds[] = {"modify", "enter", "leave"};
         std::string text = std::string(kinds[static_cast<int>(update->kind)]) + " " + update->obj->GetId();
         for (const auto& c : update->GetChangeSet()->GetElements()) {
            auto* change = static_cast<PropertyCollector::PropertyChange*>(c.get());
            auto* refs = dynamic_cast<DataArray<MoRef>*>(change->val.get());
            text += " " + change->name + "=" + (refs ? std::to_string(refs->GetCollectionLength()) : "?");
         }
         out.push_back(text);
      }
   }
   return out;
}

class PropertyCollectorTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      _server = new MapAdapterServer();
      Ovrel::CreatePropertyCollector("test-collector", _server.get(), _collector);
      _server->RegisterObject(dynamic_cast<Ovrel::ManagedObject*>(_collector.get()));
      for (const char* id : {"view-a", "view-b", "view-c"}) {
         Ref<TestView> view(new TestView(id));
         _server->Add(view.get());
         _views[id] = view;
      }
   }
   void TearDown() override {
      if (_collector) _server->UnregisterObject(dynamic_cast<Ovrel::ManagedObject*>(_collector.get()));
   }
   Ref<MoRef> RefOf(const std::string& id) { return Ref<MoRef>(_views[id]->_GetRef()); }
   Ref<PropertyCollector::UpdateSet> Wait(const std::string& version, int seconds) {
      Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
      options->maxWaitSeconds = seconds;
      Ref<PropertyCollector::UpdateSet> result;
      _collector->WaitForUpdatesEx(version.empty() ? Kelvo::Optional<std::string>() : version, options.get(), result);
      return result;
   }

   Ref<MapAdapterServer> _server;
   Ref<PropertyCollector> _collector;
   std::map<std::string, Ref<TestView>> _views;
};

TEST_F(PropertyCollectorTest, EnterThenARecordedAssignReachesTheWaiter) {
   Ref<MoRef> filter;
   _collector->CreateFilter(ViewFilter(RefOf("view-a").get(), false).get(), false, filter);
   ASSERT_TRUE(filter);
   Ref<PropertyCollector::UpdateSet> first = Wait("", 5);
   ASSERT_TRUE(first);
   EXPECT_EQ(Describe(first.get()), std::vector<std::string>{"enter view-a view=0"});

   auto waiter = std::async(std::launch::async, [&] { return Wait(first->version, 10); });
   std::this_thread::sleep_for(std::chrono::milliseconds(100));
   _views["view-a"]->Set({RefOf("view-b"), RefOf("view-c")});
   ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
   Ref<PropertyCollector::UpdateSet> second = waiter.get();
   EXPECT_EQ(Describe(second.get()), std::vector<std::string>{"modify view-a view=2"});
   EXPECT_NE(second->version, first->version);

   // an assignment that leaves the value as it was reports nothing
   _views["view-a"]->Set({RefOf("view-b"), RefOf("view-c")});
   EXPECT_FALSE(Wait(second->version, 0));
}

TEST_F(PropertyCollectorTest, TraversalEntersAndLeavesTheReachedObjects) {
   _views["view-a"]->Set({RefOf("view-b")});
   Ref<MoRef> filter;
   _collector->CreateFilter(ViewFilter(RefOf("view-a").get(), true).get(), false, filter);
   Ref<PropertyCollector::UpdateSet> set = Wait("", 5);
   EXPECT_EQ(Describe(set.get()), std::vector<std::string>{"enter view-b view=0"});
   _views["view-a"]->Set({RefOf("view-c")});
   set = Wait(set->version, 5);
   EXPECT_EQ(Describe(set.get()), (std::vector<std::string>{"enter view-c view=0", "leave view-b"}));
   // an object that disappears leaves
   _server->Remove("view-c");
   _views["view-a"]->Set({RefOf("view-c")});
   set = Wait(set->version, 5);
   EXPECT_EQ(Describe(set.get()), std::vector<std::string>{"leave view-c"});

   _collector->DestroyPropertyFilter(filter.get());
   EXPECT_THROW(_collector->DestroyPropertyFilter(filter.get()), Ovrel::Fault::ManagedObjectNotFound::Exception);
}

TEST_F(PropertyCollectorTest, WaitEndsAtMaxWaitSecondsOnCancelAndOnUnregister) {
   Ref<MoRef> filter;
   _collector->CreateFilter(ViewFilter(RefOf("view-a").get(), false).get(), false, filter);
   std::string version = Wait("", 1)->version;

   auto start = std::chrono::steady_clock::now();
   EXPECT_FALSE(Wait(version, 1));
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
   EXPECT_THROW(Wait("no-such-version", 1), Ovrel::Core::InvalidCollectorVersion::Exception);

   auto canceled = std::async(std::launch::async, [&] { return Wait(version, 30); });
   std::this_thread::sleep_for(std::chrono::milliseconds(100));
   _collector->CancelWaitForUpdates();
   ASSERT_EQ(canceled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
   EXPECT_THROW(canceled.get(), Ovrel::Core::RequestCanceled::Exception);

   auto stopped = std::async(std::launch::async, [&] { return Wait(version, 30); });
   std::this_thread::sleep_for(std::chrono::milliseconds(100));
   _server->UnregisterObject(dynamic_cast<Ovrel::ManagedObject*>(_collector.get()));
   ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
   EXPECT_THROW(stopped.get(), Ovrel::Core::RequestCanceled::Exception);
   _collector = nullptr;
}

TEST(PropertyCollectorConfig, LimitDefaultsWithoutApplication) {
   EXPECT_EQ(Ovrel::GetPropertyCollectorConfig().maxWaitSecondsLimit, 900);
}

}  // namespace
