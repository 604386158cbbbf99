// What the property collector's tests share: list views as the watched
// objects (their "view" property names other objects), an in-test adapter
// server (its validators and response filters set by the test), the answer
// of a parked wait, filters on a view, and a fixture that calls the
// collector in sessions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/PropertyCollector.h"
#include "Ovrel/Type.h"

namespace CollectorTest {

using Kelvo::Ref;
using Ovrel::DataArray;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;


// A list view whose "view" list lives in _refs, guarded by _mutex; the tests change it only
// through Set, and the collector reads it through GetView.
class TestView : public Zun::View::ListView, public Ovrel::ManagedObjectImpl {
public:
   explicit TestView(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void Destroy() override {}
   // Builds a new array under _mutex on each call, so a Set on another thread changes neither the
   // array being filled nor one already returned.
   void GetView(Ref<DataArray<MoRef>>& result) override {
      std::lock_guard<std::mutex> g(_mutex);
      result = new DataArray<MoRef>();
      for (const auto& ref : _refs) result->Append(ref.get());
   }
   // Does nothing: the tests change lists only through Set.
   void Modify(DataArray<MoRef>*, DataArray<MoRef>*, Ref<DataArray<MoRef>>&) override {}
   // Changes the list under the write lock and records the assignment.
   void Set(std::vector<Ref<MoRef>> refs) {
      // The object's write guard is taken first and held to the end, across both the swap under
      // _mutex and the record of the assignment.
      Kelvo::System::WriteGuard guard(*this);
      {
         std::lock_guard<std::mutex> g(_mutex);
         _refs = std::move(refs);
      }
      // Runs after _mutex is released but still under the write guard, so the list is already
      // swapped when the "view" assignment is recorded.
      _RecordAssign("view");
   }

private:
   // Guards only _refs; it is separate from the object's write guard taken in Set.
   std::mutex _mutex;
   std::vector<Ref<MoRef>> _refs;
};

// An adapter server backed by a map from ref id to object, with two hooks the test installs; every
// member is read or written under _mutex.
class MapAdapterServer : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   void Add(Ovrel::ManagedObject* object) {
      std::lock_guard<std::mutex> g(_mutex);
      // Keyed by the ref's id: adding a second object with the same id replaces the first.
      _objects[object->_GetRef()->GetId()] = object;
   }
   void Remove(const std::string& id) {
      std::lock_guard<std::mutex> g(_mutex);
      _objects.erase(id);
   }
   using ValidateFn = std::function<bool(Ovrel::Activation*)>;
   using FilterFn = std::function<void(Ovrel::Activation*, Ovrel::Any*, Ref<Ovrel::Any>&)>;
   void SetValidator(ValidateFn validate) {
      std::lock_guard<std::mutex> g(_mutex);
      _validate = std::move(validate);
   }
   void SetFilter(FilterFn filter) {
      std::lock_guard<std::mutex> g(_mutex);
      _filter = std::move(filter);
   }
   void Invoke(Ovrel::Activation*) override {}
   void Invoke_Task(Ovrel::Activation*) override {}
   // Copies the hook under the lock and calls it outside it, so a hook may sleep or call
   // SetValidator without holding other callers up or deadlocking on the non-recursive mutex.
   // Without a hook every call passes.
   bool Validate(Ovrel::Activation* activation) override {
      ValidateFn validate;
      {
         std::lock_guard<std::mutex> g(_mutex);
         validate = _validate;
      }
      return !validate || validate(activation);
   }
   // The hook is copied and called outside the lock, as in Validate.
   void FilterResponse(Ovrel::Activation* activation, Ovrel::Any* value, Ref<Ovrel::Any>& replacement) override {
      FilterFn filter;
      {
         std::lock_guard<std::mutex> g(_mutex);
         filter = _filter;
      }
      // Starts as the value itself, so without a hook the response goes out unchanged; a hook may
      // overwrite it.
      replacement = value;
      if (filter) filter(activation, value, replacement);
   }
   // Registered validators and filters are ignored; only the test's hooks act.
   void AddValidator(Ovrel::ActivationValidator*) override {}
   void AddResponseFilter(Ovrel::ActivationResponseFilter*) override {}
   void LookupObject(MoRef* ref, Ref<Ovrel::ManagedObject>& out) override {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _objects.find(ref->GetId());
      // An unknown id throws NotFoundException; the state tests' lookup catches it and returns a
      // null object instead.
      if (it == _objects.end()) throw Kelvo::NotFoundException("Object not found");
      out = it->second;
   }
   void RegisterObject(Ovrel::ManagedObject* object) override {
      // The object is in the map before its registration is announced.
      Add(object);
      Ovrel::NotifyRegistrationChanged(object, true);
   }
   void UnregisterObject(Ovrel::ManagedObject* object) override {
      // Removed from the map before the object is told and the unregistration is announced.
      Remove(object->_GetRef()->GetId());
      object->_Unregistered();
      Ovrel::NotifyRegistrationChanged(object, false);
   }

private:
   std::mutex _mutex;
   std::map<std::string, Ref<Ovrel::ManagedObject>> _objects;
   ValidateFn _validate;
   FilterFn _filter;
};

// The answer a parked wait gets through its call's response.
class WaitAnswer : public Ovrel::ActivationResponse, public Kelvo::ObjectImpl {
public:
   void SendResult(Ovrel::Any* result) override {
      // The result is taken as an UpdateSet, and a null result arrives as a null set with no
      // fault.
      Done(Ref<PropertyCollector::UpdateSet>(static_cast<PropertyCollector::UpdateSet*>(result)), nullptr);
   }
   // A fault leaves result null.
   void SendFault(Ovrel::MethodFault* fault) override { Done(nullptr, fault); }
   // False when no answer came within seconds.
   bool WaitFor(int seconds) {
      std::unique_lock<std::mutex> lock(_mutex);
      // The predicate checks _count, so an answer that came before WaitFor is still seen and a
      // spurious wakeup does not end the wait early.
      return _done.wait_for(lock, std::chrono::seconds(seconds), [this] { return _count > 0; });
   }
   bool IsAnswered() {
      std::lock_guard<std::mutex> g(_mutex);
      return _count > 0;
   }
   Ref<PropertyCollector::UpdateSet> result;
   Ref<Ovrel::MethodFault> fault;
   // Counts the answers; a second answer would raise it to 2 and replace result and fault.
   int _count = 0;

private:
   // Result and fault are set together under the lock, so a reader holding it never sees one
   // answer's result with another's fault.
   void Done(Ref<PropertyCollector::UpdateSet> r, Ovrel::MethodFault* f) {
      std::lock_guard<std::mutex> g(_mutex);
      ++_count;
      result = std::move(r);
      fault = f;
      _done.notify_all();
   }
   std::mutex _mutex;
   std::condition_variable _done;
};

// The collector's name for the ListView type, used as both the property type and the traversal
// type.
inline std::string ListViewType() { return Ovrel::GetMoType<Zun::View::ListView>()->GetName(); }

// Without traverse the filter reports the "view" property of the given view alone. With traverse
// the start object is skipped and the traversal follows its "view" list to the views it names,
// whose own "view" is reported: in the limits tests, view-a listing 120 views yields 120 object
// updates.
inline Ref<PropertyCollector::FilterSpec> ViewFilter(MoRef* view, bool traverse) {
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
inline std::vector<std::string> Describe(PropertyCollector::UpdateSet* set) {
   std::vector<std::string> out;
   if (!set || !set->filterSet) return out;
   for (const auto& fu : set->filterSet->GetElements()) {
      auto* filterUpdate = static_cast<PropertyCollector::FilterUpdate*>(fu.get());
      for (const auto& ou : filterUpdate->GetObjectSet()->GetElements()) {
         auto* update = static_cast<PropertyCollector::ObjectUpdate*>(ou.get());
         // Indexed by Kind's integer value, so this table's order has to follow the order of
         // Kind's values.
         static const char* kinds[] = {"modify", "enter", "leave"};
         std::string text = std::string(kinds[static_cast<int>(update->kind)]) + " " + update->obj->GetId();
         for (const auto& c : update->GetChangeSet()->GetElements()) {
            auto* change = static_cast<PropertyCollector::PropertyChange*>(c.get());
            auto* refs = dynamic_cast<DataArray<MoRef>*>(change->val.get());
            // A value that is not a MoRef array prints "?"; a view listing one ref prints, for
            // example, "modify view-n3 view=1".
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
      Ovrel::PropertyCollectorConfig config;
      // Caps each session at 3 filters.
      config.maxFiltersPerSession = 3;
      Ovrel::CreatePropertyCollector("test-collector", _server.get(), config, _collector);
      // Registered with the server so that lookups of the collector's ref find it.
      _server->RegisterObject(dynamic_cast<Ovrel::ManagedObject*>(_collector.get()));
      for (const char* id : {"view-a", "view-b", "view-c"}) {
         Ref<TestView> view(new TestView(id));
         _server->Add(view.get());
         _views[id] = view;
      }
   }
   void TearDown() override {
      // A test that already cleared _collector skips the teardown.
      if (!_collector) return;
      _server->UnregisterObject(dynamic_cast<Ovrel::ManagedObject*>(_collector.get()));
      // A delivery under way holds the collector and still reads through the
      // server and this fixture: they go only once it has ended.
      Kelvo::WeakRef<PropertyCollector> collector(_collector);
      // Only a weak reference is left here; the loop polls every 2 ms, for up to 30 s, until
      // nothing else holds the collector.
      _collector = nullptr;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (collector.Promote() && std::chrono::steady_clock::now() < deadline)
         std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_FALSE(collector.Promote()) << "a delivery still holds the collector 30 s after its unregistration";
   }
   Ref<MoRef> RefOf(const std::string& id) { return Ref<MoRef>(_views[id]->_GetRef()); }
   Ref<PropertyCollector::UpdateSet> Wait(const std::string& version, int seconds) {
      Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
      options->maxWaitSeconds = seconds;
      Ref<PropertyCollector::UpdateSet> result;
      // An empty version is sent as no version at all, which the limits tests use for a fresh
      // start.
      _collector->WaitForUpdatesEx(version.empty() ? Kelvo::Optional<std::string>() : version, options.get(), result);
      return result;
   }

   // Runs fn as a call of the session (its activation current, answered
   // through answer). Any thread may call it.
   template <class Fn>
   auto InSession(const std::string& session, Fn fn, WaitAnswer* answer = nullptr) {
      // Each call builds a new session with the given name and a new activation aimed at the
      // collector; ActivationOnStack keeps it current while fn runs.
      Ref<Ovrel::SessionImpl> s(new Ovrel::SessionImpl(session));
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      Ref<Ovrel::Activation> activation(new Ovrel::Activation(s.get(), dynamic_cast<Ovrel::ManagedObject*>(
                                                                         _collector.get())->_GetRef(),
                                                              nullptr, {}, context.get(), answer));
      Ovrel::ActivationOnStack current(activation.get(), nullptr);
      {
         std::lock_guard<std::mutex> g(_activationsMutex);
         // Kept until the fixture goes, so a parked wait's activation stays alive after this call
         // returns; the mutex is there because any thread may call InSession.
         _activations.push_back(activation);
      }
      return fn();
   }
   // A wait of the session: its result when it answered at once, otherwise
   // null and parked is set (its answer comes through answer).
   Ref<PropertyCollector::UpdateSet> WaitOrPark(const std::string& session, const std::string& version, int seconds,
                                                WaitAnswer* answer, bool& parked) {
      return InSession(session, [&] {
         Ref<PropertyCollector::UpdateSet> result = Wait(version, seconds);
         parked = Ovrel::GetCurrentActivation()->IsAnswered();
         return result;
      }, answer);
   }
   Ref<MoRef> FilterIn(const std::string& session, const std::string& view, bool traverse = false) {
      return InSession(session, [&] {
         Ref<MoRef> filter;
         _collector->CreateFilter(ViewFilter(RefOf(view).get(), traverse).get(), false, filter);
         return filter;
      });
   }
   Ref<PropertyCollector::UpdateSet> WaitIn(const std::string& session, const std::string& version, int seconds) {
      return InSession(session, [&] { return Wait(version, seconds); });
   }
   // A wait of the session that parks: its answer comes through the result.
   Ref<WaitAnswer> ParkIn(const std::string& session, const std::string& version, int seconds) {
      // The wait's answer comes through this object, which the caller waits on with WaitFor.
      Ref<WaitAnswer> answer(new WaitAnswer());
      bool parked = false;
      Ref<PropertyCollector::UpdateSet> at_once = WaitOrPark(session, version, seconds, answer.get(), parked);
      // EXPECT rather than ASSERT, so the answer is returned even when the wait did not park.
      EXPECT_FALSE(at_once);
      EXPECT_TRUE(parked) << "the wait did not park";
      return answer;
   }

   Ref<MapAdapterServer> _server;
   Ref<PropertyCollector> _collector;
   std::map<std::string, Ref<TestView>> _views;
   std::mutex _activationsMutex;
   std::vector<Ref<Ovrel::Activation>> _activations;
};

}  // namespace CollectorTest
