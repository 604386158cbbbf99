// The property-collector service of a manager connection: one long-poll loop
// (its own thread and its own HTTP connection to the manager) that keeps one
// filter at the manager's property collector per registered listener and
// hands each listener the object updates of its filter.
//
// Register asks the listener for its filter (GetFilterSpec) and creates it
// at the manager before it returns (failures are thrown: a fault, or
// Kelvo::InvalidStateException once the service is stopped). The loop calls
// WaitForUpdatesEx with the last version and the service's wait bound;
// every object update of a filter goes to its listener (OnObjectUpdate, in
// the manager's order; an exception it throws is logged and the remaining
// updates of that filter are skipped), then the listener's OnUpdatesDone.
// A wait that fails (the manager unreachable, a fault such as a lost filter
// or an unknown version) makes the loop start over once the manager answers
// again: it asks every listener for its filter anew, creates the filters
// and waits from version "" (every object enters again). Unregister destroys
// the listener's filter (best effort); without listeners the loop ends (the
// pending wait is cancelled) and the next Register starts it again. Stop
// ends the loop: it cancels the pending wait and waits for the loop to leave
// (bounded), destroys the filters and refuses later registrations. Listener calls never happen after
// Unregister of that listener has returned, nor after Stop has returned
// (unless a listener call outlasts Stop's bound; that is logged). A wait
// that a cancel misses ends by its maxWaitSeconds; Stop does not wait for it.
//
// _GetDatastoreContainerView: the manager's container view of every
// datastore (ViewManager.CreateContainerView of the service content's root
// folder, type "Datastore", recursive), made on first use and kept. A wait
// that failed may mean that the manager lost the session and its views:
// the first call after such a failure (the start-over asks the listeners
// for their filters, so it comes then) makes the view anew and destroys the
// previous one, best effort.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/PropertyPath.h"
#include "Ovrel/Stub.h"
#include "Zun/Types.h"

namespace PyCppOvrel {

struct PropertyCollectorServiceOptions {
   // maxWaitSeconds of each wait; the HTTP time-out of a wait is this plus 30 s.
   int32_t maxWaitSeconds = 60;
   // Pause before the loop starts over after a failed wait.
   int64_t retryDelayUs = 1'000'000;
   // How long Stop waits for the loop to leave.
   int64_t stopWaitUs = 5'000'000;
};

class PropertyCollectorService : public Kelvo::ObjectImpl {
public:
   using FilterSpec = Ovrel::Core::PropertyCollector::FilterSpec;
   using ObjectUpdate = Ovrel::Core::PropertyCollector::ObjectUpdate;

   class ObjectUpdateListener : public Kelvo::ObjectImpl {
   public:
      explicit ObjectUpdateListener(std::string name) : _name(std::move(name)) {}
      // "[<name>:0x<address in hex>]"
      std::string ToString() const override;
      const std::string& GetName() const { return _name; }
      // The service the listener is registered with (set by Register).
      Kelvo::WeakRef<PropertyCollectorService>& GetService() { return _service; }

      virtual void OnRegistered() {}
      virtual void OnUnregistered() {}
      // The filter to create; partialUpdates goes to CreateFilter.
      virtual void GetFilterSpec(Kelvo::Ref<FilterSpec>& spec, bool& partialUpdates) = 0;
      virtual void OnObjectUpdate(const ObjectUpdate& update) = 0;
      virtual void OnUpdatesDone() {}

   protected:
      ~ObjectUpdateListener() override = default;

   private:
      friend class PropertyCollectorService;
      std::string _name;
      Kelvo::WeakRef<PropertyCollectorService> _service;
   };

   using Options = PropertyCollectorServiceOptions;

   // collector: the manager's property collector. callAdapter serves the
   // short calls (filters, cancel) and is handed to listeners (GetStubAdapter);
   // waitAdapter carries only the waits. content: the manager's service
   // content (its root folder and view manager serve the views below).
   PropertyCollectorService(Kelvo::Ref<Ovrel::MoRef> collector, Kelvo::Ref<Ovrel::StubAdapter> callAdapter,
                            Kelvo::Ref<Ovrel::StubAdapter> waitAdapter, Options options = Options(),
                            Kelvo::Ref<Zun::ServiceContent> content = nullptr);

   void Register(ObjectUpdateListener* listener);
   void Unregister(ObjectUpdateListener* listener);
   void Stop();
   bool IsStopped() const;

   // See above. Throws Kelvo::NotFoundException when the service knows no
   // root folder or view manager, and what the manager's call throws.
   Kelvo::Ref<Ovrel::MoRef> _GetDatastoreContainerView();

   const Kelvo::Ref<Ovrel::StubAdapter>& GetStubAdapter() const { return _callAdapter; }
   const Kelvo::Ref<Ovrel::MoRef>& GetCollector() const { return _collector; }
   // Completed waits (with or without updates) since creation; for tests.
   uint64_t GetWaitCount() const;
   // Times the loop started over with fresh filters; for tests.
   uint64_t GetRefilterCount() const;

   std::string ToString() const override;

protected:
   ~PropertyCollectorService() override;

private:
   struct Entry {
      Kelvo::Ref<ObjectUpdateListener> listener;
      Kelvo::Ref<Ovrel::MoRef> filter;  // none while the loop must create it
   };

   Kelvo::Ref<Ovrel::Core::PropertyCollectorStub> Collector(Ovrel::StubAdapter* adapter) const;
   Kelvo::Ref<Ovrel::MoRef> CreateFilterFor(ObjectUpdateListener* listener);
   void DestroyFilter(Ovrel::MoRef* filter);
   void StartLoopLocked();
   void Loop();
   bool Refilter();
   void Dispatch(Ovrel::Core::PropertyCollector::UpdateSet* updates);
   // Sleeps up to delayUs unless stopped or woken; answers !stopped.
   bool Pause(std::unique_lock<std::mutex>& lock, int64_t delayUs);

   Kelvo::Ref<Ovrel::MoRef> _collector;
   Kelvo::Ref<Ovrel::StubAdapter> _callAdapter;
   Kelvo::Ref<Ovrel::StubAdapter> _waitAdapter;
   Options _options;
   Kelvo::Ref<Zun::ServiceContent> _content;
   Kelvo::Ref<Kelvo::Service::Logger> _logger;

   mutable std::mutex _mutex;
   std::condition_variable _wake;
   std::map<ObjectUpdateListener*, Entry> _entries;
   std::string _version;
   bool _refilter = false;
   bool _stopped = false;
   bool _loopRunning = false;
   bool _loopDone = true;
   std::condition_variable _loopExit;
   // Serialises dispatching with Unregister/Stop.
   std::recursive_timed_mutex _dispatchMutex;
   uint64_t _waits = 0;
   uint64_t _refilters = 0;
   uint64_t _failedWaits = 0;
   // Serialises the making of the datastore view (held across that call).
   std::mutex _viewMutex;
   Kelvo::Ref<Ovrel::MoRef> _datastoreView;
   uint64_t _datastoreViewFailedWaits = 0;
};

}  // namespace PyCppOvrel
